// Capturing a running QEMU guest through its human monitor: `info status`
// says whether it runs, `stop` holds it, `info memory_size_summary` (or
// `info ramblock`) gives its RAM, `pmemsave` writes the RAM, `cont` lets it
// run on. QEMU opens the file itself, relative to its own working folder, so
// it is always given an absolute name.
#include "host/qemu_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "host/signals.h"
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
// A guest's RAM holds whatever its user typed, passwords too.
constexpr mode_t kImageMode = 0600;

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

// One connection to a human monitor: every command's answer is the text
// between its echoed line and the next prompt.
class Monitor {
 public:
  Monitor(std::string path, const EndingSignalGuard& signals) : path_(std::move(path)), signals_(signals) {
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
  // A signal that the guard noted while the guest is held ends the wait for
  // the monitor's answer, once for each signal: the capture then lets the
  // guest run on and removes its file, rather than dying with the guest
  // stopped.
  void CheckSignals() {
    if (signals_.Count() == seen_) return;
    seen_ = signals_.Count();
    Fail("interrupted");
  }

  [[noreturn]] void Gone() const { Fail("the QEMU monitor closed the connection: the guest has gone away"); }

  // Reads until the buffer ends with the prompt. The greeting is checked as
  // it comes, so that a socket that is no human monitor is told at once.
  std::string ReadToPrompt(int timeoutMs, bool greeting) {
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      CheckSignals();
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
  const EndingSignalGuard& signals_;
  int seen_ = 0;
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
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") throw HostError(file + ": names a folder, not the image's file");
  const ImageFolder folder(target.parent_path(), file);
  if (folder.Holds(name)) throw HostError(file + ": already exists; PILK does not overwrite it");

  EndingSignalGuard signals;
  TemporaryImage image(folder, name, file);
  const std::string quoted = Quoted(image.Path(), file);

  Monitor monitor(socketPath, signals);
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
    CheckImage(image, capture.RamBytes, file);
  } catch (const HostError&) {
    if (capture.WasRunning) {
      try {
        monitor.Command("cont");
      } catch (const HostError&) {  // the guest has gone: nothing to let run
      }
    }
    signals.Take();  // told as "interrupted"
    throw;
  }
  if (capture.WasRunning) monitor.Command("cont");
  PlaceAt(folder, image, name, file);
  return capture;
}

}  // namespace pilk
