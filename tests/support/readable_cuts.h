// The readable form of a text given to the stream in pieces: the same
// wherever the text is cut.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "host/readable_text.h"
#include "support/byte_span.h"

namespace pilk_test {

// Gives text to a stream in three pieces, cut at every cut and every
// second from it on, and expects want from each.
inline void ExpectEveryTwoCutsGive(const std::string& text, pilk::TextEncoding encoding, const std::string& want) {
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    for (std::size_t second = cut; second <= text.size(); ++second) {
      pilk::ReadableTextStream stream(encoding);
      std::string out;
      stream.Add(Span(text.substr(0, cut)), out);
      stream.Add(Span(text.substr(cut, second - cut)), out);
      stream.Add(Span(text.substr(second)), out);
      stream.Finish(out);
      ASSERT_EQ(out, want) << "cut at " << cut << " and " << second;
    }
  }
}

}  // namespace pilk_test
