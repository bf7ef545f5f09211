// The thread that maps a mapped file ahead of a scan in address order and
// drops what the scan has read.
#include "machines/read_ahead.h"

#include <sys/mman.h>

#include <algorithm>
#include <utility>

#include "machines/file_io.h"

namespace pilk {

ReadAhead::ReadAhead(const std::uint8_t* bytes, std::uint64_t size, std::uint64_t stretchBytes, std::uint64_t ahead)
    : bytes_(bytes),
      size_(size),
      stretchBytes_(stretchBytes),
      ahead_(std::max<std::uint64_t>(ahead, 2)),
      stretches_((size + stretchBytes - 1) / stretchBytes) {
  thread_ = SignalFreeThread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

// The scan has left the run, or comes within half the distance of the end
// of what is mapped for it, or has stretches to drop.
bool ReadAhead::Wanted() const {
  if (stop_ || dropCount_ > 0) return true;
  if (wanted_ < runFrom_ || wanted_ > mappedTo_) return true;
  return wanted_ + ahead_ / 2 >= mappedTo_ && mappedTo_ < stretches_;
}

void ReadAhead::At(std::uint64_t offset) {
  const std::uint64_t stretch = offset / stretchBytes_;
  if (stretch == lastStretch_) return;
  lastStretch_ = stretch;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = stretch;
    wake = waiting_ && Wanted();
  }
  if (wake) wake_.notify_one();
}

void ReadAhead::Drop(const std::uint64_t* stretches, std::size_t count) {
  bool wake = false;
  std::size_t kept = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (; kept < count && dropCount_ < DropRoom; ++kept) drops_[dropCount_++] = stretches[kept];
    wake = waiting_ && kept > 0;
  }
  if (wake) wake_.notify_one();
  for (std::size_t i = kept; i < count; ++i) DropStretches(stretches[i], stretches[i] + 1);
}

void ReadAhead::Settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return waiting_ && !Wanted(); });
}

void ReadAhead::MapStretch(std::uint64_t stretch) const {
  const std::uint64_t from = stretch * stretchBytes_;
  const std::uint64_t to = std::min(from + stretchBytes_, size_);
  // A failure (the file shrank, the disk failed) maps nothing: the scan's
  // own read then meets the fault and reports it.
  ::madvise(const_cast<std::uint8_t*>(bytes_) + from, static_cast<std::size_t>(to - from), MADV_POPULATE_READ);
}

void ReadAhead::DropStretches(std::uint64_t first, std::uint64_t end) const {
  end = std::min(end, stretches_);
  if (first < end) DropMapped(bytes_, first * stretchBytes_, std::min(end * stretchBytes_, size_));
}

void ReadAhead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    waiting_ = true;
    if (!Wanted()) idle_.notify_all();
    wake_.wait(lock, [this] { return Wanted(); });
    waiting_ = false;
    if (stop_) return;
    if (dropCount_ > 0) {
      std::uint64_t drops[DropRoom];
      const std::size_t n = std::exchange(dropCount_, 0);
      std::copy(drops_, drops_ + n, drops);
      lock.unlock();
      // Neighbours in one call: each call interrupts the scan's processor
      // to flush what it holds of the mapping.
      for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = i; j > 0 && drops[j] < drops[j - 1]; --j) std::swap(drops[j], drops[j - 1]);
      for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && drops[j] <= drops[j - 1] + 1) ++j;
        DropStretches(drops[i], drops[j - 1] + 1);
        i = j;
      }
      lock.lock();
      continue;
    }
    const std::uint64_t at = wanted_;
    if (at < runFrom_ || at > mappedTo_) {
      // The scan went elsewhere: what was mapped for it and not read goes.
      const std::uint64_t unreadFrom = furthest_ + 1, unreadTo = mappedTo_;
      runFrom_ = at;
      furthest_ = at;
      mappedTo_ = at + 1;
      lock.unlock();
      DropStretches(unreadFrom, unreadTo);
      lock.lock();
    }
    furthest_ = std::max(furthest_, at);
    // Maps on to the full distance ahead, a stretch at a time, looking
    // again between stretches for drops and for a scan gone elsewhere.
    while (!stop_ && dropCount_ == 0 && wanted_ >= runFrom_ && mappedTo_ <= wanted_ + ahead_ &&
           mappedTo_ < stretches_) {
      const std::uint64_t next = mappedTo_++;
      lock.unlock();
      MapStretch(next);
      lock.lock();
      furthest_ = std::max(furthest_, wanted_);
    }
  }
}

}  // namespace pilk
