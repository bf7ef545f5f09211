// The records commands: the file read whole (only read), then listed or one
// record's text made readable and written.
#include "host/records_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/file_identity.h"
#include "host/recovery_records.h"
#include "host/standard_output.h"
#include "platform/machine.h"

namespace pilk {

namespace {

std::vector<std::uint8_t> ReadRecoveryFile(const std::string& path) {
  const std::string what = path + ": cannot read the recovery file: ";
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw HostError(what + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw HostError(what + "it is not a regular file");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw HostError(what + std::strerror(error));
    }
    if (n == 0) break;  // shorter than it was a moment ago: read what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  ::close(fd);
  return bytes;
}

// "1" to the count of records; anything else is named.
std::size_t RecordNumber(const std::string& path, const std::string& text, std::size_t count) {
  bool digits = !text.empty() && text.size() <= 18;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw HostError("--record-text " + text + ": give the record's number, from 1");
  const auto n = static_cast<std::size_t>(std::stoull(text));
  if (n == 0 || n > count) {
    throw HostError(path + ": has no record " + text + " (it holds " + std::to_string(count) +
                    (count == 1 ? " record)" : " records)"));
  }
  return n;
}

// The text goes to a new file only: never the file read, nor PIL.K (which
// a search appends to), nor a file that is there already.
void RefuseOutput(const std::string& output, const std::string& file) {
  if (SameFile(output, file)) throw HostError(output + ": is the recovery file; write the text to another file");
  if (IsRecoveryFile(output)) throw HostError(output + ": is the recovery file PIL.K; write the text to another file");
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0) throw HostError(output + ": already exists; PILK does not overwrite it");
}

// Creates output for the text: a new file, or the refusal.
int CreateOutput(const std::string& output) {
  int fd;
  do {
    fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  if (errno == EEXIST) throw HostError(output + ": already exists; PILK does not overwrite it");
  throw HostError(output + ": cannot write the text: " + std::strerror(errno));
}

// Writes all of text to fd; a failure is named after the file.
void WriteAll(int fd, std::string_view text, const std::string& name) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw HostError(name + ": cannot write the text: " + std::strerror(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int RunRecordsCommand(const std::string& file, const std::optional<std::string>& recordText,
                      const std::optional<std::string>& output) {
  const std::vector<std::uint8_t> bytes = ReadRecoveryFile(file);
  const RecoveryFileContents contents = ParseRecoveryFile(bytes);
  if (!recordText) {
    PrintOrThrow(FormatRecordListing(contents, file));
    return 0;
  }
  const RecoveryRecord& record = contents.Records[RecordNumber(file, *recordText, contents.Records.size()) - 1];
  const std::string text = ReadableText(
      std::span<const std::uint8_t>(bytes.data() + record.TextOffset, static_cast<std::size_t>(record.TextLength)));
  if (!output) {
    PrintOrThrow(text);
    return 0;
  }
  RefuseOutput(*output, file);
  const int fd = CreateOutput(*output);
  try {
    WriteAll(fd, text, *output);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw HostError(*output + ": cannot write the text: " + std::strerror(errno));
  return 0;
}

}  // namespace pilk
