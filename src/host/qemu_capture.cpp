// Capturing a running QEMU guest through its human monitor: `info status`
// says whether it runs, `stop` holds it, `info memory_size_summary` (or
// `info ramblock`) gives its RAM, `pmemsave` writes the RAM, `cont` lets it
// run on. QEMU opens the file itself, relative to its own working folder, so
// it is always given an absolute name. The monitor answers its commands in
// turn, and each answer is read in turn up to its own prompt. A signal that
// would end PILK while the guest is held ends the capture only once the
// guest runs on as it was.
#include "host/qemu_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "host/signals.h"
#include "host/standard_output.h"

namespace pilk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- constants

constexpr std::size_t kMaxAnswer = 16u << 20;  // more than any answer we ask for
// PILK's addresses are 32-bit, and a PC guest with more RAM than this has it
// split around the PCI hole below 4 GB: pmemsave from 0 would read devices.
constexpr std::uint64_t kMaxRam = 0x80000000;
constexpr std::string_view kPrompt = "(qemu) ";
// A guest's RAM holds whatever its user typed, passwords too.
constexpr mode_t kImageMode = 0600;

// ------------------------------------------------------------------ helpers

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (line.size() > 80) line.replace(77, std::string::npos, "...");
  return line;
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

// A time limit as the messages give it.
std::string Seconds(int ms) { return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"; }

// A RAM size in MB, rounded up: a guest over the limit never reads as at it.
std::string Megabytes(std::uint64_t bytes) { return std::to_string((bytes + 0xFFFFF) >> 20) + " MB"; }

// A note on standard error while the capture waits after a signal. A write
// to a closed pipe raises SIGPIPE, which would count as a second signal: it
// is held back and taken away.
void NoteOnStandardError(const std::string& text) {
  sigset_t pipe;
  sigset_t before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
  ReportOnStandardError(text);
  const timespec now{};
  while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A signal came while the capture waited for the monitor.
struct Interrupted {};

// A file descriptor, closed at the end.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// ------------------------------------------------------------------ the files

// The image's folder, opened once (as a path: no right to list it is
// needed): the check for an existing image, the temporary file and the
// rename all go through it, so that a folder moved or replaced by a
// symbolic link meanwhile cannot send them elsewhere.
class ImageFolder {
 public:
  ImageFolder(fs::path path, const std::string& file) : path_(std::move(path)) {
    fd_.Reset(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd_.Get() >= 0) return;
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      throw HostError(file + ": the folder " + path_.string() + " does not exist");
    throw HostError(file + ": cannot open the folder " + path_.string() + ": " + std::strerror(error));
  }
  int Fd() const { return fd_.Get(); }
  const fs::path& Path() const { return path_; }
  bool Holds(const std::string& name) const {
    struct stat st {};
    return ::fstatat(fd_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  // Puts a rename in it on the disk, where the folder can be read.
  void Sync() const {
    const Descriptor readable(::openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.Get() >= 0) (void)::fsync(readable.Get());
  }

 private:
  fs::path path_;
  Descriptor fd_;
};

// The image under a name of our own beside FILE, made with the image's mode
// and held open: QEMU writes it by its name, and the open file tells whether
// the bytes went into it. Removed unless placed.
class TemporaryImage {
 public:
  TemporaryImage(const ImageFolder& folder, const std::string& base, const std::string& file) : folder_(folder) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      std::string name = ".";  // appended, not added: GCC 12's -Wrestrict misreads "." + string at -O3
      name += base;
      name += ".pilk-";
      for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
      const int fd =
          ::openat(folder.Fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kImageMode);
      if (fd >= 0) {
        fd_.Reset(fd);
        name_ = name;
        // The mode whatever the umask: QEMU must be able to write it.
        (void)::fchmod(fd, kImageMode);
        return;
      }
      error = errno;
    }
    throw HostError(file + ": cannot create a file in " + folder.Path().string() + ": " + std::strerror(error));
  }
  ~TemporaryImage() {
    if (!placed_) ::unlinkat(folder_.Fd(), name_.c_str(), 0);
  }
  TemporaryImage(const TemporaryImage&) = delete;
  TemporaryImage& operator=(const TemporaryImage&) = delete;

  int Fd() const { return fd_.Get(); }
  const std::string& Name() const { return name_; }
  // The name QEMU is given.
  std::string Path() const { return (folder_.Path() / name_).string(); }
  void Placed() { placed_ = true; }

 private:
  const ImageFolder& folder_;
  Descriptor fd_;
  std::string name_;
  bool placed_ = false;
};

// Makes sure the temporary file holds all the RAM and is on the disk. QEMU
// wrote it by its name: when the folder was moved or replaced meanwhile, the
// bytes went to a file of that name elsewhere, which is removed.
void CheckImage(const TemporaryImage& image, std::uint64_t bytes, const std::string& file) {
  struct stat st {};
  if (::fstat(image.Fd(), &st) != 0)
    throw HostError(file + ": cannot check the image: " + std::string(std::strerror(errno)));
  if (static_cast<std::uint64_t>(st.st_size) != bytes) {
    const std::string path = image.Path();
    struct stat there {};
    const bool found = ::lstat(path.c_str(), &there) == 0;
    if (!found || there.st_dev != st.st_dev || there.st_ino != st.st_ino) {
      if (found && S_ISREG(there.st_mode)) ::unlink(path.c_str());
      throw HostError(file + ": the folder " + fs::path(path).parent_path().string() +
                      " was moved or replaced while QEMU wrote the memory, so the image went elsewhere; take it again");
    }
    throw HostError(file + ": QEMU wrote " + std::to_string(st.st_size) + " of the " + std::to_string(bytes) +
                    " bytes of RAM (is the disk full?)");
  }
  if (::fsync(image.Fd()) != 0)
    throw HostError(file + ": cannot write the image to the disk: " + std::string(std::strerror(errno)));
}

// Puts the whole image at its name in the folder; an existing file there is
// never replaced.
void PlaceAt(const ImageFolder& folder, TemporaryImage& image, const std::string& name, const std::string& file) {
  const int dir = folder.Fd();
  if (::renameat2(dir, image.Name().c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
    image.Placed();
    folder.Sync();
    return;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {  // a file system without it: a link cannot replace either
    if (::linkat(dir, image.Name().c_str(), dir, name.c_str(), 0) == 0) {
      folder.Sync();
      return;  // the temporary name goes with the temporary file
    }
    error = errno;
  }
  if (error == EEXIST) throw HostError(file + ": appeared while the memory was taken; PILK does not overwrite it");
  throw HostError(file + ": cannot put the image there: " + std::strerror(error));
}

// ------------------------------------------------------------------ monitor

// One connection to a human monitor. Every command's answer is the text
// between its echoed line and the next prompt; the answers come in the
// order of the commands and are read in that order, so that one that comes
// late is never taken for the next command's. A signal noted by the guard
// ends any wait (Interrupted).
class Monitor {
 public:
  Monitor(std::string path, const QemuCaptureOptions& options, const EndingSignalGuard& signals)
      : path_(std::move(path)), options_(options), signals_(signals) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.ConnectMs);
    Connect(deadline);
    ReadGreeting(deadline);
  }

  // Sends a command, whose answer is awaited for timeoutMs from now. A
  // signal that came with the last answer ends the capture before it.
  void Send(const std::string& line, int timeoutMs) {
    CheckSignals();
    const std::string bytes = line + "\n";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Gone();
      sent += static_cast<std::size_t>(n);
    }
    awaited_.push_back({NameOf(line), Clock::now() + std::chrono::milliseconds(timeoutMs), timeoutMs});
  }

  // Reads every answer awaited, in turn; returns the last one.
  std::string Answer() {
    std::string answer;
    while (!awaited_.empty()) {
      const Awaited& next = awaited_.front();
      std::optional<std::string> taken;
      while (!(taken = TakeAnswer()))
        ReadMore(next.Deadline, "the QEMU monitor did not answer in " + Seconds(next.TimeoutMs));
      answer = *taken;
      awaited_.pop_front();
    }
    return answer;
  }

  std::string Command(const std::string& line, int timeoutMs) {
    Send(line, timeoutMs);
    return Answer();
  }
  std::string Command(const std::string& line) { return Command(line, options_.AnswerMs); }
  int AnswerMs() const { return options_.AnswerMs; }

  // The command whose answer comes next ("" when none is awaited).
  std::string NextAwaited() const { return awaited_.empty() ? "" : awaited_.front().Name; }
  // False once the connection failed: nothing more can be asked.
  bool Alive() const { return alive_; }
  // From now on only a signal after those already noted ends a wait.
  void WaitThroughSignalsSoFar() { signalsSeen_ = signals_.Count(); }

  [[noreturn]] void Fail(const std::string& problem) const { throw HostError(path_ + ": " + problem); }

 private:
  struct Awaited {
    std::string Name;  // the command without its values
    Clock::time_point Deadline;
    int TimeoutMs = 0;
  };

  static std::string NameOf(const std::string& line) {
    const std::size_t end = line.find(' ', line.rfind("info ", 0) == 0 ? 5 : 0);
    return line.substr(0, end);
  }

  static int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  }

  void CheckSignals() const {
    if (signals_.Count() > signalsSeen_) throw Interrupted{};
  }

  [[noreturn]] void Gone() {
    alive_ = false;
    Fail("the QEMU monitor closed the connection: the guest has gone away");
  }

  // A monitor that serves another client takes no other: the connections
  // wait in its queue, unanswered, and once the queue is full connect()
  // waits for room, up to the socket's send time limit.
  void Connect(Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.empty() || path_.size() >= sizeof address.sun_path)
      Fail("not a usable socket name (at most " + std::to_string(sizeof address.sun_path - 1) + " bytes)");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd_.Get() < 0) Fail(std::string("cannot make a socket: ") + std::strerror(errno));
    for (;;) {
      CheckSignals();
      const int left = MsLeft(deadline);
      if (left == 0) Fail(Held());
      const timeval limit{left / 1000, static_cast<suseconds_t>(left % 1000) * 1000};
      ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      if (::connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      if (errno == EINTR || errno == EAGAIN) continue;
      Fail(std::string("cannot connect to the QEMU monitor: ") + std::strerror(errno) +
           " (start QEMU with -monitor unix:" + path_ + ",server,nowait)");
    }
    const timeval none{};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }

  // A line that starts with the prompt, after the line end before it.
  static std::string PromptLine() {
    std::string line(1, '\n');
    line.append(kPrompt);
    return line;
  }

  std::string Held() const {
    return "another client holds the QEMU monitor, which serves one at a time: close that connection and try again";
  }

  // The greeting is checked as it comes, so that a socket that is no human
  // monitor is told at once.
  void ReadGreeting(Clock::time_point deadline) {
    for (;;) {
      if (!buffer_.empty()) {
        if (buffer_[0] == '{')
          Fail("a QMP socket, not the human monitor (start QEMU with -monitor unix:" + path_ + ",server,nowait)");
        const std::string_view banner = "QEMU ";
        const std::size_t n = std::min(buffer_.size(), banner.size());
        if (buffer_.compare(0, n, banner.substr(0, n)) != 0)
          Fail("not a QEMU monitor: it said \"" + FirstLine(buffer_) + "\"");
      }
      const std::size_t prompt = buffer_.find(PromptLine());
      if (prompt != std::string::npos) {
        buffer_.erase(0, prompt + 1 + kPrompt.size());
        greeting_ = false;
        return;
      }
      ReadMore(deadline, buffer_.empty() ? "no greeting in " + Seconds(options_.ConnectMs) + ": " + Held() +
                                               " (or this is no QEMU monitor)"
                                         : "the QEMU monitor did not answer in " + Seconds(options_.ConnectMs));
    }
  }

  // The oldest answer, taken from the buffer once its prompt is there: the
  // echo of the command line, drawn with cursor movements, ends at the first
  // line end; the answer is the lines after it up to a line that starts
  // with the prompt.
  std::optional<std::string> TakeAnswer() {
    const std::size_t echoEnd = buffer_.find('\n');
    if (echoEnd == std::string::npos) return std::nullopt;
    const std::size_t prompt = buffer_.find(PromptLine(), echoEnd);
    if (prompt == std::string::npos) return std::nullopt;
    std::string answer;
    for (std::size_t i = echoEnd + 1; i <= prompt; ++i)
      if (buffer_[i] != '\r') answer += buffer_[i];
    buffer_.erase(0, prompt + 1 + kPrompt.size());
    return answer;
  }

  // Reads what the monitor sent next into the buffer.
  void ReadMore(Clock::time_point deadline, const std::string& timeout) {
    for (;;) {
      CheckSignals();
      const int left = MsLeft(deadline);
      if (left == 0) Fail(timeout);
      pollfd p{fd_.Get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, left);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) Fail(std::string("cannot read from the monitor: ") + std::strerror(errno));
      if (ready == 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0 && buffer_.empty() && greeting_) {
          alive_ = false;
          Fail("not a QEMU monitor: it closed the connection without a word");
        }
        Gone();
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
      if (buffer_.size() > kMaxAnswer) Fail("not a QEMU monitor: an answer without end");
      return;
    }
  }

  std::string path_;
  const QemuCaptureOptions& options_;
  const EndingSignalGuard& signals_;
  int signalsSeen_ = 0;
  Descriptor fd_;
  bool alive_ = true;
  bool greeting_ = true;  // until the greeting's prompt came
  std::string buffer_;    // what came and was not taken yet
  std::deque<Awaited> awaited_;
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

// ------------------------------------------------------------------ the guest

// Where the capture stands with the guest.
struct Hold {
  bool Stopped = false;     // `stop` was sent
  bool WasRunning = false;  // before the capture
  bool ContSent = false;
};

// How a guest the capture stopped is left when the capture fails or a
// signal ends it.
enum class Left { AsItWas, Stopped, MaybeStopped, Gone };

// Reads the answers still awaited, in turn, then `cont` lets a guest that
// ran run on. A signal (after those already noted) ends the wait. When an
// answer does not come in time, `cont` is sent all the same, behind it.
Left LetRunOn(Monitor& monitor, Hold& hold) {
  monitor.WaitThroughSignalsSoFar();
  try {
    // A guest that was stopped needs nothing, unless QEMU is writing the
    // temporary file: its end is awaited before the file is removed.
    if (hold.WasRunning || monitor.NextAwaited() == "pmemsave") monitor.Answer();
    if (hold.WasRunning && !hold.ContSent) {
      monitor.Send("cont", monitor.AnswerMs());
      hold.ContSent = true;
      monitor.Answer();
    }
    return Left::AsItWas;
  } catch (const Interrupted&) {
    if (hold.WasRunning) return hold.ContSent ? Left::MaybeStopped : Left::Stopped;
  } catch (const HostError&) {
    if (!monitor.Alive()) return Left::Gone;
    if (hold.WasRunning && !hold.ContSent) {
      try {
        monitor.Send("cont", 0);
        hold.ContSent = true;
      } catch (const Interrupted&) {
        return Left::Stopped;
      } catch (const HostError&) {
        return Left::Gone;
      }
    }
    if (hold.WasRunning) return Left::MaybeStopped;
  }
  return Left::AsItWas;
}

std::string Said(Left left, bool wasRunning) {
  switch (left) {
    case Left::AsItWas: return wasRunning ? "the guest runs on" : "the guest stays stopped, as it was";
    case Left::Stopped: return "the guest is left stopped: `cont` in its monitor lets it run on";
    case Left::MaybeStopped:
      return "the guest may be left stopped: `info status` in its monitor tells, `cont` lets it run on";
    case Left::Gone: return "";
  }
  return "";
}

// After a signal, what the capture waits for before it ends.
std::string Waiting(const Monitor& monitor, const Hold& hold, int signal) {
  const std::string next = monitor.NextAwaited();
  const bool cont = hold.WasRunning && !hold.ContSent;
  if (!hold.WasRunning && next != "pmemsave") return "";
  if (next.empty() && !cont) return "";
  const std::string what = next.empty() ? "`cont`" : "`" + next + "`" + (cont ? ", then `cont`," : std::string());
  return SignalName(signal) + ": waiting for the QEMU monitor to answer " + what +
         (hold.WasRunning ? " to let the guest run on" : " before the unfinished image is removed") +
         " (another signal ends the wait" + (hold.WasRunning ? " and leaves the guest stopped)" : ")");
}

}  // namespace

QemuCapture CaptureQemuGuest(const std::string& socketPath, const std::string& file,
                             const QemuCaptureOptions& options) {
  if (file.empty()) throw HostError("--capture-qemu: the image file has no name");
  QemuCapture capture;
  std::error_code ec;
  const fs::path target = fs::absolute(file, ec);
  if (ec) throw HostError(file + ": " + ec.message());
  capture.File = target.string();
  struct stat st {};
  if (::lstat(capture.File.c_str(), &st) == 0) throw HostError(file + ": already exists; PILK does not overwrite it");
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") throw HostError(file + ": names a folder, not the image's file");
  const ImageFolder folder(target.parent_path(), file);
  if (folder.Holds(name)) throw HostError(file + ": already exists; PILK does not overwrite it");

  // From here on a signal lets the guest run on and removes the file first.
  EndingSignalGuard signals;
  TemporaryImage image(folder, name, file);
  const std::string quoted = Quoted(image.Path(), file);

  std::optional<Monitor> monitor;
  Hold hold;
  std::string failure;
  try {
    monitor.emplace(socketPath, options, signals);
    const std::string status = monitor->Command("info status");
    if (status.find("VM status: ") == std::string::npos)
      monitor->Fail("not a QEMU monitor: `info status` answered \"" + FirstLine(status) + "\"");
    capture.WasRunning = hold.WasRunning = status.find("VM status: running") != std::string::npos;
    monitor->Send("stop", options.AnswerMs);
    hold.Stopped = true;
    monitor->Answer();
    capture.RamBytes = RamSize(*monitor);
    if (capture.RamBytes == 0) monitor->Fail("the guest has no RAM");
    if (capture.RamBytes > kMaxRam)
      monitor->Fail("the guest has " + Megabytes(capture.RamBytes) + " of RAM (" + std::to_string(capture.RamBytes) +
                    " bytes); PILK takes guests of up to " + Megabytes(kMaxRam) +
                    " this way: write an ELF core instead, with the monitor's command"
                    " dump-guest-memory /absolute/path/guest.core, and search it with --machine");
    const std::string saved =
        Trim(monitor->Command("pmemsave 0 " + std::to_string(capture.RamBytes) + " " + quoted, options.SaveMs));
    if (!saved.empty()) {
      const bool io = saved.find("IO error") != std::string::npos;
      throw HostError(file + ": QEMU could not save the memory: " + FirstLine(saved) +
                      (io ? " (is the disk full?)" : ""));
    }
    if (capture.WasRunning) {
      monitor->Send("cont", options.AnswerMs);
      hold.ContSent = true;
      monitor->Answer();
    }
    CheckImage(image, capture.RamBytes, file);
    if (signals.Count() == 0) {
      PlaceAt(folder, image, name, file);
      return capture;
    }
  } catch (const Interrupted&) {
  } catch (const HostError& e) {
    failure = e.what();
  }

  // The capture failed, or a signal came: the guest is let run on as it was
  // and the temporary file goes.
  Left left = Left::AsItWas;
  if (monitor && hold.Stopped) {
    if (failure.empty()) {
      const std::string waiting = Waiting(*monitor, hold, signals.First());
      if (!waiting.empty() && options.Note) options.Note(socketPath + ": " + waiting);
      if (!waiting.empty() && !options.Note) NoteOnStandardError(socketPath + ": " + waiting);
    }
    left = LetRunOn(*monitor, hold);
  }
  const std::string guest = Said(left, hold.WasRunning);
  if (const int signal = signals.First(); signal != 0) {
    signals.Take();
    std::string message = failure.empty()
                              ? file + ": " + SignalName(signal) + " ended the capture; no image was written"
                              : failure + "; then " + SignalName(signal) + " ended the capture";
    message += hold.Stopped ? (guest.empty() ? "" : "; " + guest) : "; the guest was not touched";
    throw QemuCaptureInterrupted(message, signal);
  }
  if (left == Left::Stopped || left == Left::MaybeStopped) failure += "; " + guest;
  throw HostError(failure);
}

}  // namespace pilk
