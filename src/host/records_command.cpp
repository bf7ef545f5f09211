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

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {};
  struct stat y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

void WriteAll(std::FILE* out, const std::string& text, const std::string& name) {
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  ok = std::fflush(out) == 0 && ok;
  if (!ok) throw HostError(name + ": cannot write the text: " + std::strerror(errno));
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
  if (SameFile(*output, file)) throw HostError(*output + ": is the recovery file; write the text to another file");
  std::FILE* out = std::fopen(output->c_str(), "wb");
  if (out == nullptr) throw HostError(*output + ": cannot write the text: " + std::strerror(errno));
  try {
    WriteAll(out, text, *output);
  } catch (...) {
    std::fclose(out);
    throw;
  }
  if (std::fclose(out) != 0) throw HostError(*output + ": cannot write the text: " + std::strerror(errno));
  return 0;
}

}  // namespace pilk
