// The thread that reads scattered pages of a file ahead of a scan.
#include "machines/page_read_ahead.h"

#include <cstring>

#include "machines/file_io.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PILK_SPIN_PAUSE() _mm_pause()
#else
#define PILK_SPIN_PAUSE() ((void)0)
#endif

namespace pilk {
namespace {

// Waits until done() holds: a short spin, since a read under way ends in
// microseconds and a sleeping thread's wake-up costs more; then yields,
// for a read that waits on the disk.
template <typename Done>
void SpinUntil(Done done) {
  for (int i = 0; !done(); ++i) {
    if (i < 4096) {
      PILK_SPIN_PAUSE();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace

PageReadAhead::PageReadAhead(int fd) : bytes_(new std::uint8_t[Slots * SlotBytes]), fd_(fd) {
  thread_ = SignalFreeThread([this] { Run(); });
}

PageReadAhead::~PageReadAhead() {
  stop_.store(true);
  wanted_.fetch_add(1);
  wanted_.notify_one();
  thread_.join();
}

void PageReadAhead::Want(std::uint64_t offset, std::size_t count) {
  if (count == 0 || count > SlotBytes) return;
  Slot* pick = nullptr;
  for (;;) {
    std::uint8_t pickIs = Free;
    for (Slot& s : slots_) {
      const std::uint8_t is = s.Is.load(std::memory_order_acquire);
      if (is != Free && s.Offset.load(std::memory_order_relaxed) == offset &&
          s.Count.load(std::memory_order_relaxed) == count)
        return;  // wanted already
      // A free slot, else the one wanted longest ago that is not being read.
      if (is == Reading) continue;
      if (pick == nullptr || (pickIs != Free && (is == Free || s.Age.load(std::memory_order_relaxed) <
                                                                   pick->Age.load(std::memory_order_relaxed)))) {
        pick = &s;
        pickIs = is;
      }
    }
    if (pick == nullptr) return;
    // Free and Ready slots are the scan's and stay as they were; a Wanted
    // one is taken back only if the thread has not just begun it, and one
    // it is reading is left alone.
    if (pickIs != Wanted || pick->Is.compare_exchange_strong(pickIs, Free, std::memory_order_acq_rel)) break;
    pick = nullptr;
  }
  pick->Offset.store(offset, std::memory_order_relaxed);
  pick->Count.store(count, std::memory_order_relaxed);
  pick->Age.store(++clock_, std::memory_order_relaxed);
  pick->Is.store(Wanted, std::memory_order_release);
  wanted_.fetch_add(1);
  if (sleeping_.load()) wanted_.notify_one();
}

bool PageReadAhead::Take(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  for (;;) {
    Slot* slot = nullptr;
    for (Slot& s : slots_) {
      if (s.Is.load(std::memory_order_acquire) == Free) continue;
      const std::uint64_t at = s.Offset.load(std::memory_order_relaxed);
      if (offset >= at && offset + count <= at + s.Count.load(std::memory_order_relaxed)) slot = &s;
    }
    if (slot == nullptr) return false;
    std::uint8_t is = slot->Is.load(std::memory_order_acquire);
    if (is == Ready) {
      std::memcpy(out, BytesOf(*slot) + (offset - slot->Offset.load(std::memory_order_relaxed)), count);
      return true;
    }
    if (is == Wanted) {
      // Not begun: read here, whole, while the thread reads the next.
      if (Claim(*slot) && !Fill(*slot)) return false;
      continue;
    }
    // The thread is reading it: read the next stretch wanted meanwhile, so
    // that the two go on reading side by side, else wait for its read,
    // which ends sooner than one begun now.
    if (Slot* next = ClaimOldestWanted()) {
      Fill(*next);
    } else {
      SpinUntil([slot] { return slot->Is.load(std::memory_order_acquire) != Reading; });
    }
  }
}

bool PageReadAhead::Claim(Slot& slot) {
  std::uint8_t is = Wanted;
  return slot.Is.compare_exchange_strong(is, Reading, std::memory_order_acq_rel);
}

bool PageReadAhead::Fill(Slot& slot) {
  std::size_t done = 0;
  const bool whole = ReadAt(fd_, slot.Offset.load(std::memory_order_relaxed), BytesOf(slot),
                            slot.Count.load(std::memory_order_relaxed), done);
  // Only a whole read is handed out; a short one (the file shrank, the
  // disk failed) leaves the scan's own read to meet the problem.
  slot.Is.store(whole ? Ready : Free, std::memory_order_release);
  return whole;
}

void PageReadAhead::Settle() {
  SpinUntil([this] {
    for (const Slot& s : slots_) {
      const std::uint8_t is = s.Is.load(std::memory_order_acquire);
      if (is == Wanted || is == Reading) return false;
    }
    return true;
  });
}

PageReadAhead::Slot* PageReadAhead::ClaimOldestWanted() {
  for (;;) {
    Slot* next = nullptr;
    for (Slot& s : slots_)
      if (s.Is.load(std::memory_order_acquire) == Wanted &&
          (next == nullptr || s.Age.load(std::memory_order_relaxed) < next->Age.load(std::memory_order_relaxed)))
        next = &s;
    if (next == nullptr) return nullptr;
    if (Claim(*next)) return next;
  }
}

void PageReadAhead::Run() {
  for (;;) {
    // The count before the stop: the destructor sets the stop before it
    // raises the count, so a stop set after this look changes the count
    // and the wait below returns at once. Looked at the other way round, a
    // stop, a count and a wake-up all in between would leave the thread
    // asleep on the new count for ever, and the destructor's join with it.
    const std::uint32_t seen = wanted_.load();
    if (auto* hold = BetweenLooks.load()) hold();
    if (stop_.load()) return;
    if (Slot* slot = ClaimOldestWanted()) {
      Fill(*slot);
      continue;
    }
    // Nothing wanted: sleep until the scan wants more. The scan wakes the
    // thread only when it says it sleeps; a stretch wanted after seen was
    // read changes wanted_, and the wait then returns at once.
    sleeping_.store(true);
    wanted_.wait(seen);
    sleeping_.store(false);
  }
}

}  // namespace pilk
