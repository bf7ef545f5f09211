// What the image's readers share: a read from the file that goes on after
// an interruption, a drop of part of a mapping, and a thread that takes no
// signals.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

namespace pilk {

// Reads bytes [offset + done, offset + count) of the file into out + done,
// going on after an interruption; false where the file gives fewer (done
// then says how many it gave).
inline bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& done) {
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Drops bytes [from, to) of a private read-only file mapping from memory.
// Its pages are the page cache's: dropping them loses nothing, and a later
// read maps them again. A failure only leaves them resident.
inline void DropMapped(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t to) {
  if (to > from) ::madvise(const_cast<std::uint8_t*>(bytes) + from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
}

// A thread running body that takes no signals: they stay the main thread's,
// whose waits they are meant to interrupt.
template <typename Body>
std::thread SignalFreeThread(Body&& body) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread thread(std::forward<Body>(body));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

}  // namespace pilk
