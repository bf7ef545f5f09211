// Reading ahead of a scan over scattered pages of a file. A read of a page
// here and a page there costs a system call each, made while the scan
// waits. Told which stretches come next (Want), a second thread reads them
// into a few slots of its own, and the scan's reads of them are copies
// from there (Take). A stretch the thread has not begun when the scan
// comes to it the scan reads into its slot itself, while the thread reads
// the next; while the thread reads the one it comes to, the scan reads the
// next one wanted, so the two read side by side. Only what was read whole
// from the file is handed out.
//
// Want, Take and Settle are the scan's: they are called from one thread.
// The slots change hands through their states alone, so neither side ever
// waits for a lock the other holds through a read or a copy.
//
// What the thread gains: an EMS pass over 2,048 scattered pages of an
// image in the page cache (BM_EmsPassOverScatteredPagesOfAFile in
// bench/xms_ems_bench.cpp) takes about 1.6 microseconds a page with it and
// 2.3 with the hints dropped, a pread a page while the scan waits: some
// 0.7 microseconds a page (0.55 to 0.95 over eight runs on a shared
// 15-core machine), a quarter to a third of the pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace pilk {

class PageReadAhead {
 public:
  static constexpr std::size_t Slots = 16;
  static constexpr std::size_t SlotBytes = 16384;

  explicit PageReadAhead(int fd);
  PageReadAhead(const PageReadAhead&) = delete;
  PageReadAhead& operator=(const PageReadAhead&) = delete;
  ~PageReadAhead();

  // File bytes [offset, offset + count) will be read soon; count is at
  // most SlotBytes (more is not read ahead).
  void Want(std::uint64_t offset, std::size_t count);
  // Copies file bytes [offset, offset + count) into out when a slot that
  // was read holds them all; false otherwise.
  bool Take(std::uint64_t offset, std::uint8_t* out, std::size_t count);

  // Waits until every wanted stretch has been read or given up (for the tests).
  void Settle();

  // For the tests: when set, the thread calls it at the top of each round,
  // between its look at the stretches wanted and its look at the stop, to
  // hold that window open.
  static inline std::atomic<void (*)()> BetweenLooks{nullptr};

 private:
  // Free and Ready slots are the scan's; a Wanted one goes to whichever
  // side moves it to Reading first, and that side alone reads into it and
  // moves it on.
  enum State : std::uint8_t { Free, Wanted, Reading, Ready };
  struct alignas(64) Slot {
    std::atomic<std::uint8_t> Is{Free};
    // Set by the scan while the slot is its own, before it is Wanted.
    std::atomic<std::uint64_t> Offset{0};
    std::atomic<std::size_t> Count{0};
    std::atomic<std::uint64_t> Age{0};  // when it was wanted; the oldest is read first
  };

  void Run();
  // The thread's next slot, moved to Reading; nullptr when none is Wanted.
  Slot* ClaimOldestWanted();
  // Moves a Wanted slot to Reading for the caller; false when the other
  // side got there first or it is no longer Wanted.
  static bool Claim(Slot& slot);
  // Reads the slot's stretch and hands it on: Ready when read whole.
  bool Fill(Slot& slot);
  std::uint8_t* BytesOf(const Slot& slot) {
    return bytes_.get() + static_cast<std::size_t>(&slot - slots_) * SlotBytes;
  }

  Slot slots_[Slots];
  std::unique_ptr<std::uint8_t[]> bytes_;  // Slots * SlotBytes
  std::uint64_t clock_ = 0;
  std::thread thread_;
  int fd_;
  // Counts the stretches wanted, for the thread to sleep on when none is.
  std::atomic<std::uint32_t> wanted_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> stop_{false};
};

}  // namespace pilk
