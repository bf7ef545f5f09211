// PIL.K read back: the recovery file's bytes cut into its records (each a
// header line that says where the text was found, then the text exactly as
// memory held it) and the listing of them (readable_text.h makes a record's
// text readable).
// A file is read piece by piece, in memory of a fixed size whatever its
// length: a PIL.K of gigabytes is ordinary, zero-filled memory saving as
// text. Only reads: nothing here writes PIL.K.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // The runs of bytes in the text that are not zero, in file offsets: the
  // first RunsKept of them (the listing shows no more), how many there are,
  // and the bytes in all of them.
  static constexpr std::size_t RunsKept = 4;
  std::vector<FileStretch> NonZeroRuns;
  std::uint64_t NonZeroRunCount = 0;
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

// A file read piece by piece: its length, how many records it holds, the
// bytes that belong to none.
struct RecoveryFileSummary {
  std::uint64_t FileLength = 0;
  std::uint64_t RecordCount = 0;
  std::vector<StrayBytes> Stray;  // in file order
};

// The length of a region's header line with its control bytes: 59 (low),
// 74 (xms) or 82 (ems).
std::uint64_t RecordHeaderLength(RecordRegion region);

// The header line a save writes for the record's fields: four control bytes
// (line feed, carriage return, line feed, carriage return), the region's
// text and fields, the same four control bytes.
std::string RecordHeader(const RecoveryRecord& record);

// What a file read piece by piece holds, told as it is read, in file order.
class RecoveryVisitor {
 public:
  virtual ~RecoveryVisitor() = default;
  // The header of record index (from 0) was read; its text's length and
  // runs are not known yet.
  virtual void Header(std::size_t /*index*/, const RecoveryRecord& /*record*/) {}
  // The next bytes of the text of record index, as soon as they are known
  // to belong to it.
  virtual void Text(std::size_t /*index*/, std::span<const std::uint8_t> /*bytes*/) {}
  // Record index is whole. Returns false to stop reading the file there.
  virtual bool Record(std::size_t /*index*/, const RecoveryRecord& /*record*/) { return true; }
};

// Where the bytes of a file come from: puts up to most of the next bytes at
// into and returns how many, 0 at the end of the file. It may throw.
using RecoverySource = std::function<std::size_t(std::uint8_t* into, std::size_t most)>;

// The reader's buffer: what ReadRecoveryFile holds of a file at a time.
inline constexpr std::size_t RecoveryReadBuffer = std::size_t{1} << 20;
// The smallest buffer it takes (a smaller one is taken as this): room for a
// header and more.
inline constexpr std::size_t RecoveryReadBufferMin = 128;

// Reads a recovery file from source, holding at most bufferSize bytes of it
// at a time, and tells visitor what it holds. A record starts at each header
// line; its text runs up to the next header or the end of the file. Bytes
// before the first header, and a header cut short at the end of the file (a
// write that stopped in it), are stray. Never fails on the bytes: any bytes
// are read as far as they hold records. When the visitor stops the reading,
// the summary tells only what was read up to there.
RecoveryFileSummary ReadRecoveryFile(const RecoverySource& source, RecoveryVisitor& visitor,
                                     std::size_t bufferSize = RecoveryReadBuffer);

// The same over bytes in memory, every record kept.
RecoveryFileContents ParseRecoveryFile(std::span<const std::uint8_t> bytes);

// The listing of `pilk --records`: one line per record, then the stray
// bytes. name is the file's name as the user gave it, shown in Printable's
// form.
std::string FormatRecordListing(const RecoveryFileContents& contents, std::string_view name);
// The listing in pieces, for a file read piece by piece: its head (the
// file's name, its records and length, the columns' names), the line of
// record index (from 0), the line of some stray bytes.
std::string RecordListingHead(std::string_view name, std::uint64_t recordCount, std::uint64_t fileLength);
std::string RecordListingLine(std::size_t index, const RecoveryRecord& record);
std::string StrayBytesLine(const StrayBytes& stray);

}  // namespace pilk
