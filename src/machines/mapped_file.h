// A machine file mapped read-only into memory. It is opened once, refused
// unless it is a regular file, and never written; an image of gigabytes
// costs no more to open than one of a megabyte, and no more to scan than
// the stretch of it the mapping holds (below).
//
// Every byte is read through Copy or Byte. A mapped file that shrinks while
// it is read, or whose disk fails, makes the read fault (SIGBUS); those
// reads catch the fault and throw MemoryReadError naming the file instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "machines/page_read_ahead.h"
#include "machines/read_ahead.h"

namespace pilk {

class MappedFile {
 public:
  enum class Kind { MemoryImage, Snapshot };

  // Opens and maps path. kind says what the file should be, for the refusal
  // of a folder or of another non-file. Throws HostError naming the file.
  static std::shared_ptr<const MappedFile> Open(const std::string& path, Kind kind);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const std::string& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }

  // Copies count bytes from offset; the range lies inside the file as it
  // was opened. Throws MemoryReadError when the bytes cannot be read.
  void Copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;
  // The byte at offset, inside the file.
  std::uint8_t Byte(std::uint64_t offset) const;
  // Bytes [offset, offset + count) of the file will be read soon, apart from
  // the reads before: a second thread reads them ahead (page_read_ahead.h)
  // for the reads from the file (below).
  void WillRead(std::uint64_t offset, std::size_t count) const;

  // What the mapping keeps in memory. Every page a read touches stays
  // mapped, and so resident, until it is released: the reads note the
  // stretches of ReleaseStretch bytes they touch, and once HeldStretches of
  // them are noted, all of them are released (the page cache keeps the
  // file's bytes; a later read maps them again). Once reads go through the
  // mapping, a second thread maps MappedAhead stretches ahead of them and
  // releases for them (read_ahead.h), every HeldWithReadAhead stretches,
  // up to ReadAhead::DropRoom at a time. A scan of an image of gigabytes,
  // in address order or over scattered pages, so holds at most about 40 MB
  // of it.
  static constexpr std::uint64_t ReleaseStretch = std::uint64_t{1} << 21;
  static constexpr std::size_t HeldStretches = 16;
  static constexpr std::size_t HeldWithReadAhead = 4;
  static constexpr std::uint64_t MappedAhead = 8;
  // The stretches noted since the last release (for the tests).
  std::size_t StretchesHeld() const { return heldCount_; }
  // Waits until the threads reading ahead, if any, are idle (for the tests).
  void SettleReadAhead() const {
    if (ahead_) ahead_->Settle();
    if (pages_) pages_->Settle();
  }

  // Where reads go. A fault on the mapping maps a whole folio of the page
  // cache (up to 2 MB), which a read in address order goes on to use and a
  // read of one scattered page wastes. So a read that starts within
  // NearRead bytes of where the one before ended continues a run; the
  // reads of a run go through the mapping once the run holds MappedRun
  // bytes, and every other read is read from the file (pread).
  static constexpr std::uint64_t NearRead = std::uint64_t{1} << 16;
  static constexpr std::uint64_t MappedRun = std::uint64_t{1} << 18;

 private:
  MappedFile(std::string path, Kind kind, int fd, const std::uint8_t* bytes, std::uint64_t size);
  [[noreturn]] void ReadFailed(std::uint64_t offset, std::size_t count) const;
  // Notes the stretches of [offset, offset + count), releasing first when
  // no room is left.
  void Touch(std::uint64_t offset, std::size_t count) const;
  void ReleaseHeld() const;

  std::string path_;
  Kind kind_;
  int fd_;  // kept open for reads from the file and to tell a shrunk file from a read error
  const std::uint8_t* bytes_;
  std::uint64_t size_;
  mutable std::uint64_t runEnd_ = ~std::uint64_t{0};  // where the last read ended
  mutable std::uint64_t runBytes_ = 0;                // bytes read in the run it ended
  mutable std::uint64_t held_[HeldStretches] = {};    // stretch numbers, offset / ReleaseStretch
  mutable std::size_t heldCount_ = 0;
  mutable std::uint64_t lastStretch_ = ~std::uint64_t{0};
  mutable std::unique_ptr<ReadAhead> ahead_;      // from the first read through the mapping on
  mutable std::unique_ptr<PageReadAhead> pages_;  // from the first WillRead on
};

}  // namespace pilk
