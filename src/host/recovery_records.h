// PIL.K read back: the recovery file's bytes cut into its records (each a
// header line that says where the text was found, then the text exactly as
// memory held it), the listing of them, and a record's text made readable.
// Only reads: nothing here writes PIL.K.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pilk {

enum class RecordRegion : std::uint8_t { Low, Xms, Ems };

// "low", "xms" or "ems".
std::string_view RegionName(RecordRegion region);

// A stretch of the file: its first byte's offset and its length.
struct FileStretch {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
  friend bool operator==(const FileStretch&, const FileStretch&) = default;
};

struct RecoveryRecord {
  std::uint64_t HeaderOffset = 0;  // the header's first byte (its first line feed)
  std::uint64_t HeaderLength = 0;  // 59 (low), 74 (xms) or 82 (ems)
  RecordRegion Region = RecordRegion::Low;
  // The header's fields as written (each keeps the low digits of its value).
  std::uint16_t Segment = 0;  // low: the top's segment and offset
  std::uint16_t Offset = 0;   // low, and ems: the top's offset in its page
  std::uint16_t Handle = 0;   // xms (4 digits), ems (2 digits)
  std::uint32_t Address = 0;  // xms: the top's linear address, 7 digits
  std::uint16_t Page = 0;     // ems: the top's page, 3 digits
  // The text: every byte after the header up to the next record or the end
  // of the file.
  std::uint64_t TextOffset = 0;
  std::uint64_t TextLength = 0;
  // The runs of bytes in the text that are not zero, in file offsets.
  std::vector<FileStretch> NonZeroRuns;
  std::uint64_t NonZeroBytes = 0;
};

// Bytes that belong to no record, with why.
struct StrayBytes {
  FileStretch Where;
  std::string Why;
};

struct RecoveryFileContents {
  std::uint64_t FileLength = 0;
  std::vector<RecoveryRecord> Records;
  std::vector<StrayBytes> Stray;  // in file order
};

// The length of a region's header line with its control bytes: 59 (low),
// 74 (xms) or 82 (ems).
std::uint64_t RecordHeaderLength(RecordRegion region);

// The header line a save writes for the record's fields: four control bytes
// (line feed, carriage return, line feed, carriage return), the region's
// text and fields, the same four control bytes.
std::string RecordHeader(const RecoveryRecord& record);

// Cuts a recovery file into its records. A record starts at each header
// line; its text runs up to the next header or the end of the file. Bytes
// before the first header, and a header cut short at the end of the file
// (a write that stopped in it), are reported as stray. Never fails: any
// bytes are read as far as they hold records.
RecoveryFileContents ParseRecoveryFile(std::span<const std::uint8_t> bytes);

// The listing of `pilk --records`: one line per record, then the stray
// bytes. name is the file's name as the user gave it.
std::string FormatRecordListing(const RecoveryFileContents& contents, std::string_view name);

// The text of a record made readable:
// - a run of zero bytes shorter than LongZeroRun is dropped (padding, or
//   the high bytes of 16-bit characters);
// - a longer run becomes one line break, none at the start or the end of
//   the text and none right after a line break;
// - carriage return + line feed becomes a line feed, and so does a lone
//   carriage return;
// - every other byte is kept as it is (code page 437 stays code page 437);
// - a text that does not end with a line feed gets one.
inline constexpr std::size_t LongZeroRun = 16;
std::string ReadableText(std::span<const std::uint8_t> text);

}  // namespace pilk
