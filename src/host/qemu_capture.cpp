// Capturing a running QEMU guest through its human monitor: `info status`
// says whether it runs, `stop` holds it, `info memory_size_summary` (or
// `info ramblock`) gives its RAM, `pmemsave` writes the RAM, `cont` lets it
// run on. QEMU opens the file itself, relative to its own working folder, so
// it is always given an absolute name.
#include "host/qemu_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/machine.h"

namespace pilk {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- constants

constexpr int kAnswerMs = 20'000;              // a monitor command's answer
constexpr int kSaveMs = 30 * 60'000;           // pmemsave of the whole RAM
constexpr std::size_t kMaxAnswer = 16u << 20;  // more than any answer we ask for
// PILK's addresses are 32-bit, and a PC guest with more RAM than this has it
// split around the PCI hole below 4 GB: pmemsave from 0 would read devices.
constexpr std::uint64_t kMaxRam = 0x80000000;
const char* const kPrompt = "(qemu) ";

// ------------------------------------------------------------------ helpers

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (line.size() > 80) line.replace(77, std::string::npos, "...");
  return line;
}

// A RAM size in MB, rounded up: a guest over the limit never reads as at it.
std::string Megabytes(std::uint64_t bytes) { return std::to_string((bytes + 0xFFFFF) >> 20) + " MB"; }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The monitor's quoted string: backslash escapes for \ and ".
std::string Quoted(const std::string& text, const std::string& file) {
  std::string out = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw HostError(file + ": a control character in the folder's name cannot be passed to the QEMU monitor");
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Ctrl+C, a hang-up or a termination while the guest is held ends the wait
// for the monitor's answer: the capture then lets the guest run on and
// removes its file, rather than dying with the guest stopped.
volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

class InterruptGuard {
 public:
  InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait ends with EINTR
    gInterrupted = 0;
    for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &action, &saved_[i]);
  }
  ~InterruptGuard() {
    for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  static constexpr std::size_t kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[kCount] {};
};

// Throws once for each interruption.
void CheckInterrupted(const std::string& path) {
  if (gInterrupted == 0) return;
  gInterrupted = 0;
  throw HostError(path + ": interrupted");
}

// A temporary file that is removed unless kept.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// ------------------------------------------------------------------ monitor

// One connection to a human monitor: every command's answer is the text
// between its echoed line and the next prompt.
class Monitor {
 public:
  explicit Monitor(std::string path) : path_(std::move(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.empty() || path_.size() >= sizeof address.sun_path)
      Fail("not a usable socket name (at most " + std::to_string(sizeof address.sun_path - 1) + " bytes)");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) Fail(std::string("cannot make a socket: ") + std::strerror(errno));
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      Fail(std::string("cannot connect to the QEMU monitor: ") + std::strerror(error) +
           " (start QEMU with -monitor unix:" + path_ + ",server,nowait)");
    }
    ReadToPrompt(kAnswerMs, true);
  }
  ~Monitor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  std::string Command(const std::string& line, int timeoutMs = kAnswerMs) {
    const std::string bytes = line + "\n";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Gone();
      sent += static_cast<std::size_t>(n);
    }
    std::string answer = ReadToPrompt(timeoutMs, false);
    answer.resize(answer.size() - std::strlen(kPrompt));
    // The echo of the command line, drawn with cursor movements, ends at
    // the first line end.
    const auto echoEnd = answer.find("\r\n");
    answer = echoEnd == std::string::npos ? "" : answer.substr(echoEnd + 2);
    std::string plain;
    for (char c : answer)
      if (c != '\r') plain += c;
    return plain;
  }

  [[noreturn]] void Fail(const std::string& problem) const { throw HostError(path_ + ": " + problem); }

 private:
  [[noreturn]] void Gone() const { Fail("the QEMU monitor closed the connection: the guest has gone away"); }

  // Reads until the buffer ends with the prompt. The greeting is checked as
  // it comes, so that a socket that is no human monitor is told at once.
  std::string ReadToPrompt(int timeoutMs, bool greeting) {
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      CheckInterrupted(path_);
      if (greeting && !buffer.empty()) {
        if (buffer[0] == '{')
          Fail("a QMP socket, not the human monitor (start QEMU with -monitor unix:" + path_ + ",server,nowait)");
        const std::string banner = "QEMU ";
        if (buffer.compare(0, std::min(buffer.size(), banner.size()), banner, 0,
                           std::min(buffer.size(), banner.size())) != 0)
          Fail("not a QEMU monitor: it said \"" + FirstLine(buffer) + "\"");
      }
      if (EndsWith(buffer, kPrompt)) return buffer;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        Fail(buffer.empty() && greeting
                 ? "no answer: not a QEMU monitor, or one that another client holds"
                 : "the QEMU monitor did not answer in " + std::to_string(timeoutMs / 1000) + " s");
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) Fail(std::string("cannot read from the monitor: ") + std::strerror(errno));
      if (ready == 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (greeting && buffer.empty()) Fail("not a QEMU monitor: it closed the connection without a word");
        Gone();
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (buffer.size() > kMaxAnswer) Fail("not a QEMU monitor: an answer without end");
    }
  }

  std::string path_;
  int fd_ = -1;
};

// The guest's RAM in bytes: `info memory_size_summary` (QEMU 2.11 on) says
// "base memory: N"; older ones list the RAM block pc.ram in `info ramblock`.
std::uint64_t RamSize(Monitor& monitor) {
  const auto number = [&monitor](const std::string& text, int base) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size())
      monitor.Fail("not a QEMU monitor: \"" + text + "\" is no RAM size");
    return value;
  };
  std::istringstream summary(monitor.Command("info memory_size_summary"));
  for (std::string line; std::getline(summary, line);) {
    const std::string key = "base memory: ";
    if (line.compare(0, key.size(), key) == 0) return number(Trim(line.substr(key.size())), 10);
  }
  std::istringstream blocks(monitor.Command("info ramblock"));
  for (std::string line; std::getline(blocks, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name != "pc.ram") continue;
    // pc.ram  4 KiB  OFFSET USED TOTAL: the second 0x number is the RAM used.
    int hexes = 0;
    for (std::string word; words >> word;)
      if (word.compare(0, 2, "0x") == 0 && ++hexes == 2) return number(word.substr(2), 16);
  }
  monitor.Fail("cannot learn the guest's RAM size: neither `info memory_size_summary` nor `info ramblock` tells it");
}

// Puts the whole image at its name; an existing file there is never replaced.
void PlaceAt(const std::string& from, const std::string& to, const std::string& file) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {  // a file system without it: a link cannot replace either
    if (::link(from.c_str(), to.c_str()) == 0) return;
    error = errno;
  }
  if (error == EEXIST) throw HostError(file + ": appeared while the memory was taken; PILK does not overwrite it");
  throw HostError(file + ": cannot put the image there: " + std::strerror(error));
}

// Makes sure the image holds all the RAM and is on the disk.
void CheckImage(const std::string& path, std::uint64_t bytes, const std::string& file) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw HostError(file + ": QEMU wrote no image: " + std::strerror(errno));
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!stated || static_cast<std::uint64_t>(st.st_size) != bytes)
    throw HostError(file + ": QEMU wrote " + std::to_string(stated ? st.st_size : 0) + " of the " +
                    std::to_string(bytes) + " bytes of RAM (is the disk full?)");
  if (!synced) throw HostError(file + ": cannot write the image to the disk: " + std::strerror(error));
}

}  // namespace

QemuCapture CaptureQemuGuest(const std::string& socketPath, const std::string& file) {
  if (file.empty()) throw HostError("--capture-qemu: the image file has no name");
  QemuCapture capture;
  std::error_code ec;
  const fs::path target = fs::absolute(file, ec);
  if (ec) throw HostError(file + ": " + ec.message());
  capture.File = target.string();
  struct stat st {};
  if (::lstat(capture.File.c_str(), &st) == 0) throw HostError(file + ": already exists; PILK does not overwrite it");
  const fs::path folder = target.parent_path();
  if (!fs::is_directory(folder, ec)) throw HostError(file + ": the folder " + folder.string() + " does not exist");

  // A name of our own beside the image, which QEMU writes over.
  std::string name = ".";  // appended, not added: GCC 12's -Wrestrict misreads "." + string at -O3
  name += target.filename().string();
  name += ".pilk-XXXXXX";
  std::string pattern = (folder / name).string();
  const int reserved = ::mkstemp(pattern.data());
  if (reserved < 0)
    throw HostError(file + ": cannot create a file in " + folder.string() + ": " + std::strerror(errno));
  ::close(reserved);
  const InterruptGuard interrupts;
  TemporaryFile temporary(pattern);
  const std::string quoted = Quoted(temporary.Path(), file);

  Monitor monitor(socketPath);
  const std::string status = monitor.Command("info status");
  if (status.find("VM status: ") == std::string::npos)
    monitor.Fail("not a QEMU monitor: `info status` answered \"" + FirstLine(status) + "\"");
  capture.WasRunning = status.find("VM status: running") != std::string::npos;
  monitor.Command("stop");
  try {
    capture.RamBytes = RamSize(monitor);
    if (capture.RamBytes == 0) monitor.Fail("the guest has no RAM");
    if (capture.RamBytes > kMaxRam)
      monitor.Fail("the guest has " + Megabytes(capture.RamBytes) + " of RAM (" + std::to_string(capture.RamBytes) +
                   " bytes); PILK takes guests of up to " + Megabytes(kMaxRam) +
                   " this way: write an ELF core instead, with the monitor's command"
                   " dump-guest-memory /absolute/path/guest.core, and search it with --machine");
    const std::string saved =
        Trim(monitor.Command("pmemsave 0 " + std::to_string(capture.RamBytes) + " " + quoted, kSaveMs));
    if (!saved.empty()) {
      const bool io = saved.find("IO error") != std::string::npos;
      throw HostError(file + ": QEMU could not save the memory: " + FirstLine(saved) +
                      (io ? " (is the disk full?)" : ""));
    }
    CheckImage(temporary.Path(), capture.RamBytes, file);
  } catch (const HostError&) {
    if (capture.WasRunning) {
      try {
        monitor.Command("cont");
      } catch (const HostError&) {  // the guest has gone: nothing to let run
      }
    }
    throw;
  }
  if (capture.WasRunning) monitor.Command("cont");
  PlaceAt(temporary.Path(), capture.File, file);
  if (::access(temporary.Path().c_str(), F_OK) != 0) temporary.Keep();  // renamed; a link leaves it to remove
  return capture;
}

}  // namespace pilk
