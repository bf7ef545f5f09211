// Reading ahead of a scan over scattered pages of a file. A read of a page
// here and a page there costs a system call each, made while the scan
// waits. Told which stretches come next (Want), a second thread reads them
// into a few slots of its own, and the scan's reads of them are copies
// from there (Take). A stretch the thread has not begun when the scan
// comes to it the scan reads into its slot itself, while the thread reads
// the next. Only what was read whole from the file is handed out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

 private:
  enum class State { Free, Wanted, Reading, Ready };
  struct Slot {
    State Is = State::Free;
    std::uint64_t Offset = 0;
    std::size_t Count = 0;
    std::uint64_t Age = 0;  // when it was wanted; the oldest is taken first
  };

  void Run();
  Slot* NextWanted();
  bool ReadWhole(std::uint8_t* into, std::uint64_t offset, std::size_t count) const;

  int fd_;
  std::unique_ptr<std::uint8_t[]> bytes_;  // Slots * SlotBytes
  Slot slots_[Slots];
  std::uint64_t clock_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace pilk
