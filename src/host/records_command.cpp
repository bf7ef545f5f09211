// The records commands: the file read piece by piece (only read), its
// records listed or one record's text made readable and written as it is
// read, in memory of a fixed size whatever the file's length.
#include "host/records_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/file_identity.h"
#include "host/readable_text.h"
#include "host/recovery_records.h"
#include "host/standard_output.h"
#include "host/terminal_text.h"
#include "platform/machine.h"

namespace pilk {

namespace {

// The listing's lines held while the file is read, so that they follow its
// head (which needs the count of records): past this, the file is read a
// second time for the lines that were not held.
constexpr std::size_t kListingHeld = std::size_t{1} << 20;
// What the output holds before it is written.
constexpr std::size_t kOutputHeld = std::size_t{64} << 10;

// The recovery file, open for reading up to the length it had when opened
// (a search may be appending to it).
class RecoveryFileIn {
 public:
  explicit RecoveryFileIn(const std::string& path) : path_(path) {
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw Failure(errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw HostError(path_ + ": cannot read the recovery file: it is not a regular file");
    }
    length_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~RecoveryFileIn() { ::close(fd_); }
  RecoveryFileIn(const RecoveryFileIn&) = delete;
  RecoveryFileIn& operator=(const RecoveryFileIn&) = delete;

  // Reads the file from its start and tells visitor what it holds. The
  // holes of a sparse file are zeros, given without reading them.
  RecoveryFileSummary Read(RecoveryVisitor& visitor) {
    std::uint64_t at = 0;
    Stretch stretch;
    return ReadRecoveryFile(
        [&](std::uint8_t* into, std::size_t most) -> std::size_t {
          if (at >= length_) return 0;
          if (at >= stretch.End) stretch = StretchAt(at);
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(most, stretch.End - at));
          if (n == 0) return 0;  // shorter than it was a moment ago: read what is there
          if (stretch.Hole) {
            std::memset(into, 0, n);
            at += n;
            return n;
          }
          for (;;) {
            const ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw Failure(errno);
            at += static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
          }
        },
        visitor);
  }

 private:
  // A stretch of the file up to End: bytes to read, or a hole (zeros).
  struct Stretch {
    bool Hole = false;
    std::uint64_t End = 0;
  };

  // The stretch that starts at at, within the length the file has now and
  // had when opened. A file system that tells no holes has none.
  Stretch StretchAt(std::uint64_t at) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw Failure(errno);
    const std::uint64_t end = std::min(length_, static_cast<std::uint64_t>(st.st_size));
    if (at >= end) return {false, at};
    const off_t data = ::lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) return {errno == ENXIO, end};  // ENXIO: a hole up to the end
    if (static_cast<std::uint64_t>(data) > at) return {true, std::min(end, static_cast<std::uint64_t>(data))};
    const off_t hole = ::lseek(fd_, static_cast<off_t>(at), SEEK_HOLE);
    return {false, hole < 0 ? end : std::min(end, static_cast<std::uint64_t>(hole))};
  }

  HostError Failure(int error) const {
    return HostError(path_ + ": cannot read the recovery file: " + std::strerror(error));
  }

  std::string path_;
  int fd_ = -1;
  std::uint64_t length_ = 0;
};

// "1" to "999999999999999999"; anything else is named.
std::size_t RecordNumber(const std::string& text) {
  bool digits = !text.empty() && text.size() <= 18;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw HostError("--record-text " + text + ": give the record's number, from 1");
  return static_cast<std::size_t>(std::stoull(text));
}

HostError NoSuchRecord(const std::string& path, const std::string& text, std::uint64_t count) {
  return HostError(path + ": has no record " + text + " (it holds " + std::to_string(count) +
                   (count == 1 ? " record)" : " records)"));
}

// The text goes to a new file only: never the file read, nor PIL.K (which
// a search appends to), nor a file that is there already.
void RefuseOutput(const std::string& output, const std::string& file) {
  if (SameFile(output, file)) throw HostError(output + ": is the recovery file; write the text to another file");
  if (IsRecoveryFile(output)) throw HostError(output + ": is the recovery file PIL.K; write the text to another file");
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0) throw HostError(output + ": already exists; PILK does not overwrite it");
}

// Standard output, or a new file: the text held in pieces of a bounded
// size and written, every write checked.
class TextOutput {
 public:
  // path: the new file (created by Open), or none for standard output.
  explicit TextOutput(std::optional<std::string> path) : path_(std::move(path)) {}
  // A file not finished holds part of the text at most: it is removed, so
  // that the same command can be given again.
  ~TextOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !finished_) ::unlink(path_->c_str());
  }
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  void Open() {
    if (!path_) return;
    do {
      fd_ = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    created_ = fd_ >= 0;
    if (created_) return;
    if (errno == EEXIST) throw HostError(*path_ + ": already exists; PILK does not overwrite it");
    throw Failure(errno);
  }

  void Add(std::string_view text) {
    held_ += text;
    if (held_.size() >= kOutputHeld) Write();
  }

  // Writes what is held; standard output is written even with nothing
  // held, so that one that cannot be written is known.
  void Finish() {
    Write();
    if (!path_) PrintOrThrow("");
    if (fd_ >= 0) {
      const int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) throw Failure(errno);
    }
    finished_ = true;
  }

 private:
  HostError Failure(int error) const { return HostError(*path_ + ": cannot write the text: " + std::strerror(error)); }

  void Write() {
    if (held_.empty()) return;
    if (!path_) {
      PrintOrThrow(held_);
      held_.clear();
      return;
    }
    if (const int error = WriteAll(fd_, held_); error != 0) throw Failure(error);
    held_.clear();
  }

  std::optional<std::string> path_;
  int fd_ = -1;
  bool created_ = false;
  bool finished_ = false;
  std::string held_;
};

// --records: the lines of the records held while they fit, the rest
// listed from a second reading.
class ListingLines : public RecoveryVisitor {
 public:
  bool Record(std::size_t index, const RecoveryRecord& record) override {
    if (held_ == index && lines_.size() < kListingHeld) {
      lines_ += RecordListingLine(index, record);
      ++held_;
    }
    return true;
  }
  std::string& Lines() { return lines_; }
  std::size_t Held() const { return held_; }

 private:
  std::string lines_;
  std::size_t held_ = 0;
};

class LinesFrom : public RecoveryVisitor {
 public:
  LinesFrom(std::size_t first, TextOutput& out) : first_(first), out_(out) {}
  bool Record(std::size_t index, const RecoveryRecord& record) override {
    if (index >= first_) out_.Add(RecordListingLine(index, record));
    return true;
  }

 private:
  std::size_t first_;
  TextOutput& out_;
};

void ListRecords(RecoveryFileIn& in, const std::string& file) {
  ListingLines held;
  const RecoveryFileSummary summary = in.Read(held);
  TextOutput out(std::nullopt);
  out.Add(RecordListingHead(file, summary.RecordCount, summary.FileLength));
  out.Add(held.Lines());
  held.Lines().clear();
  if (held.Held() < summary.RecordCount) {
    LinesFrom rest(held.Held(), out);
    const RecoveryFileSummary again = in.Read(rest);
    if (again.RecordCount != summary.RecordCount || again.FileLength != summary.FileLength) {
      throw HostError(file + ": changed while it was read; list it again");
    }
  }
  for (const StrayBytes& stray : summary.Stray) out.Add(StrayBytesLine(stray));
  out.Finish();
}

// --record-text N: the text of record N, written as it is read; the output
// file is created only once the record is found.
class RecordText : public RecoveryVisitor {
 public:
  // terminal: the text is shown on a terminal.
  RecordText(std::size_t index, TextEncoding encoding, bool terminal, TextOutput& out)
      : index_(index), terminal_(terminal), out_(out), readable_(encoding) {}

  void Header(std::size_t index, const RecoveryRecord&) override {
    if (index != index_) return;
    found_ = true;
    out_.Open();
  }
  void Text(std::size_t index, std::span<const std::uint8_t> bytes) override {
    if (index != index_) return;
    std::string piece;
    readable_.Add(bytes, piece);
    Put(piece);
  }
  bool Record(std::size_t index, const RecoveryRecord&) override {
    if (index != index_) return true;
    std::string piece;
    readable_.Finish(piece);
    Put(piece);
    if (terminal_) {
      std::string rest;
      shown_.Finish(rest);
      out_.Add(rest);
    }
    return false;  // nothing after it is needed
  }
  bool Found() const { return found_; }
  const ReadableTextStream& Readable() const { return readable_; }

 private:
  void Put(const std::string& piece) {
    if (!terminal_) {
      out_.Add(piece);
      return;
    }
    std::string shown;
    shown_.Add(piece, shown);
    out_.Add(shown);
  }

  std::size_t index_;
  bool terminal_;
  TextOutput& out_;
  ReadableTextStream readable_;
  TerminalText shown_;
  bool found_ = false;
};

}  // namespace

int RunRecordsCommand(const std::string& file, const std::optional<std::string>& recordText,
                      const std::optional<std::string>& output, TextEncoding encoding) {
  RecoveryFileIn in(file);
  if (!recordText) {
    ListRecords(in, file);
    return 0;
  }
  const std::size_t number = RecordNumber(*recordText);
  if (output) RefuseOutput(*output, file);
  TextOutput out(output);
  // Record 0 is no record: the file is read for its count alone.
  RecordText text(number == 0 ? ~std::size_t{0} : number - 1, encoding, !output && isatty(STDOUT_FILENO), out);
  const RecoveryFileSummary summary = in.Read(text);
  if (!text.Found()) throw NoSuchRecord(file, *recordText, summary.RecordCount);
  out.Finish();
  // What the UTF-8 form left out of the text is told, never silently lost.
  if (encoding == TextEncoding::Utf8 && !text.Readable().Wrote()) {
    ReportOnStandardError(file + ": record " + *recordText + " holds no stretch of " + std::to_string(TextStretch) +
                          " text characters in a row, so no text was written (--encoding cp437 gives its bytes)");
  }
  if (const std::uint64_t leftOut = text.Readable().LeftOut(); leftOut > 0) {
    const bool one = leftOut == 1;
    ReportOnStandardError(file + ": record " + *recordText + ": " + std::to_string(leftOut) +
                          (one ? " stretch" : " stretches") + " of more than " +
                          std::to_string(HeldBetweenTexts / 1024) + " KB between its texts held no text and " +
                          (one ? "was" : "were") + " left out (--encoding cp437 keeps " + (one ? "it)" : "them)"));
  }
  return 0;
}

}  // namespace pilk
