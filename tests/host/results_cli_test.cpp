// The results a user gets from the pilk binary: the listing of hits with
// grep's exit status, PIL.K read back and its text written out, and the
// screen as a PNG picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host/readable_text.h"
#include "host/recovery_records.h"
#include "machines/demo/demo_machine.h"
#include "support/pilk_binary.h"
#include "support/recovery_records.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using pilk_test::Outcome;

class ResultsCli : public ::testing::Test {
 protected:
  // Runs pilk on the demo machine in the test's folder, standard input and
  // output no terminal.
  Outcome Pilk(const std::string& args) { return pilk_test::RunPilkShell(dir_, args); }
  std::string Read(const std::string& name) { return folder_.Read(name); }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Runs pilk in the test's folder with standard output a terminal: a
  // pseudo-terminal in raw mode, so that its bytes come back as written.
  Outcome PilkOnTerminal(const std::vector<std::string>& args) {
    Outcome outcome;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return outcome;
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    std::vector<std::string> argv{PILK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string err = folder_.File("stderr.txt");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(master);
      const int in = ::open("/dev/null", O_RDONLY);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || errFd < 0 || ::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::dup2(in, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      ::dup2(errFd, STDERR_FILENO);
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(slave);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO: the child has closed the terminal
      outcome.Out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.Exited = WIFEXITED(status);
    outcome.Code = outcome.Exited ? WEXITSTATUS(status) : -1;
    outcome.Err = Read("stderr.txt");
    return outcome;
  }
  pilk_test::TempFolder folder_{"results"};
  const fs::path& dir_ = folder_.Path();
};

TEST_F(ResultsCli, TheListingIsJsonLinesWithGrepsExitStatus) {
  Outcome found = Pilk("--list-hits gooseberry bushes");
  EXPECT_EQ(found.Code, 0) << found.Err;
  EXPECT_EQ(found.Err, pilk_test::kDemoNote) << "said before the first line";
  std::vector<std::string> lines = Lines(found.Out);
  ASSERT_EQ(lines.size(), 2u) << found.Out;
  nlohmann::json history = nlohmann::json::parse(lines[0]);
  nlohmann::json letter = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(history["region"], "low");
  EXPECT_EQ(letter["region"], "low");
  EXPECT_EQ(letter["address"], "0006230E");
  EXPECT_EQ(letter["segment"], "53C6");
  EXPECT_EQ(letter["offset"], "E6AE");
  EXPECT_FALSE(fs::exists(dir_ / "PIL.K")) << "the listing saves nothing";
  // The length a y at the letter saves is the record the dialogue writes.
  Outcome saved = Pilk("--keys ny gooseberry bushes");
  EXPECT_EQ(saved.Code, 0);
  EXPECT_EQ(fs::file_size(dir_ / "PIL.K"), letter["record_length"].get<std::uint64_t>());

  Outcome absent = Pilk("--list-hits nothing like this is anywhere");
  EXPECT_EQ(absent.Code, 1);
  EXPECT_EQ(absent.Out, "");
  EXPECT_EQ(absent.Err, pilk_test::kDemoNote);

  Outcome text = Pilk("--list-hits --format text gooseberry bushes");
  EXPECT_EQ(text.Code, 0);
  lines = Lines(text.Out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("low 0006230E 53C6:E6AE  scores ", 0), 0u) << lines[1];
}

TEST_F(ResultsCli, AReaderThatGoesAwayEndsTheListingQuietlyAFullDiskDoesNot) {
  // The reader has left before the first line is written.
  std::string cmd = "cd '" + dir_.string() +
                    "' && bash -c \"'" PILK_BINARY
                    "' --list-hits the old mill 2>err.txt | true; exit \\${PIPESTATUS[0]}\"";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read("err.txt"), pilk_test::kDemoNote);
  cmd = "cd '" + dir_.string() + "' && '" PILK_BINARY "' --list-hits the old mill >/dev/full 2>err.txt";
  status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(Read("err.txt").find("pilk: cannot write the listing to standard output: "), std::string::npos)
      << Read("err.txt");
}

TEST_F(ResultsCli, ListingErrorsExitTwo) {
  struct Case {
    const char* Args;
    const char* Says;
  };
  const Case cases[] = {
      {"--list-hits", "needs the phrase as words"},
      {"--list-hits ' ' '  '", "needs the phrase as words"},  // blanks: the command line splits them away
      {"--list-hits --keys n roses", "leave out --keys"},
      {"--list-hits --format xml roses", "--format xml: give json or text"},
      {"--format json roses", "--format goes with --list-hits"},
      {"--list-hits --machine absent.img roses", "absent.img"},
  };
  for (const Case& c : cases) {
    Outcome r = Pilk(c.Args);
    EXPECT_EQ(r.Code, 2) << c.Args;
    EXPECT_EQ(r.Out, "") << c.Args;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Args << ": " << r.Err;
  }
}

TEST_F(ResultsCli, RecordsAreListedAndTheirTextWrittenOut) {
  ASSERT_EQ(Pilk("--keys yyy the old mill").Code, 0);
  Outcome listing = Pilk("--records PIL.K");
  EXPECT_EQ(listing.Code, 0) << listing.Err;
  std::vector<std::string> lines = Lines(listing.Out);
  ASSERT_EQ(lines.size(), 5u) << listing.Out;
  EXPECT_EQ(lines[0].rfind("PIL.K: 3 records in ", 0), 0u);
  EXPECT_NE(lines[2].find(" low "), std::string::npos);
  EXPECT_NE(lines[3].find(" xms "), std::string::npos);
  EXPECT_NE(lines[4].find(" ems "), std::string::npos);

  // The text of the XMS record: the mail, with line feeds for line ends.
  Outcome mail = Pilk("--record-text 2 --output mail.txt");
  EXPECT_EQ(mail.Code, 0) << mail.Err;
  EXPECT_EQ(mail.Out, "");
  std::string want;
  for (char c : pilk::demo::MailText()) {
    if (c != '\r') want += c;
  }
  EXPECT_NE(Read("mail.txt").find(want), std::string::npos) << Read("mail.txt");
  EXPECT_EQ(Read("mail.txt").find('\r'), std::string::npos);
  Outcome toStdout = Pilk("--records PIL.K --record-text 2");
  EXPECT_EQ(toStdout.Out, Read("mail.txt"));

  struct Case {
    const char* Args;
    const char* Says;
  };
  const Case cases[] = {
      {"--record-text 4", "PIL.K: has no record 4 (it holds 3 records)"},
      {"--record-text 0", "PIL.K: has no record 0"},
      {"--record-text two", "give the record's number"},
      {"--record-text 1 --output PIL.K", "is the recovery file"},
      {"--records absent.k", "absent.k: cannot read the recovery file"},
      {"--records .", ".: cannot read the recovery file: it is not a regular file"},
      {"--output x.txt", "--output goes with --record-text"},
      {"--encoding cp437", "--encoding goes with --record-text"},
      {"--records PIL.K --encoding utf8", "--encoding goes with --record-text"},
      {"--record-text 1 --encoding latin1", "--encoding latin1: give utf8 or cp437"},
      {"--record-text 1 --encoding UTF-8", "give utf8 or cp437"},
      {"--list-hits --records PIL.K roses", "give one of them"},
  };
  for (const Case& c : cases) {
    Outcome r = Pilk(c.Args);
    EXPECT_EQ(r.Code, 2) << c.Args;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Args << ": " << r.Err;
  }
}

// Files read piece by piece, with holes that are never read (a sparse file,
// as truncate leaves one) or with more records than the listing holds while
// it reads: the listing and every text are those of the file's bytes.
TEST_F(ResultsCli, ListingAndTextsAreThoseOfTheBytesWithHolesOrManyRecords) {
  using pilk_test::EmsHeader;
  using pilk_test::RamHeader;
  using pilk_test::XmsHeader;
  struct Piece {
    std::uint64_t At;
    std::string Bytes;
  };
  auto sparse = [&](const std::string& name, const std::vector<Piece>& pieces, std::uint64_t length) {
    const int fd = ::open(folder_.File(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (const Piece& p : pieces) {
      ASSERT_EQ(::pwrite(fd, p.Bytes.data(), p.Bytes.size(), static_cast<off_t>(p.At)),
                static_cast<ssize_t>(p.Bytes.size()));
    }
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
    ::close(fd);
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  sparse("holes.K",
         {{0, RamHeader("53C6:E3AB") + "Dear Ann,\r\n"},
          {kMiB - 30, "the end of it" + XmsHeader("2A50", "020940B") + "To: Tom"},
          {3 * kMiB, EmsHeader("04", "001", "3DB3") + "THINGS TO DO"}},
         4 * kMiB);
  sparse("cut.K", {{2 * kMiB, RamHeader("0010:8EFB") + "text"}, {5 * kMiB, RamHeader("0010:8EFB").substr(0, 40)}},
         5 * kMiB + 40);
  std::string many;
  for (int i = 0; i < 20000; ++i) many += RamHeader("0010:8EFB") + std::string(i % 40, '\0') + "text";
  folder_.Write("many.K", many);

  for (const char* name : {"holes.K", "cut.K", "many.K"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Read(name);
    const auto span = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const pilk::RecoveryFileContents contents = pilk::ParseRecoveryFile(span);
    Outcome listing = Pilk(std::string("--records ") + name);
    EXPECT_EQ(listing.Code, 0) << listing.Err;
    EXPECT_TRUE(listing.Out == pilk::FormatRecordListing(contents, name)) << listing.Out.substr(0, 2000);
    for (std::size_t i = 0; i < contents.Records.size(); i += i < 3 ? 1 : 9999) {
      const pilk::RecoveryRecord& r = contents.Records[i];
      const std::string command = std::string("--records ") + name + " --record-text " + std::to_string(i + 1);
      const auto textBytes = span.subspan(r.TextOffset, r.TextLength);
      Outcome text = Pilk(command);
      EXPECT_EQ(text.Code, 0) << text.Err;
      EXPECT_EQ(text.Out, pilk::ReadableText(textBytes, pilk::TextEncoding::Utf8)) << "record " << i + 1;
      Outcome bytesAsSaved = Pilk(command + " --encoding cp437");
      EXPECT_EQ(bytesAsSaved.Code, 0) << bytesAsSaved.Err;
      EXPECT_EQ(bytesAsSaved.Out, pilk::ReadableText(textBytes, pilk::TextEncoding::Cp437)) << "record " << i + 1;
    }
  }
}

// A record holds any bytes memory held, a file any name: on a terminal
// none of them may drive it (set its title, its clipboard, move the
// cursor). The UTF-8 form holds no control byte but line feed and tab, and
// shows as it is. The bytes as saved (--encoding cp437) show there as PILK's
// messages show bytes (\xNN for each control byte but line feed and tab,
// and each byte that is no UTF-8); through a pipe or into a file they are
// the readable text unchanged. A file's name is always shown printable.
TEST_F(ResultsCli, OnATerminalNoByteOfARecordOrANameDrivesIt) {
  const std::string text =
      "Title\x1B]0;pwned\x07 clip\x1B]52;c;cHduZWQ=\x07\tkept\r\nline \xC2\x9B"
      "2J caf\xC3\xA9 \x81\xE2\x82 \x7F end\x1B[2J";
  const auto span = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::string evil = pilk_test::RamHeader("0010:8EFB") + text;
  folder_.Write("evil.K", evil);
  Outcome utf8 = PilkOnTerminal({"--records", "evil.K", "--record-text", "1"});
  ASSERT_TRUE(utf8.Exited) << utf8.Err;
  EXPECT_EQ(utf8.Code, 0) << utf8.Err;
  // The control bytes break the text; what is left of it at the ends is too
  // short to read as text.
  EXPECT_EQ(utf8.Out, "]0;pwned clip]52;c;cHduZWQ=\tkept\nline \n");
  EXPECT_EQ(utf8.Out, pilk::ReadableText(span, pilk::TextEncoding::Utf8));
  const std::string shown =
      "Title\\x1B]0;pwned\\x07 clip\\x1B]52;c;cHduZWQ=\\x07\tkept\nline \\xC2\\x9B"
      "2J caf\xC3\xA9 \\x81\\xE2\\x82 \\x7F end\\x1B[2J\n";
  Outcome terminal = PilkOnTerminal({"--records", "evil.K", "--record-text", "1", "--encoding", "cp437"});
  ASSERT_TRUE(terminal.Exited) << terminal.Err;
  EXPECT_EQ(terminal.Code, 0) << terminal.Err;
  EXPECT_EQ(terminal.Out, shown);
  // Piped, and into a file: the readable text, byte for byte.
  const std::string readable = pilk::ReadableText(span, pilk::TextEncoding::Cp437);
  EXPECT_EQ(Pilk("--records evil.K --record-text 1 --encoding cp437").Out, readable);
  EXPECT_EQ(
      PilkOnTerminal({"--records", "evil.K", "--record-text", "1", "--encoding", "cp437", "--output", "evil.txt"}).Out,
      "");
  EXPECT_EQ(Read("evil.txt"), readable);

  // A long text of UTF-8 is shown whole, though it is read and written in
  // pieces that cut its characters: bytes saved as UTF-8, and the UTF-8 of
  // code page 437 letters.
  std::string accents = "x", cp437 = "x", glyphs = "x";
  for (int i = 0; i < 1500000; ++i) {
    accents += "\xC3\xA9";
    cp437 += i % 2 == 0 ? "\x82" : "\x8A";  // never 16 of one byte: that would be fill
    glyphs += i % 2 == 0 ? "é" : "è";
  }
  folder_.Write("long.K", pilk_test::RamHeader("0010:8EFB") + accents);
  Outcome longText = PilkOnTerminal({"--records", "long.K", "--record-text", "1", "--encoding", "cp437"});
  EXPECT_EQ(longText.Code, 0) << longText.Err;
  EXPECT_TRUE(longText.Out == accents + "\n") << longText.Out.size() << " bytes";
  folder_.Write("letters.K", pilk_test::RamHeader("0010:8EFB") + cp437);
  Outcome letters = PilkOnTerminal({"--records", "letters.K", "--record-text", "1"});
  EXPECT_EQ(letters.Code, 0) << letters.Err;
  EXPECT_TRUE(letters.Out == glyphs + "\n") << letters.Out.size() << " bytes";

  // A name that holds a title's control sequence.
  const std::string name = "\x1B]0;pwned\x07.K";
  fs::copy_file(dir_ / "evil.K", dir_ / name);
  const std::string head = "\\x1B]0;pwned\\x07.K: 1 record in " + std::to_string(evil.size()) + " bytes\n";
  Outcome listed = PilkOnTerminal({"--records", name});
  EXPECT_EQ(listed.Code, 0) << listed.Err;
  EXPECT_EQ(listed.Out.substr(0, head.size()), head);
  EXPECT_EQ(listed.Out.find('\x1B'), std::string::npos) << listed.Out;
  EXPECT_EQ(pilk_test::RunPilk(dir_, {"--records", name}).Out.substr(0, head.size()), head);
}

// --output writes a new file only: never PIL.K (the file a search appends
// to, whatever the name that leads to it, there or not yet), never the
// file being read, never a file that is there already.
TEST_F(ResultsCli, TheTextGoesToANewFileNeverToPilKOrAnExistingFile) {
  ASSERT_EQ(Pilk("--keys yyy the old mill").Code, 0);
  const std::string records = Read("PIL.K");
  fs::copy_file(dir_ / "PIL.K", dir_ / "copy.K");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("PIL.K", dir_ / "link.K");
  fs::create_hard_link(dir_ / "PIL.K", dir_ / "hard.K");
  folder_.Write("notes.txt", "my notes\n");
  struct Case {
    const char* Output;
    const char* Says;
  };
  const Case cases[] = {
      {"PIL.K", "pilk: PIL.K: is the recovery file PIL.K; write the text to another file"},
      {"./sub/../PIL.K", "is the recovery file PIL.K"},
      {"link.K", "pilk: link.K: is the recovery file PIL.K"},
      {"hard.K", "pilk: hard.K: is the recovery file PIL.K"},
      {"copy.K", "pilk: copy.K: is the recovery file; write the text to another file"},
      {"notes.txt", "pilk: notes.txt: already exists; PILK does not overwrite it"},
  };
  for (const Case& c : cases) {
    Outcome r = Pilk(std::string("--records copy.K --record-text 2 --output ") + c.Output);
    EXPECT_EQ(r.Code, 2) << c.Output;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Output << ": " << r.Err;
    EXPECT_TRUE(Read("PIL.K") == records) << c.Output << ": PIL.K changed";
    EXPECT_TRUE(Read("copy.K") == records) << c.Output << ": copy.K changed";
    EXPECT_EQ(Read("notes.txt"), "my notes\n") << c.Output;
  }
  // With no PIL.K yet, its name is still the one a search will append to,
  // and a link to it too: neither is made.
  fs::remove(dir_ / "PIL.K");
  fs::remove(dir_ / "hard.K");
  fs::create_symlink("PIL.K", dir_ / "sub" / "ahead.K");
  fs::create_symlink("../PIL.K", dir_ / "sub" / "up.K");
  for (const char* output : {"PIL.K", "link.K", "sub/up.K"}) {
    Outcome r = Pilk(std::string("--records copy.K --record-text 2 --output ") + output);
    EXPECT_EQ(r.Code, 2) << output;
    EXPECT_NE(r.Err.find(": is the recovery file PIL.K"), std::string::npos) << output << ": " << r.Err;
    EXPECT_FALSE(fs::exists(dir_ / "PIL.K")) << output;
  }
  // A link elsewhere that leads nowhere yet is a name taken: not followed.
  Outcome ahead = Pilk("--records copy.K --record-text 2 --output sub/ahead.K");
  EXPECT_EQ(ahead.Code, 2);
  EXPECT_NE(ahead.Err.find("sub/ahead.K: already exists"), std::string::npos) << ahead.Err;
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "PIL.K"));
  // A new name is written.
  Outcome fresh = Pilk("--records copy.K --record-text 2 --output sub/mail.txt");
  EXPECT_EQ(fresh.Code, 0) << fresh.Err;
  EXPECT_EQ(Read("sub/mail.txt"), Pilk("--records copy.K --record-text 2").Out);
}

// A text that cannot be written whole (a file size limit, a full disk) is
// a host error with the reason, and leaves no part of itself behind, so
// that the same command can be given again once there is room.
TEST_F(ResultsCli, ATextThatCannotBeWrittenLeavesNoFile) {
  ASSERT_EQ(Pilk("--keys yyy the old mill").Code, 0);
  const std::string cmd = "cd '" + dir_.string() +
                          "' && ulimit -f 1 && '" PILK_BINARY
                          "' --record-text 1 --output letter.txt </dev/null >out.txt 2>err.txt";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Read("err.txt"), "pilk: letter.txt: cannot write the text: File too large\n");
  EXPECT_FALSE(fs::exists(dir_ / "letter.txt"));
  Outcome again = Pilk("--record-text 1 --output letter.txt");
  EXPECT_EQ(again.Code, 0) << again.Err;
  EXPECT_GT(fs::file_size(dir_ / "letter.txt"), 1024u);
}

// A write to standard output that fails is a host error for the results
// commands as for the others: closed (>&-) or full, each exits 2 and says
// so, and none ends 0 having written nothing.
TEST_F(ResultsCli, AFailedWriteToStandardOutputIsAHostError) {
  ASSERT_EQ(Pilk("--keys yyy the old mill").Code, 0);
  folder_.Write("empty.K", pilk_test::RamHeader("0010:0000") + std::string(100, '\0'));
  struct Case {
    const char* Args;
    const char* Output;
    const char* Says;
  };
  const Case cases[] = {
      {"--records PIL.K", ">&-", "pilk: standard output: cannot write: "},
      {"--records PIL.K", ">/dev/full", "pilk: standard output: cannot write: "},
      {"--record-text 2", ">&-", "pilk: standard output: cannot write: "},
      {"--record-text 2", ">/dev/full", "pilk: standard output: cannot write: "},
      // A text of zero bytes only is empty, and still not delivered.
      {"--records empty.K --record-text 1", ">&-", "pilk: standard output: cannot write: "},
      {"--list-hits the old mill", ">&-", "pilk: cannot write the listing to standard output: "},
      {"--list-hits the old mill", ">/dev/full", "pilk: cannot write the listing to standard output: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Args) + " " + c.Output);
    const std::string cmd =
        "cd '" + dir_.string() + "' && '" PILK_BINARY "' " + c.Args + " </dev/null " + c.Output + " 2>err.txt";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = pilk_test::WithoutDemoNote(Read("err.txt"));
    EXPECT_EQ(err.rfind(c.Says, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  }
}

TEST_F(ResultsCli, AScreenFileNamedPngIsAPicture) {
  Outcome r = Pilk("--keys n --screen question.png gooseberry bushes");
  EXPECT_EQ(r.Code, 255) << "the script ends at the letter's question";
  EXPECT_EQ(r.Err, pilk_test::kDemoNote);
  std::string png = Read("question.png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 400u);
  png_image_free(&image);
  // Any other name keeps the text dump.
  Pilk("--keys n --screen question.txt gooseberry bushes");
  EXPECT_NE(Read("question.txt").find("Is this your text? y/n"), std::string::npos);
  EXPECT_NE(Read("question.txt").find("cursor "), std::string::npos);
}

}  // namespace
