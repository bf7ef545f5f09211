// PIL.K read back: the records of real saves, files cut short or from
// elsewhere, the listing, and a record's text made readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "host/readable_text.h"
#include "host/recovery_records.h"
#include "machines/demo/demo_machine.h"
#include "machines/machines.h"
#include "support/byte_span.h"
#include "support/program_data.h"
#include "support/run_program.h"

namespace {

using pilk::ParseRecoveryFile;
using pilk::RecordRegion;
using pilk::RecoveryFileContents;
using pilk::RecoveryRecord;
using pilk_test::Span;

// The records and the stray bytes tile the file without gap or overlap,
// and each record starts with the header its fields give.
void ExpectTiles(const RecoveryFileContents& c, const std::string& file) {
  struct Piece {
    std::uint64_t Offset, Length;
  };
  std::vector<Piece> pieces;
  for (const RecoveryRecord& r : c.Records) {
    pieces.push_back({r.HeaderOffset, r.HeaderLength + r.TextLength});
    EXPECT_EQ(r.TextOffset, r.HeaderOffset + r.HeaderLength);
    EXPECT_EQ(file.substr(r.HeaderOffset, r.HeaderLength), pilk::RecordHeader(r)) << r.HeaderOffset;
  }
  for (const pilk::StrayBytes& s : c.Stray) pieces.push_back({s.Where.Offset, s.Where.Length});
  // Records and stray bytes come in two lists, so they are put in file order first; the walk then
  // asks each piece to start where the one before it ended. For "junk", a 59-byte header and
  // "text" the pieces are 0+4 and 4+63, ending at 67, the file's size. An empty file has no pieces
  // and ends at 0.
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.Offset < b.Offset; });
  std::uint64_t next = 0;
  for (const Piece& p : pieces) {
    EXPECT_EQ(p.Offset, next);
    next = p.Offset + p.Length;
  }
  EXPECT_EQ(next, file.size());
  EXPECT_EQ(c.FileLength, file.size());
}

// The file must be the one the record was parsed from: the offsets are places in it, and substr
// throws when TextOffset lies past its end.
std::string TextOf(const RecoveryRecord& r, const std::string& file) { return file.substr(r.TextOffset, r.TextLength); }

// PIL.K after the demo's phrase found in all three regions, each hit saved.
const std::string& ThreeRegionFile() {
  // The lambda runs the program once, on the first call, and the static keeps the bytes, so the
  // tests that share them do not need another run.
  static const std::string file = [] {
    pilk_test::WorkFolder folder;
    auto run = testing_run::RunHere(pilk::DemoMachine(kProgramDataBytes), pilk::demo::SharedPhrase, "yyy");
    return run.Recovery;
  }();
  return file;
}

TEST(RecoveryRecords, ReadsTheRecordsOfRealSavesInEveryRegion) {
  const std::string& file = ThreeRegionFile();
  RecoveryFileContents c = ParseRecoveryFile(Span(file));
  ASSERT_EQ(c.Records.size(), 3u) << file;
  EXPECT_TRUE(c.Stray.empty());
  ExpectTiles(c, file);
  const RecoveryRecord& low = c.Records[0];
  const RecoveryRecord& xms = c.Records[1];
  const RecoveryRecord& ems = c.Records[2];
  EXPECT_EQ(low.Region, RecordRegion::Low);
  EXPECT_EQ(low.HeaderOffset, 0u);
  EXPECT_EQ(low.HeaderLength, 59u);
  EXPECT_EQ(xms.Region, RecordRegion::Xms);
  EXPECT_EQ(xms.HeaderLength, 74u);
  EXPECT_EQ(ems.Region, RecordRegion::Ems);
  EXPECT_EQ(ems.HeaderLength, 82u);
  EXPECT_EQ(ems.Handle, 0x04);
  EXPECT_NE(TextOf(low, file).find(pilk::demo::Letter()), std::string::npos);
  EXPECT_NE(TextOf(xms, file).find(pilk::demo::MailText()), std::string::npos);
  EXPECT_NE(TextOf(ems, file).find(pilk::demo::NotesText()), std::string::npos);
  // The top of the letter is within the few bytes the walk back takes.
  std::uint32_t lowLinear = low.Segment * 16u + low.Offset;
  // The linear address is the segment times 16 plus the offset: 1234:0005 would be 0x12345. The
  // record may start before the letter but not after it, or the letter's top would be missing.
  EXPECT_LE(lowLinear, pilk::demo::LetterLinear);
  EXPECT_EQ(lowLinear + TextOf(low, file).find(pilk::demo::Letter()), pilk::demo::LetterLinear);
  EXPECT_EQ(xms.Address + TextOf(xms, file).find(pilk::demo::MailText()), pilk::demo::MailLinear);
}

TEST(RecoveryRecords, NonZeroRunsAreExactlyTheBytesThatAreNotZero) {
  std::string file = "\x0A\x0D\x0A\x0D   *** PILK V3.2 (RAM address: 1234:0005 h)  ***   \x0A\x0D\x0A\x0D";
  // The length 8 is given because the literal holds zeros, at which a plain conversion would stop.
  // The text starts at 59: ab at 59, three zeros, cde at 64, forty zeros from 67 to 106, and f at
  // 107, which makes 8 + 40 + 1 = 49 bytes.
  file += std::string("ab\0\0\0cde", 8) + std::string(40, '\0') + "f";
  RecoveryFileContents c = ParseRecoveryFile(Span(file));
  ASSERT_EQ(c.Records.size(), 1u);
  const RecoveryRecord& r = c.Records[0];
  EXPECT_EQ(r.Segment, 0x1234);
  EXPECT_EQ(r.Offset, 0x0005);
  EXPECT_EQ(r.TextLength, 49u);
  // Each run is an offset in the file, not in the text, with its length; the lengths 2, 3 and 1
  // add up to the 6 of NonZeroBytes.
  const std::vector<pilk::FileStretch> want = {{59, 2}, {64, 3}, {107, 1}};
  EXPECT_EQ(r.NonZeroRuns, want);
  EXPECT_EQ(r.NonZeroBytes, 6u);
}

TEST(RecoveryRecords, HeadersCarryTheirFieldsBack) {
  struct Case {
    RecoveryRecord Record;
    const char* Fields;
  };
  RecoveryRecord low, xms, ems;
  low.Region = RecordRegion::Low, low.Segment = 0x1234, low.Offset = 0x0005;
  xms.Region = RecordRegion::Xms, xms.Handle = 3, xms.Address = 0x123456;
  ems.Region = RecordRegion::Ems, ems.Handle = 5, ems.Page = 2, ems.Offset = 0x100;
  // The widths differ by region: a handle takes four digits for XMS and two for EMS, an XMS
  // address seven, so 0x123456 is written 0123456.
  const Case cases[] = {{low, "RAM address: 1234:0005"},
                        {xms, "XMS Handle: 0003 h,  Address: 0123456"},
                        {ems, "EMS Handle: 05 h,  Page: 002 h,  Offset: 0100"}};
  for (const Case& k : cases) {
    std::string header = pilk::RecordHeader(k.Record);
    EXPECT_EQ(header, std::string("\x0A\x0D\x0A\x0D   *** PILK V3.2 (") + k.Fields + " h)  ***   \x0A\x0D\x0A\x0D");
    std::string file = header + "text";
    RecoveryFileContents c = ParseRecoveryFile(Span(file));
    ASSERT_EQ(c.Records.size(), 1u) << k.Fields;
    EXPECT_EQ(pilk::RecordHeader(c.Records[0]), header);
    EXPECT_EQ(c.Records[0].TextLength, 4u);
  }
}

TEST(RecoveryRecords, AFileCutShortAnywhereIsReadAsFarAsItHolds) {
  const std::string& whole = ThreeRegionFile();
  RecoveryFileContents full = ParseRecoveryFile(Span(whole));
  ASSERT_EQ(full.Records.size(), 3u);
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    std::string part = whole.substr(0, cut);
    RecoveryFileContents c = ParseRecoveryFile(Span(part));
    ExpectTiles(c, part);
    // The records whose headers are whole are all there, with their fields.
    std::size_t wholeHeaders = 0;
    // The comparison gives 0 or 1, so this counts the headers that end at or before the cut. A
    // header that ends exactly at the cut counts, with an empty text.
    for (const RecoveryRecord& r : full.Records) wholeHeaders += r.HeaderOffset + r.HeaderLength <= cut;
    ASSERT_EQ(c.Records.size(), wholeHeaders) << cut;
    for (std::size_t i = 0; i < c.Records.size(); ++i) {
      EXPECT_EQ(pilk::RecordHeader(c.Records[i]), pilk::RecordHeader(full.Records[i]));
    }
    // A cut inside a header past its 22-byte lead is named.
    bool inHeader = false;
    // With fewer than 22 bytes of a header there, nothing tells them from text yet, and they stay
    // with the bytes before them. For the first header, 59 bytes at offset 0, the cuts 22 to 58
    // are inside.
    for (const RecoveryRecord& r : full.Records)
      inHeader |= cut >= r.HeaderOffset + 22 && cut < r.HeaderOffset + r.HeaderLength;
    // A header cut short runs to the end of the file, so it can only be the last stray piece.
    bool named = !c.Stray.empty() && c.Stray.back().Why.find("cut short") != std::string::npos;
    EXPECT_EQ(named, inHeader) << cut;
  }
}

TEST(RecoveryRecords, BytesFromElsewhereAreReportedNotRead) {
  const std::string header =
      "\x0A\x0D\x0A\x0D   *** PILK V3.2 (XMS Handle: 0003 h,  Address: 0123456 h)  ***   \x0A\x0D\x0A\x0D";
  struct Case {
    std::string File;
    std::size_t Records;
    std::size_t StrayBytes;
  };
  // The last number is the sum over the stray pieces. A header with nothing behind it is still a
  // record: two in a row give two, the first with an empty text. Zeros with no header before them
  // are stray.
  const Case cases[] = {
      {"", 0, 0},
      {"just some notes\n", 0, 16},
      {"junk" + header + "text", 1, 4},
      // A header's lead that goes on otherwise is text of the record.
      {header + "x\x0A\x0D\x0A\x0D   *** PILK V3.2 (RAM address: 12G4:0000 h)  ***   y", 1, 0},
      // Lower-case digits are no header of PILK's.
      {"\x0A\x0D\x0A\x0D   *** PILK V3.2 (RAM address: 12a4:0000 h)  ***   \x0A\x0D\x0A\x0D", 0, 59},
      {header + header, 2, 0},
      {std::string(1000, '\0'), 0, 1000},
  };
  for (const Case& k : cases) {
    RecoveryFileContents c = ParseRecoveryFile(Span(k.File));
    ExpectTiles(c, k.File);
    EXPECT_EQ(c.Records.size(), k.Records) << k.File;
    std::uint64_t stray = 0;
    for (const auto& s : c.Stray) stray += s.Where.Length;
    EXPECT_EQ(stray, k.StrayBytes) << k.File;
  }
}

TEST(RecoveryRecords, TheListingNamesEveryRecordAndTheStrayBytes) {
  const std::string low = "\x0A\x0D\x0A\x0D   *** PILK V3.2 (RAM address: 0010:8EFB h)  ***   \x0A\x0D\x0A\x0D";
  const std::string ems =
      "\x0A\x0D\x0A\x0D   *** PILK V3.2 (EMS Handle: 04 h,  Page: 002 h,  Offset: 3DB8 h)  ***   \x0A\x0D\x0A\x0D";
  // The low header starts at 4 and its text at 63; 8 + 20 + 1 bytes of text bring the second
  // header to 92, its 82 bytes bring its text to 174, and 10 more bring the cut header to 184.
  // That one has 22 bytes of lead and 3 of XMS, ending at 209. The second text has five runs, one
  // more than the listing prints before its dots.
  std::string file = "junk" + low + "Dear Ann" + std::string(20, '\0') + "x" + ems +
                     std::string("a\0b\0c\0d\0e\0", 10) + "\x0A\x0D\x0A\x0D   *** PILK V3.2 (XMS";
  std::string listing = pilk::FormatRecordListing(ParseRecoveryFile(Span(file)), "PIL.K");
  EXPECT_EQ(
      listing,
      "PIL.K: 2 records in 209 bytes\n"
      "record header     region handle place                  text at    length     not zero\n"
      "1      4          low    -      0010:8EFB              63         29         9 in 2 runs: 63+8, 91+1\n"
      "2      92         ems    04     page 002 offset 3DB8   174        10         5 in 5 runs: 174+1, 176+1, 178+1, "
      "180+1, ...\n"
      "bytes 0 to 3 (4): no record header: these bytes are no record of PILK\n"
      "bytes 184 to 208 (25): a record header cut short at the end of the file\n");
}

// The form that keeps the bytes as saved.
TEST(RecoveryRecords, ReadableTextInCodePage437DropsZeroRunsAndMakesLineEndsLineFeeds) {
  struct Case {
    std::string Text;
    std::string Want;
  };
  // The two lengths lie on either side of the limit: a run one byte shorter than LongRun vanishes,
  // one of LongRun bytes ends the line.
  const std::string longRun(pilk::LongRun, '\0');
  const std::string shortRun(pilk::LongRun - 1, '\0');
  // A carriage return with a line feed after it is one line end, even with a zero between them; in
  // the other order they are two. A long run adds a line end only between texts, and none where
  // the line has ended already. Fill that is not zero, such as 0xCC, is kept, as are control
  // characters.
  const Case cases[] = {
      {"", ""},
      {std::string(100, '\0'), ""},
      {"Dear Ann,\r\nthanks.\r\n", "Dear Ann,\nthanks.\n"},
      {"one\rtwo", "one\ntwo\n"},
      {"one\n\rtwo", "one\n\ntwo\n"},
      {"a\r\r\nb", "a\n\nb\n"},
      {"no end", "no end\n"},
      {std::string("H\0e\0l\0l\0o\0", 10), "Hello\n"},
      {"a" + shortRun + "b", "ab\n"},
      {"a" + longRun + "b", "a\nb\n"},
      {"a\r\n" + longRun + "b", "a\nb\n"},
      {longRun + "text" + longRun + longRun, "text\n"},
      {std::string("a\r\0\nb", 5), "a\nb\n"},
      {"\x81\xF9\x1A\t", "\x81\xF9\x1A\t\n"},
      {std::string(40, '\xCC') + "a\x01\x7F" + std::string(15, '\xCD'),
       std::string(40, '\xCC') + "a\x01\x7F" + std::string(15, '\xCD') + "\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(pilk::ReadableText(Span(k.Text), pilk::TextEncoding::Cp437), k.Want) << k.Text;
}

TEST(RecoveryRecords, TheDemoLetterComesOutAsItWasWritten) {
  const std::string& file = ThreeRegionFile();
  RecoveryFileContents c = ParseRecoveryFile(Span(file));
  ASSERT_FALSE(c.Records.empty());
  std::string text = pilk::ReadableText(Span(TextOf(c.Records[0], file)), pilk::TextEncoding::Cp437);
  std::string letter = pilk::demo::Letter();
  std::string unix;
  for (std::size_t i = 0; i < letter.size(); ++i) {
    // Only the carriage return right before a line feed is dropped, which for such pairs gives the
    // line ends that ReadableText writes.
    if (letter[i] == '\r' && i + 1 < letter.size() && letter[i + 1] == '\n') continue;
    unix += letter[i];
  }
  EXPECT_NE(text.find(unix), std::string::npos) << text;
}

}  // namespace
