// Mapping ahead of a scan that reads a mapped file in address order, and
// dropping what it has read. A read of a page the mapping does not hold yet
// faults, and the kernel then maps a stretch of the page cache while the
// scan waits; dropping pages from the mapping costs the scan the same. A
// second thread does both: it maps the stretches just ahead of where the
// scan reads (MADV_POPULATE_READ), which with the file not in the page
// cache also has them read from the disk while the scan works on the
// stretches before, and it drops the stretches the scan hands it.
//
// It only ever asks the kernel to map or to drop pages of the mapping: the
// bytes the scan reads are the same with it or without it, and a read the
// thread did not get to in time faults as it would without it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace pilk {

class ReadAhead {
 public:
  // Stretches of stretchBytes of the mapping bytes[0, size); up to ahead of
  // them are mapped beyond the one the scan reads.
  ReadAhead(const std::uint8_t* bytes, std::uint64_t size, std::uint64_t stretchBytes, std::uint64_t ahead);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // The scan reads at offset now. Cheap while it stays in one stretch.
  void At(std::uint64_t offset);

  // Drops the stretches from the mapping, soon; at once, on this thread,
  // those the thread has no room for.
  void Drop(const std::uint64_t* stretches, std::size_t count);

  static constexpr std::size_t DropRoom = 8;

  // Waits until the thread has nothing left to do (for the tests).
  void Settle();

 private:
  void Run();
  bool Wanted() const;  // under mutex_: something for the thread to do
  void MapStretch(std::uint64_t stretch) const;
  void DropStretches(std::uint64_t first, std::uint64_t end) const;

  const std::uint8_t* bytes_;
  std::uint64_t size_;
  std::uint64_t stretchBytes_;
  std::uint64_t ahead_;
  std::uint64_t stretches_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;  // the thread has gone to wait
  bool stop_ = false;
  bool waiting_ = false;      // the thread sleeps on wake_
  std::uint64_t wanted_ = 0;  // the stretch the scan reads
  // The run the scan is in: the stretch it started at, the furthest it has
  // read, and the end of what the thread has mapped. Should the scan go
  // elsewhere, what lies past the furthest is dropped: the scan itself
  // drops only what it read.
  std::uint64_t runFrom_ = 0;
  std::uint64_t furthest_ = 0;
  std::uint64_t mappedTo_ = 0;
  std::uint64_t drops_[DropRoom] = {};
  std::size_t dropCount_ = 0;
  std::uint64_t lastStretch_ = ~std::uint64_t{0};  // the scan's thread only
  std::thread thread_;
};

}  // namespace pilk
