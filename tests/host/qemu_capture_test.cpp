// The QEMU capture against a scripted human monitor on a Unix socket: what
// it asks in which order, where the image goes, and what it does when the
// socket is no monitor, the guest goes away, the image comes out short, the
// folder is replaced, another client holds the monitor or a signal comes;
// and, through the pilk binary, its exit codes and messages.
// tests/shell/qemu_capture_test.sh runs it against a real QEMU.
#include "host/qemu_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_options.h"
#include "host/signals.h"
#include "platform/machine.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using pilk_test::TempFolder;

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A Unix socket listening at path, with backlog connections waiting at
// most; -1 (and a failure) where it cannot listen.
int Listen(const std::string& path, int backlog) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = UnixAddress(path);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, backlog) != 0) {
    ADD_FAILURE() << "cannot listen on " << path;
    ::close(listener);
    return -1;
  }
  return listener;
}

// Answers one client on a Unix socket like QEMU's human monitor: the
// greeting, then for each line the echo, the handler's answer and the
// prompt. A handler that answers nothing closes the connection.
class FakeMonitor {
 public:
  using Handler = std::function<std::optional<std::string>(const std::string&)>;

  FakeMonitor(std::string path, Handler handler,
              std::string greeting = "QEMU 7.2.22 monitor - type 'help' for more information\r\n(qemu) ")
      : path_(std::move(path)), handler_(std::move(handler)), greeting_(std::move(greeting)) {
    listener_ = Listen(path_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeMonitor() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // The commands during which the client sent more before their answer.
  std::vector<std::string> SentEarly() {
    std::lock_guard<std::mutex> lock(mutex_);
    return early_;
  }
  // The commands whose answer found the client gone.
  std::vector<std::string> Unheard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unheard_;
  }

  // For a handler: true once the client sent something more (within ms).
  bool ClientSends(int ms) const {
    pollfd q{client_, POLLIN, 0};
    return ::poll(&q, 1, ms) > 0;
  }
  // For a handler: true once the client closed the connection (within ms).
  bool ClientCloses(int ms) const {
    char c = 0;
    for (int waited = 0; waited <= ms; waited += 10) {
      if (ClientSends(10) && ::recv(client_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return true;
    }
    return false;
  }

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 50) == 0) {
    }
    if (stop_) return;
    const int client = ::accept(listener_, nullptr, nullptr);
    client_ = client;
    Send(client, greeting_);
    std::string line;
    char c = 0;
    while (!stop_) {
      pollfd q{client, POLLIN, 0};
      if (::poll(&q, 1, 50) == 0) continue;
      if (::recv(client, &c, 1, 0) != 1) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      const std::optional<std::string> answer = handler_(line);
      if (!answer) break;
      if (ClientSends(0) && ::recv(client, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        early_.push_back(line);
      }
      // QEMU's readline redraws the line as it is typed, then ends it.
      if (!Send(client, line.substr(0, 1) + "\x1b[K\x1b[D" + line + "\x1b[K\r\n" + *answer + "(qemu) ")) {
        std::lock_guard<std::mutex> lock(mutex_);
        unheard_.push_back(line);
      }
      line.clear();
    }
    ::close(client);
  }
  static bool Send(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  std::string path_;
  Handler handler_;
  std::string greeting_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> early_;
  std::vector<std::string> unheard_;
  int client_ = -1;
};

// The file name in a pmemsave line, unquoted as the monitor does.
std::string SaveTarget(const std::string& command) {
  const auto quote = command.find('"');
  std::string name;
  for (std::size_t i = quote + 1; i < command.size() && command[i] != '"'; ++i) {
    if (command[i] == '\\') ++i;
    name += command[i];
  }
  return name;
}

// A guest of `ram` bytes; pmemsave writes `written` of them (all by default)
// and answers `saveAnswer`.
struct Guest {
  std::string Status = "running";
  std::uint64_t Ram = 0x10000;
  std::optional<std::uint64_t> Written;
  std::string SaveAnswer;
  bool SummaryKnown = true;
  std::string GoneAfter;                // the command after which the guest goes away
  std::optional<std::uint16_t> BiosKb;  // the BIOS word at 0040:0013 in the RAM

  std::optional<std::string> operator()(const std::string& command) const {
    if (!GoneAfter.empty() && command == GoneAfter) return std::nullopt;
    if (command == "info status") return "VM status: " + Status + "\r\n";
    if (command == "stop" || command == "cont") return "";
    if (command == "info memory_size_summary") {
      if (!SummaryKnown) return "unknown command: 'info memory_size_summary'\r\n";
      return "base memory: " + std::to_string(Ram) + "\r\nplugged memory: 0\r\n";
    }
    if (command == "info ramblock") {
      char line[200];
      std::snprintf(line, sizeof line, "  pc.ram    4 KiB  0x0000000000000000 0x%016llx 0x%016llx\r\n",
                    static_cast<unsigned long long>(Ram), static_cast<unsigned long long>(Ram));
      return "              Block Name    PSize              Offset               Used              Total\r\n" +
             std::string(line);
    }
    if (command.rfind("pmemsave 0 ", 0) == 0) {
      std::ofstream out(SaveTarget(command), std::ios::binary | std::ios::trunc);
      for (std::uint64_t i = 0; i < Written.value_or(Ram); ++i) {
        if (BiosKb && (i == 0x413 || i == 0x414)) {
          out.put(static_cast<char>(i == 0x413 ? *BiosKb & 0xFF : *BiosKb >> 8));
        } else {
          out.put(static_cast<char>(i * 7));
        }
      }
      return SaveAnswer;
    }
    return "unknown command: '" + command + "'\r\n";
  }
};

// Hidden names are listed too, so a leftover temporary file would show. The order is not fixed, so
// callers compare the count or a list of one name.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// The start of the expected command. It leaves the quote open because the name continues with a
// part the test cannot know.
std::string Save(std::uint64_t ram, const std::string& folder) {
  return "pmemsave 0 " + std::to_string(ram) + " \"" + folder;
}

TEST(QemuCapture, StopsSavesTheRamAndLetsARunningGuestRunOn) {
  // Just "running" itself counts as running. A guest that was already paused, in either form, must
  // stay paused, so no "cont" is sent to it and four commands are seen instead of five.
  for (const char* status : {"running", "paused", "paused (debug)"}) {
    TempFolder dir("qemu-capture");
    Guest guest;
    guest.Status = status;
    std::vector<std::string> commands;
    pilk::QemuCapture capture;
    {
      FakeMonitor monitor(dir.File("mon"), guest);
      capture = pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"));
      commands = monitor.Commands();
    }
    const bool running = std::string(status) == "running";
    EXPECT_EQ(capture.File, dir.File("guest.raw"));
    EXPECT_EQ(capture.RamBytes, guest.Ram);
    EXPECT_EQ(capture.WasRunning, running) << status;
    ASSERT_EQ(commands.size(), running ? 5u : 4u) << status;
    EXPECT_EQ(commands[0], "info status");
    EXPECT_EQ(commands[1], "stop");
    EXPECT_EQ(commands[2], "info memory_size_summary");
    // QEMU writes to a hidden temporary name in the folder of the wanted file, and the image has
    // its final name when the capture returns. A failed save therefore never leaves a partial
    // guest.raw.
    EXPECT_EQ(commands[3].rfind(Save(guest.Ram, dir.Path().string() + "/.guest.raw.pilk-"), 0), 0u) << commands[3];
    if (running) {
      EXPECT_EQ(commands[4], "cont");
    }
    EXPECT_EQ(fs::file_size(dir.File("guest.raw")), guest.Ram);
    std::ifstream in(dir.File("guest.raw"), std::ios::binary);
    in.seekg(0x1234);
    // 0x1234 * 7 is 0x7F6C, so the byte has to be 6C. This shows that the content came through
    // unshifted, not just the right number of bytes.
    EXPECT_EQ(static_cast<unsigned char>(in.get()), static_cast<unsigned char>(0x1234 * 7));
    EXPECT_EQ(FilesIn(dir.Path()).size(), 2u) << "only the socket and the image";
  }
}

TEST(QemuCapture, ARelativeNameIsTheCallersAndAnOddFolderNameReachesQemuIntact) {
  TempFolder dir("qemu-capture");
  // The quotes and the backslash would end or change the name in the monitor's command if they
  // were not escaped. SaveTarget undoes the escapes, so the image lands in this folder just when
  // the command was written correctly.
  const fs::path odd = dir.Path() / "a \"quoted\" \\ folder";
  fs::create_directory(odd);
  Guest guest;
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process. The relative name below is resolved against
  // it, while a real QEMU would use its own, so the capture has to pass on a full path. It is set
  // back after the capture for the tests that follow.
  fs::current_path(odd);
  {
    FakeMonitor monitor(dir.File("mon"), guest);
    pilk::CaptureQemuGuest(dir.File("mon"), "guest.raw");
  }
  fs::current_path(before);
  EXPECT_EQ(fs::file_size(odd / "guest.raw"), guest.Ram);
  EXPECT_EQ(FilesIn(odd).size(), 1u);
}

TEST(QemuCapture, TheRamSizeFromTheRamBlocksWhenTheSummaryIsUnknown) {
  TempFolder dir("qemu-capture");
  Guest guest;
  guest.SummaryKnown = false;
  guest.Ram = 0x30000;
  FakeMonitor monitor(dir.File("mon"), guest);
  // With the summary unknown, 0x30000 can come just from the Total column of the ramblock table.
  EXPECT_EQ(pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw")).RamBytes, 0x30000u);
  EXPECT_EQ(fs::file_size(dir.File("guest.raw")), 0x30000u);
}

TEST(QemuCapture, AnExistingFileIsRefusedBeforeTheGuestIsTouched) {
  TempFolder dir("qemu-capture");
  dir.Write("guest.raw", std::string("keep me"));
  FakeMonitor monitor(dir.File("mon"), Guest{});
  try {
    pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"));
    FAIL() << "no error";
  } catch (const pilk::HostError& e) {
    EXPECT_EQ(std::string(e.what()), dir.File("guest.raw") + ": already exists; PILK does not overwrite it");
  }
  // Not even "info status" was sent, so the check for the file comes before any talk with the
  // monitor.
  EXPECT_TRUE(monitor.Commands().empty());
  std::ifstream in(dir.File("guest.raw"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

// Each failure: the message, the commands the monitor saw, and no image nor
// temporary file left.
TEST(QemuCapture, FailuresLeaveNoFileAndARunningGuestRunning) {
  struct Case {
    const char* Name;
    Guest Machine;
    std::string Greeting;
    std::string Message;  // after "SOCKET: " or "FILE: "
    std::vector<std::string> Commands;
  };
  const std::string qemu = "QEMU 7.2.22 monitor - type 'help' for more information\r\n(qemu) ";
  Guest gone;
  gone.GoneAfter = "stop";
  Guest ioError;
  ioError.Written = 0x8000;
  ioError.SaveAnswer = "An IO error has occurred\r\n";
  Guest shortImage;
  shortImage.Written = 0x8000;
  Guest huge;
  huge.Ram = 0x100000000;
  Guest overByOne;
  overByOne.Ram = 0x80000001;
  const std::string coreInstead =
      "; PILK takes guests of up to 2048 MB this way: write an ELF core instead, with the monitor's command "
      "dump-guest-memory /absolute/path/guest.core, and search it with --machine";
  Guest stranger;
  const Case cases[] = {
      {"not a monitor",
       stranger,
       "SSH-2.0-OpenSSH_9.2\r\n",
       "mon: not a QEMU monitor: it said \"SSH-2.0-OpenSSH_9.2\"",
       {}},
      {"QMP", stranger, "{\"QMP\": {\"version\": {}}}\r\n", "mon: a QMP socket, not the human monitor", {}},
      {"gone",
       gone,
       qemu,
       "mon: the QEMU monitor closed the connection: the guest has gone away",
       {"info status", "stop"}},
      {"IO error",
       ioError,
       qemu,
       "guest.raw: QEMU could not save the memory: An IO error has occurred",
       {"info status", "stop", "info memory_size_summary", "pmemsave", "cont"}},
      {"short",
       shortImage,
       qemu,
       "guest.raw: QEMU wrote 32768 of the 65536 bytes of RAM (is the disk full?)",
       {"info status", "stop", "info memory_size_summary", "pmemsave", "cont"}},
      {"huge",
       huge,
       qemu,
       "mon: the guest has 4096 MB of RAM (4294967296 bytes)" + coreInstead,
       {"info status", "stop", "info memory_size_summary", "cont"}},
      {"a byte over",
       overByOne,
       qemu,
       "mon: the guest has 2049 MB of RAM (2147483649 bytes)" + coreInstead,
       {"info status", "stop", "info memory_size_summary", "cont"}},
  };
  for (const Case& c : cases) {
    TempFolder dir("qemu-capture");
    std::string message;
    std::vector<std::string> commands;
    {
      FakeMonitor monitor(dir.File("mon"), c.Machine, c.Greeting);
      try {
        pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"));
      } catch (const pilk::HostError& e) {
        message = e.what();
      }
      commands = monitor.Commands();
    }
    EXPECT_EQ(message.rfind(dir.Path().string() + "/" + c.Message, 0), 0u) << c.Name << ": " << message;
    ASSERT_EQ(commands.size(), c.Commands.size()) << c.Name;
    for (std::size_t i = 0; i < commands.size(); ++i)
      EXPECT_EQ(commands[i].substr(0, c.Commands[i].size()), c.Commands[i]) << c.Name;
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"mon"}) << c.Name;
  }
}

// Waits for ready() for up to 10 s; true when it came.
bool WaitFor(const std::function<bool()>& ready) {
  for (int waited = 0; waited < 10'000; waited += 10) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// The notes the capture gives while it waits.
class Notes {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& note) {
      std::lock_guard<std::mutex> lock(mutex_);
      notes_.push_back(note);
    };
  }
  std::vector<std::string> Given() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

struct sigaction Disposition(int signal) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now;
}

// Every signal that would end PILK, sent while QEMU saves: the capture says
// what it waits for, sends nothing before pmemsave's answer, lets a guest
// that ran run on and reads the answer to `cont` before it ends; a guest
// that was stopped stays stopped. No file is left and the signal's handling
// from before is back.
TEST(QemuCapture, ASignalWhileQemuSavesEndsTheCaptureOnceTheGuestIsAsItWas) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGRTMIN + 1}) {
    for (const bool running : {true, false}) {
      const std::string name = pilk::SignalName(signal) + (running ? ", running" : ", stopped");
      TempFolder dir("qemu-capture");
      const pthread_t capturing = ::pthread_self();
      Guest guest;
      guest.Status = running ? "running" : "paused";
      Notes notes;
      pilk::QemuCaptureOptions options;
      options.Note = notes.Sink();
      std::optional<pilk::QemuCaptureInterrupted> ended;
      std::vector<std::string> commands;
      std::vector<std::string> early;
      std::vector<std::string> unheard;
      {
        FakeMonitor monitor(dir.File("mon"), [&](const std::string& command) {
          if (command.rfind("pmemsave", 0) == 0) {
            ::pthread_kill(capturing, signal);
            EXPECT_TRUE(WaitFor([&notes] { return !notes.Given().empty(); })) << name << ": no note";
          }
          return guest(command);
        });
        try {
          pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"), options);
          ADD_FAILURE() << name << ": not ended";
        } catch (const pilk::QemuCaptureInterrupted& e) {
          ended = e;
        }
        commands = monitor.Commands();
        early = monitor.SentEarly();
        unheard = monitor.Unheard();
      }
      ASSERT_TRUE(ended) << name;
      EXPECT_EQ(ended->Signal, signal) << name;
      EXPECT_EQ(std::string(ended->what()), dir.File("guest.raw") + ": " + pilk::SignalName(signal) +
                                                " ended the capture; no image was written; " +
                                                (running ? "the guest runs on" : "the guest stays stopped, as it was"))
          << name;
      const std::string waiting = dir.File("mon") + ": " + pilk::SignalName(signal) +
                                  ": waiting for the QEMU monitor to answer `pmemsave`" +
                                  (running ? ", then `cont`, to let the guest run on (another signal ends the wait and "
                                             "leaves the guest stopped)"
                                           : " before the unfinished image is removed (another signal ends the wait)");
      EXPECT_EQ(notes.Given(), std::vector<std::string>{waiting}) << name;
      ASSERT_EQ(commands.size(), running ? 5u : 4u) << name;
      EXPECT_EQ(commands[3].rfind("pmemsave", 0), 0u) << name;
      if (running) {
        EXPECT_EQ(commands[4], "cont") << name;
      }
      EXPECT_TRUE(early.empty()) << name << ": sent during " << early.front();
      EXPECT_TRUE(unheard.empty()) << name << ": gone before the answer to " << unheard.front();
      EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"mon"}) << name;
      EXPECT_EQ(Disposition(signal).sa_handler, SIG_DFL) << name;
    }
  }
}

// A second signal ends the wait at once: the guest is left stopped, and the
// message says how to let it run on.
TEST(QemuCapture, ASecondSignalEndsTheWaitAndSaysTheGuestIsLeftStopped) {
  TempFolder dir("qemu-capture");
  const pthread_t capturing = ::pthread_self();
  Guest guest;
  Notes notes;
  pilk::QemuCaptureOptions options;
  options.Note = notes.Sink();
  std::string message;
  int signal = 0;
  std::vector<std::string> commands;
  {
    FakeMonitor* self = nullptr;
    FakeMonitor monitor(dir.File("mon"), [&](const std::string& command) {
      const std::optional<std::string> answer = guest(command);
      if (command.rfind("pmemsave", 0) == 0) {  // the file written, the answer not yet given
        ::pthread_kill(capturing, SIGTERM);
        EXPECT_TRUE(WaitFor([&notes] { return !notes.Given().empty(); }));
        ::pthread_kill(capturing, SIGINT);
        EXPECT_TRUE(self->ClientCloses(10'000));
      }
      return answer;
    });
    self = &monitor;
    try {
      pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"), options);
    } catch (const pilk::QemuCaptureInterrupted& e) {
      message = e.what();
      signal = e.Signal;
    }
    commands = monitor.Commands();
  }
  EXPECT_EQ(signal, SIGTERM);
  EXPECT_EQ(message, dir.File("guest.raw") +
                         ": SIGTERM ended the capture; no image was written; the guest is left stopped: `cont` in its "
                         "monitor lets it run on");
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands.back().rfind("pmemsave", 0), 0u);
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"mon"});
}

// A signal before `stop` ends the capture without touching the guest.
TEST(QemuCapture, ASignalBeforeTheGuestIsStoppedLeavesItUntouched) {
  TempFolder dir("qemu-capture");
  const pthread_t capturing = ::pthread_self();
  Guest guest;
  Notes notes;
  pilk::QemuCaptureOptions options;
  options.Note = notes.Sink();
  std::string message;
  std::vector<std::string> commands;
  {
    FakeMonitor monitor(dir.File("mon"), [&](const std::string& command) {
      if (command == "info status") ::pthread_kill(capturing, SIGHUP);
      return guest(command);
    });
    try {
      pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"), options);
    } catch (const pilk::QemuCaptureInterrupted& e) {
      message = e.what();
    }
    commands = monitor.Commands();
  }
  EXPECT_EQ(message,
            dir.File("guest.raw") + ": SIGHUP ended the capture; no image was written; the guest was not touched");
  EXPECT_EQ(commands, std::vector<std::string>{"info status"});
  EXPECT_TRUE(notes.Given().empty());
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"mon"});
}

// A signal that was ignored before the capture (nohup, trap '' INT) stays
// ignored: the capture goes on.
TEST(QemuCapture, ASignalIgnoredBeforeStaysIgnored) {
  for (const int signal : {SIGINT, SIGHUP, SIGUSR1}) {
    const std::string name = pilk::SignalName(signal);
    TempFolder dir("qemu-capture");
    const pthread_t capturing = ::pthread_self();
    std::signal(signal, SIG_IGN);
    Guest guest;
    std::vector<std::string> commands;
    {
      FakeMonitor monitor(dir.File("mon"), [&](const std::string& command) {
        if (command.rfind("pmemsave", 0) == 0) ::pthread_kill(capturing, signal);
        return guest(command);
      });
      try {
        pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"));
      } catch (const pilk::HostError& e) {
        ADD_FAILURE() << name << ": " << e.what();
      }
      commands = monitor.Commands();
    }
    EXPECT_EQ(Disposition(signal).sa_handler, SIG_IGN) << name;
    std::signal(signal, SIG_DFL);
    EXPECT_EQ(commands.size(), 5u) << name;
    EXPECT_EQ(fs::file_size(dir.File("guest.raw")), guest.Ram) << name;
  }
}

// An answer that does not come in time: the capture sends `cont` behind it
// (QEMU runs its commands in turn) and says that the guest may be left
// stopped; a late answer is not taken for the answer to `cont`.
TEST(QemuCapture, AnAnswerTooLateIsNotTakenForTheNextOne) {
  TempFolder dir("qemu-capture");
  Guest guest;
  pilk::QemuCaptureOptions options;
  options.AnswerMs = 200;
  std::string message;
  std::vector<std::string> commands;
  {
    FakeMonitor* self = nullptr;
    FakeMonitor monitor(dir.File("mon"), [&](const std::string& command) {
      if (command == "info memory_size_summary") {
        EXPECT_TRUE(self->ClientSends(10'000));
      }
      return guest(command);
    });
    self = &monitor;
    try {
      pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"), options);
    } catch (const pilk::HostError& e) {
      message = e.what();
    }
    WaitFor([&monitor] { return monitor.Commands().size() >= 4; });
    commands = monitor.Commands();
  }
  EXPECT_EQ(message, dir.File("mon") +
                         ": the QEMU monitor did not answer in 200 ms; the guest may be left stopped: `info status` in "
                         "its monitor tells, `cont` lets it run on");
  EXPECT_EQ(commands, (std::vector<std::string>{"info status", "stop", "info memory_size_summary", "cont"}));
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"mon"});
}

// A monitor that another client holds takes no other: a connection waits
// in its queue without a greeting, and once the queue is full connect()
// waits. Either way the capture ends in its time limit and says why.
TEST(QemuCapture, AMonitorThatAnotherClientHoldsIsNamedInTime) {
  struct Case {
    const char* Name;
    int Waiting;  // connections already in the queue
    std::string Message;
  };
  const std::string held =
      "another client holds the QEMU monitor, which serves one at a time: close that connection and try again";
  for (const Case& c : {Case{"no greeting", 0, "no greeting in 300 ms: " + held + " (or this is no QEMU monitor)"},
                        Case{"queue full", 1, held}}) {
    TempFolder dir("qemu-capture");
    const int listener = Listen(dir.File("mon"), 0);  // one connection waits, and no more
    ASSERT_GE(listener, 0);
    sockaddr_un address = UnixAddress(dir.File("mon"));
    std::vector<int> waiting;
    for (int i = 0; i < c.Waiting; ++i) {
      waiting.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
      ASSERT_EQ(::connect(waiting.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    pilk::QemuCaptureOptions options;
    options.ConnectMs = 300;
    std::string message;
    try {
      pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"), options);
    } catch (const pilk::HostError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, dir.File("mon") + ": " + c.Message) << c.Name;
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"mon"}) << c.Name;
    for (int fd : waiting) ::close(fd);
    ::close(listener);
  }
}

// A socket whose server closes the connection in the greeting: with no
// byte sent it is no monitor, with part of a greeting one that went away.
TEST(QemuCapture, AConnectionClosedInTheGreetingIsNamed) {
  struct Case {
    const char* Name;
    std::string Sent;
    std::string Message;
  };
  for (const Case& c : {Case{"nothing", "", "not a QEMU monitor: it closed the connection without a word"},
                        Case{"part of a greeting", "QEMU 7.2.22 monitor",
                             "the QEMU monitor closed the connection: the guest has gone away"}}) {
    TempFolder dir("qemu-capture");
    const int listener = Listen(dir.File("mon"), 1);
    ASSERT_GE(listener, 0);
    std::thread server([&] {
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) return;
      (void)::send(client, c.Sent.data(), c.Sent.size(), MSG_NOSIGNAL);
      ::close(client);
    });
    std::string message;
    try {
      pilk::CaptureQemuGuest(dir.File("mon"), dir.File("guest.raw"));
    } catch (const pilk::HostError& e) {
      message = e.what();
    }
    server.join();
    EXPECT_EQ(message, dir.File("mon") + ": " + c.Message) << c.Name;
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"mon"}) << c.Name;
    ::close(listener);
  }
}

// The image's folder moved and a symbolic link put in its place while the
// memory is taken: what QEMU writes by name lands behind the link. Before
// pmemsave, the capture fails and removes that file; after it, the image is
// whole and goes to its name in the folder as it was opened, with its mode.
TEST(QemuCapture, TheFolderReplacedByALinkDoesNotSendTheImageElsewhere) {
  for (const bool beforeSave : {true, false}) {
    const std::string name = beforeSave ? "before pmemsave" : "after pmemsave";
    TempFolder dir("qemu-capture");
    const fs::path folder = dir.Path() / "images";
    const fs::path moved = dir.Path() / "images.old";
    const fs::path elsewhere = dir.Path() / "elsewhere";
    fs::create_directory(folder);
    fs::create_directory(elsewhere);
    const auto replace = [&] {
      fs::rename(folder, moved);
      fs::create_directory_symlink(elsewhere, folder);
    };
    Guest guest;
    std::string message;
    std::vector<std::string> commands;
    {
      FakeMonitor monitor(dir.File("mon"), [&](const std::string& command) {
        if (command.rfind("pmemsave", 0) == 0 && beforeSave) replace();
        if (command == "cont" && !beforeSave) replace();
        return guest(command);
      });
      try {
        pilk::CaptureQemuGuest(dir.File("mon"), (folder / "guest.raw").string());
      } catch (const pilk::HostError& e) {
        message = e.what();
      }
      commands = monitor.Commands();
    }
    EXPECT_TRUE(FilesIn(elsewhere).empty()) << name;
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "cont") << name;
    if (beforeSave) {
      EXPECT_EQ(message, (folder / "guest.raw").string() + ": the folder " + folder.string() +
                             " was moved or replaced while QEMU wrote the memory, so the image went elsewhere; take it "
                             "again")
          << name;
      EXPECT_TRUE(FilesIn(moved).empty()) << name;
    } else {
      EXPECT_EQ(message, "") << name;
      EXPECT_EQ(FilesIn(moved), std::vector<std::string>{"guest.raw"}) << name;
      EXPECT_EQ(fs::file_size(moved / "guest.raw"), guest.Ram) << name;
      EXPECT_EQ(fs::status(moved / "guest.raw").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << name;
    }
  }
}

// --- As a user runs it ----------------------------------------------------------

// pilk --capture-qemu SOCKET FILE started in folder, every signal at its
// default, standard output to out (a name in folder or a path) and standard
// error to folder/err.txt.
pid_t StartCapture(const fs::path& folder, const std::string& socket, const std::string& file,
                   const std::string& out = "out.txt") {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> args = {PILK_BINARY, "--capture-qemu", socket, file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, PILK_BINARY, &files, &attributes, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// The exit code, or minus the signal that killed it.
int EndOf(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A signal during the capture ends pilk with 128 + its number, as it ends
// other runs, once the guest runs on and the temporary file is gone; what
// pilk waited for and how it left the guest are on standard error.
TEST(QemuCapture, ASignalEndsTheRunWithItsOwnExitCode) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) {
    const std::string name = pilk::SignalName(signal);
    TempFolder dir("qemu-capture");
    fs::create_directory(dir.Path() / "caller");
    Guest guest;
    std::atomic<pid_t> pid{-1};
    std::vector<std::string> commands;
    int code = -1;
    {
      FakeMonitor monitor(dir.File("mon"), [&](const std::string& command) {
        if (command.rfind("pmemsave", 0) == 0) {
          // pilk may get here before posix_spawn has told its number.
          if (!WaitFor([&pid] { return pid > 0; })) return std::optional<std::string>();
          ::kill(pid, signal);
          EXPECT_TRUE(WaitFor([&] { return dir.Read("caller/err.txt").find("waiting for") != std::string::npos; }))
              << name << ": " << dir.Read("caller/err.txt");
        }
        return guest(command);
      });
      pid = StartCapture(dir.Path() / "caller", dir.File("mon"), "guest.raw");
      code = EndOf(pid);
      commands = monitor.Commands();
    }
    EXPECT_EQ(code, 128 + signal) << name;
    EXPECT_EQ(dir.Read("caller/err.txt"),
              "pilk: " + dir.File("mon") + ": " + name +
                  ": waiting for the QEMU monitor to answer `pmemsave`, then `cont`, to let the guest run on (another "
                  "signal ends the wait and leaves the guest stopped)\n"
                  "pilk: guest.raw: " +
                  name + " ended the capture; no image was written; the guest runs on\n")
        << name;
    EXPECT_EQ(dir.Read("caller/out.txt"), "") << name;
    ASSERT_FALSE(commands.empty()) << name;
    EXPECT_EQ(commands.back(), "cont") << name;
    EXPECT_EQ(FilesIn(dir.Path() / "caller"), (std::vector<std::string>{"err.txt", "out.txt"})) << name;
  }
}

// A capture that succeeded is kept when its description fails: an image
// --describe refuses (a guest started with -S has a BIOS word of 0), or
// standard output that cannot be written. The message says both.
TEST(QemuCapture, AnImageThatCannotBeDescribedIsKeptAndSaidToBe) {
  struct Case {
    const char* Name;
    std::uint16_t BiosKb;
    std::string Out;
    std::string Why;  // after "its description failed: "
  };
  for (const Case& c :
       {Case{"BIOS word 0", 0, "out.txt",
             "/guest.raw: the image's BIOS word at 0040:0013 holds 0 KB, no conventional memory size (1 to 1023 KB); "
             "give bios_memory_kb in a snapshot"},
        Case{"standard output full", 640, "/dev/full", "standard output: cannot write: No space left on device"}}) {
    TempFolder dir("qemu-capture");
    fs::create_directory(dir.Path() / "caller");
    Guest guest;
    guest.BiosKb = c.BiosKb;
    int code = -1;
    {
      FakeMonitor monitor(dir.File("mon"), guest);
      code = EndOf(StartCapture(dir.Path() / "caller", dir.File("mon"), "guest.raw", c.Out));
    }
    EXPECT_EQ(code, 2) << c.Name;
    const std::string why = c.Why[0] == '/' ? (dir.Path() / "caller").string() + c.Why : c.Why;
    EXPECT_EQ(dir.Read("caller/err.txt"),
              "pilk: guest.raw: the capture succeeded and the image is kept (64 KB of RAM "
              "taken from the QEMU guest at " +
                  dir.File("mon") + "; the guest runs on), but its description failed: " + why + "\n")
        << c.Name;
    EXPECT_EQ(fs::file_size(dir.Path() / "caller" / "guest.raw"), guest.Ram) << c.Name;
  }
}

TEST(QemuCapture, TheOptionTakesTheSocketAndTheFile) {
  // Adds the program's name in front, as the parser expects it in the first place.
  const auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "pilk");
    return pilk::ParseHostCommandLine(static_cast<int>(args.size()), args.data());
  };
  // The file name starts with "-" and is still taken as the second value, not as an option.
  const pilk::HostOptions both = parse({"--capture-qemu", "/tmp/mon", "-guest.raw"});
  EXPECT_EQ(both.CaptureSocket, "/tmp/mon");
  EXPECT_EQ(both.CaptureFile, "-guest.raw");
  try {
    parse({"--capture-qemu", "/tmp/mon", "guest.raw", "word"});
    ADD_FAILURE() << "a word taken";
  } catch (const pilk::HostError& e) {
    EXPECT_EQ(std::string(e.what()),
              "--capture-qemu searches nothing, so it takes no words: \"word\" (to search, leave out --capture-qemu)");
  }
  // With "=" just the socket is joined to the option; the file is still the next argument.
  const pilk::HostOptions joined = parse({"--capture-qemu=/tmp/mon", "guest.raw"});
  EXPECT_EQ(joined.CaptureSocket, "/tmp/mon");
  EXPECT_EQ(joined.CaptureFile, "guest.raw");
  EXPECT_FALSE(parse({"--describe"}).CaptureFile);
  // One value or none gives the same message, and the form with "=" counts as one value.
  for (const std::vector<const char*>& incomplete :
       {std::vector<const char*>{"--capture-qemu"}, {"--capture-qemu", "/tmp/mon"}, {"--capture-qemu=/tmp/mon"}}) {
    try {
      parse(incomplete);
      ADD_FAILURE() << incomplete.size() << " arguments taken";
    } catch (const pilk::HostError& e) {
      EXPECT_EQ(std::string(e.what()), "--capture-qemu needs two values: SOCKET FILE");
    }
  }
}

TEST(QemuCapture, ASocketNobodyListensOnIsNamed) {
  TempFolder dir("qemu-capture");
  try {
    pilk::CaptureQemuGuest(dir.File("nothing"), dir.File("guest.raw"));
    FAIL() << "no error";
  } catch (const pilk::HostError& e) {
    // The reason from the system follows the colon and is left out of the comparison.
    EXPECT_EQ(std::string(e.what()).rfind(dir.File("nothing") + ": cannot connect to the QEMU monitor: ", 0), 0u)
        << e.what();
  }
  EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

}  // namespace
