// The thread that reads scattered pages of a file ahead of a scan.
#include "machines/page_read_ahead.h"

#include <cstring>

#include "machines/file_io.h"

namespace pilk {

PageReadAhead::PageReadAhead(int fd) : fd_(fd), bytes_(new std::uint8_t[Slots * SlotBytes]) {
  thread_ = SignalFreeThread([this] { Run(); });
}

PageReadAhead::~PageReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void PageReadAhead::Want(std::uint64_t offset, std::size_t count) {
  if (count == 0 || count > SlotBytes) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* pick = nullptr;
    for (Slot& s : slots_) {
      if (s.Is != State::Free && s.Offset == offset && s.Count == count) return;  // wanted already
      // A free slot, else the one wanted longest ago that is not being read.
      if (s.Is == State::Reading) continue;
      if (pick == nullptr || (pick->Is != State::Free && (s.Is == State::Free || s.Age < pick->Age))) pick = &s;
    }
    if (pick == nullptr) return;
    *pick = Slot{State::Wanted, offset, count, ++clock_};
  }
  wake_.notify_one();
}

bool PageReadAhead::Take(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Slot* slot = nullptr;
    for (Slot& s : slots_)
      if (s.Is != State::Free && offset >= s.Offset && offset + count <= s.Offset + s.Count) slot = &s;
    if (slot == nullptr) return false;
    const std::size_t index = static_cast<std::size_t>(slot - slots_);
    if (slot->Is == State::Ready) {
      std::memcpy(out, bytes_.get() + index * SlotBytes + (offset - slot->Offset), count);
      return true;
    }
    // Being read: reading it again costs less than waking up once it is read.
    if (slot->Is == State::Reading) return false;
    // Wanted and not begun: read here, whole, while the thread reads the next.
    slot->Is = State::Reading;
    lock.unlock();
    const bool whole = ReadWhole(bytes_.get() + index * SlotBytes, slot->Offset, slot->Count);
    lock.lock();
    slot->Is = whole ? State::Ready : State::Free;
    if (!whole) return false;
  }
}

bool PageReadAhead::ReadWhole(std::uint8_t* into, std::uint64_t offset, std::size_t count) const {
  std::size_t done = 0;
  return ReadAt(fd_, offset, into, count, done);
}

void PageReadAhead::Settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [this] { return NextWanted() == nullptr; });
}

PageReadAhead::Slot* PageReadAhead::NextWanted() {
  Slot* next = nullptr;
  for (Slot& s : slots_)
    if (s.Is == State::Wanted && (next == nullptr || s.Age < next->Age)) next = &s;
  return next;
}

void PageReadAhead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Slot* slot = NextWanted();
    if (slot == nullptr) settled_.notify_all();
    wake_.wait(lock, [&] { return stop_ || (slot = NextWanted()) != nullptr; });
    if (stop_) return;
    slot->Is = State::Reading;
    const std::uint64_t offset = slot->Offset;
    const std::size_t count = slot->Count;
    std::uint8_t* into = bytes_.get() + static_cast<std::size_t>(slot - slots_) * SlotBytes;
    lock.unlock();
    const bool whole = ReadWhole(into, offset, count);
    lock.lock();
    // Only a whole read is handed out; a short one (the file shrank, the
    // disk failed) leaves the scan's own read to meet the problem.
    slot->Is = whole ? State::Ready : State::Free;
  }
}

}  // namespace pilk
