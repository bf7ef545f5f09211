// The words of a command tail, as every PC's ParamCount and ParamStr see
// them: runs of bytes above the blank. The stand-in PC's command line and
// the DOS platform's share them.
#pragma once

#include <cstddef>

namespace command_words {

inline bool InWord(char ch) { return static_cast<unsigned char>(ch) > 0x20; }

// Whether a word starts at i.
inline bool WordStarts(const char* tail, std::size_t i) { return InWord(tail[i]) && (i == 0 || !InWord(tail[i - 1])); }

inline std::size_t Count(const char* tail, std::size_t length) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < length; ++i)
    if (WordStarts(tail, i)) ++count;
  return count;
}

// Word index (from 1) into out, at most room bytes of it; its length, 0
// where there is no such word.
inline std::size_t Copy(const char* tail, std::size_t length, std::size_t index, char* out, std::size_t room) {
  std::size_t word = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (!WordStarts(tail, i) || ++word != index) continue;
    std::size_t stored = 0;
    for (std::size_t j = i; j < length && InWord(tail[j]) && stored < room; ++j) out[stored++] = tail[j];
    return stored;
  }
  return 0;
}

}  // namespace command_words
