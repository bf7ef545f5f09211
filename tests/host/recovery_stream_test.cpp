// PIL.K read piece by piece: whatever the pieces, the records, the listing
// and the readable text are those of the file read whole, as the reader
// that held the whole file in memory gave them (kept below as the
// reference); and the reader holds a bounded buffer whatever the file's
// length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/readable_text.h"
#include "host/recovery_records.h"
#include "support/byte_span.h"
#include "support/readable_cuts.h"
#include "support/recovery_records.h"

namespace {

using pilk::RecoveryRecord;
using pilk_test::Span;

// --- The reference: the whole file in memory, every run kept ------------------

namespace reference {

constexpr std::string_view kLead = "\x0A\x0D\x0A\x0D   *** PILK V3.2 (";
// A # stands for one upper-case hexadecimal digit, the other characters for themselves, so a
// header's length is that of its pattern: 59, 74 or 82 bytes.
constexpr std::string_view kPatterns[] = {
    "\x0A\x0D\x0A\x0D   *** PILK V3.2 (RAM address: ####:#### h)  ***   \x0A\x0D\x0A\x0D",
    "\x0A\x0D\x0A\x0D   *** PILK V3.2 (XMS Handle: #### h,  Address: ####### h)  ***   \x0A\x0D\x0A\x0D",
    "\x0A\x0D\x0A\x0D   *** PILK V3.2 (EMS Handle: ## h,  Page: ### h,  Offset: #### h)  ***   \x0A\x0D\x0A\x0D"};

enum class Match { None, Whole, CutShort };

Match MatchPattern(const std::string& bytes, std::size_t pos, std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Reached only when the bytes before agreed, so CutShort means a header that was begun and
    // then met the end of the file; a mismatch earlier on has returned None already.
    if (pos + i >= bytes.size()) return Match::CutShort;
    const char b = bytes[pos + i];
    const bool digit = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F');
    if (pattern[i] == '#' ? !digit : b != pattern[i]) return Match::None;
  }
  return Match::Whole;
}

struct Record {
  std::size_t HeaderOffset = 0, HeaderLength = 0, TextOffset = 0, TextLength = 0;
  std::vector<std::pair<std::size_t, std::size_t>> Runs;
  std::size_t NonZero = 0;
};

struct Contents {
  std::vector<Record> Records;
  std::vector<std::pair<std::size_t, std::size_t>> Stray;  // offset, length
  bool CutShort = false;                                   // the last stray bytes are a header cut short
};

// A first pass finds the headers, and a second gives each record its text, since a text ends where
// the next header starts and this is not known when its own header is met.
Contents Parse(const std::string& bytes) {
  Contents c;
  std::size_t pos = 0;
  std::optional<std::size_t> cutShortAt;
  while (pos < bytes.size()) {
    const std::size_t at = bytes.find(kLead, pos);
    if (at == std::string::npos) break;
    Match m = Match::None;
    std::size_t length = 0;
    // The patterns part right after the lead, so at most one matches whole. A file that ends with
    // the lead itself is cut short for all three.
    for (std::string_view p : kPatterns) {
      const Match k = MatchPattern(bytes, at, p);
      if (k == Match::Whole) {
        m = Match::Whole;
        length = p.size();
        break;
      }
      if (k == Match::CutShort) m = Match::CutShort;
    }
    if (m == Match::Whole) {
      c.Records.push_back({at, length, at + length, 0, {}, 0});
      // The search goes on behind the header, so the four line-end bytes that close it cannot also
      // open the next one, which would make two records overlap.
      pos = at + length;
    } else if (m == Match::CutShort) {
      cutShortAt = at;
      break;
    } else {
      // One byte on is enough to pass this lead and miss no later one; the bytes stay part of the
      // text before them, or are stray if no record came first.
      pos = at + 1;
    }
  }
  const std::size_t textsEnd = cutShortAt.value_or(bytes.size());
  for (std::size_t i = 0; i < c.Records.size(); ++i) {
    Record& r = c.Records[i];
    r.TextLength = (i + 1 < c.Records.size() ? c.Records[i + 1].HeaderOffset : textsEnd) - r.TextOffset;
    // Steps over zeros singly and takes the bytes up to the next zero or the text's end as one
    // run: ab at offset 59, two zeros and c give 59+2 and 63+1.
    for (std::size_t k = r.TextOffset; k < r.TextOffset + r.TextLength;) {
      if (bytes[k] == 0) {
        ++k;
        continue;
      }
      std::size_t end = k;
      while (end < r.TextOffset + r.TextLength && bytes[end] != 0) ++end;
      r.Runs.emplace_back(k, end - k);
      r.NonZero += end - k;
      k = end;
    }
  }
  // The bytes before the first header are stray; with no record, that is all up to the cut header
  // or the end. "junk" before a header cut short gives two stray pieces, a file that starts with
  // the cut header just one.
  const std::size_t first = c.Records.empty() ? textsEnd : c.Records.front().HeaderOffset;
  if (first > 0) c.Stray.emplace_back(0, first);
  if (cutShortAt) c.Stray.emplace_back(*cutShortAt, bytes.size() - *cutShortAt);
  c.CutShort = cutShortAt.has_value();
  return c;
}

std::string ReadableText(const std::string& text) {
  std::string out;
  bool carriageReturn = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char b = text[i];
    if (b == 0) {
      std::size_t run = 0;
      while (i < text.size() && text[i] == 0) ++i, ++run;
      // A long run ends the line only with text before it and bytes after it, and only if the line
      // is still open. After a carriage return the flag thus stays set: a, CR, a long run, LF and
      // b give one line end between a and b.
      if (run >= pilk::LongRun && !out.empty() && i < text.size() && out.back() != '\n') {
        out.push_back('\n');
        carriageReturn = false;
      }
      continue;
    }
    ++i;
    if (b == '\n' && carriageReturn) {
      carriageReturn = false;
      continue;
    }
    carriageReturn = b == '\r';
    out.push_back(b == '\r' ? '\n' : b);
  }
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  return out;
}

}  // namespace reference

// --- Files of every kind of piece ------------------------------------------------

// A file of random pieces: whole headers of each region, headers cut short,
// leads that go on as no header, long and short runs of zeros, line ends,
// 16-bit characters, bytes of any value.
std::string RandomFile(std::mt19937& random) {
  const std::string headers[] = {pilk_test::RamHeader("53C6:E3AB"), pilk_test::XmsHeader("2A50", "020940B"),
                                 pilk_test::EmsHeader("04", "001", "3DB3")};
  std::string file;
  const int pieces = static_cast<int>(random() % 24);
  for (int p = 0; p < pieces; ++p) {
    const std::string& header = headers[random() % 3];
    switch (random() % 10) {
      case 0:
      case 1: file += header; break;
      case 2: file += header.substr(0, random() % header.size()); break;  // cut short, or text
      case 3: file += pilk_test::kRecordOpen + "RAM address: 12a4:0000 h)"; break;
      case 4: file += std::string(random() % 40, '\0'); break;
      case 5: file += std::string(pilk::LongRun + random() % 300, '\0'); break;
      // The start is random and at least one byte is left, so each suffix of the six line-end
      // bytes can come up, with whole pairs and lone returns and feeds among them.
      case 6: file += std::string("\r\n\r\r\n\n").substr(random() % 6); break;
      case 7: file += std::string("H\0e\0l\0l\0o\0", 10).substr(random() % 10); break;
      default:
        for (int n = static_cast<int>(random() % 60); n > 0; --n) file.push_back(static_cast<char>(random()));
    }
  }
  return file;
}

// A source that gives the bytes in reads of random lengths.
pilk::RecoverySource SourceOf(const std::string& bytes, std::mt19937& random) {
  // The position is shared so that copies of the returned function go on from the same place. The
  // bytes and the generator are held by reference and must outlive the source.
  auto at = std::make_shared<std::size_t>(0);
  return [&bytes, &random, at](std::uint8_t* into, std::size_t most) {
    // Between 1 and 300 bytes, and no more than asked or left; 0 comes only at the end of the
    // bytes, as long as the reader asks for at least one.
    const std::size_t n = std::min({most, bytes.size() - *at, static_cast<std::size_t>(1 + random() % 300)});
    std::memcpy(into, bytes.data() + *at, n);
    *at += n;
    return n;
  };
}

// Every record, and the bytes told as each one's text.
class Collect : public pilk::RecoveryVisitor {
 public:
  // The checks here hold the reader to an order: Header, then the Text calls, then Record with the
  // same index. A record joins the list only in Record, so at Header the index equals the count of
  // finished ones.
  void Header(std::size_t index, const RecoveryRecord& record) override {
    EXPECT_EQ(index, Records.size());
    EXPECT_EQ(record.TextOffset, record.HeaderOffset + record.HeaderLength);
    Texts.emplace_back();
  }
  void Text(std::size_t index, std::span<const std::uint8_t> bytes) override {
    ASSERT_EQ(index + 1, Texts.size());
    Texts.back().append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  bool Record(std::size_t index, const RecoveryRecord& record) override {
    EXPECT_EQ(index, Records.size());
    Records.push_back(record);
    return true;
  }
  std::vector<RecoveryRecord> Records;
  std::vector<std::string> Texts;
};

TEST(RecoveryStream, AnyPiecesReadAsTheWholeFileReadBefore) {
  std::mt19937 random(20240611);
  const std::size_t buffers[] = {pilk::RecoveryReadBufferMin, 129, 150, 201, 1000, pilk::RecoveryReadBuffer};
  std::size_t records = 0, cutShort = 0, manyRuns = 0, strayFront = 0;
  for (int n = 0; n < 400; ++n) {
    const std::string file = RandomFile(random);
    const reference::Contents want = reference::Parse(file);
    records += want.Records.size();
    cutShort += want.CutShort;
    // Counts files with bytes in front of the first header. A lone stray piece at 0 in a file cut
    // short is the cut header itself and is left out.
    strayFront += !want.Stray.empty() && want.Stray[0].first == 0 && !(want.CutShort && want.Stray.size() == 1);
    for (const reference::Record& r : want.Records) manyRuns += r.Runs.size() > RecoveryRecord::RunsKept;
    const std::string listing = pilk::FormatRecordListing(pilk::ParseRecoveryFile(Span(file)), "PIL.K");
    for (std::size_t buffer : buffers) {
      SCOPED_TRACE("file " + std::to_string(n) + ", buffer " + std::to_string(buffer));
      Collect got;
      const pilk::RecoveryFileSummary summary = pilk::ReadRecoveryFile(SourceOf(file, random), got, buffer);
      EXPECT_EQ(summary.FileLength, file.size());
      EXPECT_EQ(summary.RecordCount, want.Records.size());
      ASSERT_EQ(got.Records.size(), want.Records.size());
      for (std::size_t i = 0; i < got.Records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const RecoveryRecord& r = got.Records[i];
        const reference::Record& w = want.Records[i];
        EXPECT_EQ(r.HeaderOffset, w.HeaderOffset);
        EXPECT_EQ(pilk::RecordHeader(r), file.substr(w.HeaderOffset, w.HeaderLength));
        EXPECT_EQ(r.TextOffset, w.TextOffset);
        EXPECT_EQ(r.TextLength, w.TextLength);
        EXPECT_EQ(r.NonZeroBytes, w.NonZero);
        EXPECT_EQ(r.NonZeroRunCount, w.Runs.size());
        // Only the first RunsKept runs are kept, while the two counts above cover all of them.
        ASSERT_EQ(r.NonZeroRuns.size(), std::min(w.Runs.size(), RecoveryRecord::RunsKept));
        for (std::size_t k = 0; k < r.NonZeroRuns.size(); ++k) {
          EXPECT_EQ(r.NonZeroRuns[k].Offset, w.Runs[k].first);
          EXPECT_EQ(r.NonZeroRuns[k].Length, w.Runs[k].second);
        }
        EXPECT_EQ(got.Texts[i], file.substr(w.TextOffset, w.TextLength));
        // The text made readable piece by piece, as it was read.
        pilk::ReadableTextStream stream(pilk::TextEncoding::Cp437);
        std::string readable;
        for (std::size_t at = 0; at < got.Texts[i].size();) {
          const std::size_t cut = std::min(got.Texts[i].size() - at, static_cast<std::size_t>(1 + random() % 40));
          stream.Add(Span(got.Texts[i].substr(at, cut)), readable);
          at += cut;
        }
        stream.Finish(readable);
        EXPECT_EQ(readable, reference::ReadableText(got.Texts[i]));
      }
      ASSERT_EQ(summary.Stray.size(), want.Stray.size());
      for (std::size_t k = 0; k < want.Stray.size(); ++k) {
        EXPECT_EQ(summary.Stray[k].Where.Offset, want.Stray[k].first);
        EXPECT_EQ(summary.Stray[k].Where.Length, want.Stray[k].second);
        const bool lastCut = want.CutShort && k + 1 == want.Stray.size();
        EXPECT_EQ(summary.Stray[k].Why.find("cut short") != std::string::npos, lastCut);
      }
      pilk::RecoveryFileContents contents{summary.FileLength, got.Records, summary.Stray};
      EXPECT_EQ(pilk::FormatRecordListing(contents, "PIL.K"), listing);
    }
  }
  // The files held every case.
  EXPECT_GT(records, 800u);
  // These were counted once per file, not per buffer. The seed is fixed, so a change to RandomFile
  // or to the order of the draws changes them.
  EXPECT_GT(cutShort, 20u);
  EXPECT_GT(manyRuns, 50u);
  EXPECT_GT(strayFront, 50u);
}

TEST(RecoveryStream, ReadableTextIsTheSameWhereverTheTextIsCut) {
  const std::string longRun(pilk::LongRun, '\0');
  // The last text puts the rules together: the short run vanishes, CR CR LF makes two line ends,
  // the long runs add none because the line has ended, and LF CR makes two more, so x, y, four
  // line feeds, z and a closing one come out.
  const std::string texts[] = {
      "Dear Ann,\r\nthanks.\r\n",
      "a\r" + longRun + "\nb",
      std::string("a\r\0\nb", 5),
      longRun + "text" + longRun + "more" + longRun,
      "x" + std::string(pilk::LongRun - 1, '\0') + "y\r\r\n" + longRun + longRun + "\n\rz",
  };
  for (const std::string& text : texts) {
    const std::string want = reference::ReadableText(text);
    pilk_test::ExpectEveryTwoCutsGive(text, pilk::TextEncoding::Cp437, want);
    EXPECT_EQ(pilk::ReadableText(Span(text), pilk::TextEncoding::Cp437), want);
  }
}

// The reader stops where the visitor says so, having read no further than
// the buffer it holds.
TEST(RecoveryStream, AVisitorCanStopTheReading) {
  const std::string file = pilk_test::RamHeader("0001:0002") + "one" + pilk_test::RamHeader("0003:0004") + "two" +
                           std::string(100000, 'x') + pilk_test::RamHeader("0005:0006") + "three";
  struct First : pilk::RecoveryVisitor {
    // The first record is complete only when the header behind it has been read: 59 + 3 + 59 = 121
    // bytes, well within the buffer of 1000.
    bool Record(std::size_t index, const RecoveryRecord& record) override {
      Length = record.TextLength;
      Index = index;
      return false;
    }
    // 99 is no index of a record in this file, so the check for 0 fails if Record is never called.
    std::size_t Index = 99;
    std::uint64_t Length = 0;
  } first;
  std::size_t given = 0;
  pilk::ReadRecoveryFile(
      [&](std::uint8_t* into, std::size_t most) {
        const std::size_t n = std::min(most, file.size() - given);
        std::memcpy(into, file.data() + given, n);
        given += n;
        return n;
      },
      first, 1000);
  EXPECT_EQ(first.Index, 0u);
  EXPECT_EQ(first.Length, 3u);
  EXPECT_LE(given, 1000u);
}

// A file of more than 4 GiB, most of it zeros (as cleared memory saves),
// read with one buffer of the reader's size: each read asks for no more
// than the buffer, and the offsets past 4 GiB come out whole.
TEST(RecoveryStream, AFileOfGigabytesIsReadInTheBuffer) {
  constexpr std::uint64_t kLength = (std::uint64_t{5} << 30) + 12345;
  const std::string first = pilk_test::RamHeader("53C6:E3AB") + "Dear Ann,\r\n";
  const std::string last = pilk_test::EmsHeader("04", "001", "3DB3") + "THINGS TO DO";
  const std::uint64_t lastAt = kLength - last.size();
  const struct {
    const std::string& Bytes;
    std::uint64_t At;
  } written[] = {{first, 0}, {last, lastAt}};
  std::uint64_t at = 0;
  std::size_t largestAsk = 0;
  // The readable text of the first record, as it is read.
  struct Readable : Collect {
    // Replaces the collecting of texts, so the gigabytes of the first record are not held in
    // memory; they go through the stream as they come.
    void Text(std::size_t index, std::span<const std::uint8_t> bytes) override {
      if (index == 0) Stream.Add(bytes, Out);
    }
    pilk::ReadableTextStream Stream{pilk::TextEncoding::Utf8};
    std::string Out;
  } readable;
  const pilk::RecoveryFileSummary summary = pilk::ReadRecoveryFile(
      [&](std::uint8_t* into, std::size_t most) {
        largestAsk = std::max(largestAsk, most);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(most, kLength - at));
        std::memset(into, 0, n);
        // Each read starts as zeros; the part of a written string that falls in it, from the later
        // start to the earlier end, is laid over them. A string split between two reads is thus
        // given in two parts.
        for (const auto& w : written) {
          const std::uint64_t from = std::max(at, w.At);
          const std::uint64_t to = std::min(at + n, w.At + w.Bytes.size());
          if (from < to) std::memcpy(into + (from - at), w.Bytes.data() + (from - w.At), to - from);
        }
        at += n;
        return n;
      },
      readable);
  EXPECT_LE(largestAsk, pilk::RecoveryReadBuffer);
  EXPECT_EQ(summary.FileLength, kLength);
  ASSERT_EQ(readable.Records.size(), 2u);
  const RecoveryRecord& a = readable.Records[0];
  const RecoveryRecord& b = readable.Records[1];
  // The first text runs from the end of its 59-byte header to the second header, zeros included,
  // while only the greeting and its line end, 11 bytes, are not zero.
  EXPECT_EQ(a.TextLength, lastAt - 59);
  EXPECT_EQ(a.NonZeroBytes, 11u);
  EXPECT_EQ(a.NonZeroRunCount, 1u);
  // The second record takes 82 + 12 = 94 bytes, so it starts at 5368721371. Kept in 32 bits, that
  // would come out as 1073754075.
  EXPECT_EQ(b.HeaderOffset, lastAt);
  EXPECT_EQ(b.TextOffset, lastAt + 82);
  EXPECT_EQ(b.TextLength, 12u);
  ASSERT_EQ(b.NonZeroRuns.size(), 1u);
  EXPECT_EQ(b.NonZeroRuns[0].Offset, lastAt + 82);
  readable.Stream.Finish(readable.Out);
  EXPECT_EQ(readable.Out, "Dear Ann,\n");
  EXPECT_TRUE(summary.Stray.empty());
}

}  // namespace
