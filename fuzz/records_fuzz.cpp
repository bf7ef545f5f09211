// Recovery files (--records, --record-text): the fuzzed bytes are the file.
// Read whole, its records and stray bytes tile it, each record behind the
// header its fields give; read piece by piece, in buffers of several sizes
// and reads of any length, it holds the same records and texts. --records
// prints the listing of those records, --record-text N writes record N's
// readable text in either form (made so piece by piece as it is read, the
// same as whole; in UTF-8 only text: valid UTF-8, no control byte but tab,
// line feed and form feed) or names the record that is not there, creating
// no file; on a terminal that text shows no byte that could drive it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz_support.h"
#include "host/cp437.h"
#include "host/readable_text.h"
#include "host/records_command.h"
#include "host/recovery_records.h"
#include "host/terminal_text.h"
#include "platform/machine.h"
#include "platform/printable.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  pilk_fuzz::ScratchFolder Folder;
  std::string Output = (Folder.Path() / "text.txt").string();
  int Printed = memfd_create("pilk-fuzz-stdout", MFD_CLOEXEC);  // standard output while a command runs
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

std::string Bytes(std::span<const std::uint8_t> span) {
  return {reinterpret_cast<const char*>(span.data()), span.size()};
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records and their texts, as the reader tells them.
class Collect : public pilk::RecoveryVisitor {
 public:
  void Header(std::size_t index, const pilk::RecoveryRecord&) override {
    if (index != Texts.size()) pilk_fuzz::Finding("a header told out of order");
    Texts.emplace_back();
  }
  void Text(std::size_t index, std::span<const std::uint8_t> bytes) override {
    if (index + 1 != Texts.size()) pilk_fuzz::Finding("a text told for a record not the last begun");
    Texts.back() += Bytes(bytes);
  }
  bool Record(std::size_t index, const pilk::RecoveryRecord& record) override {
    if (index != Records.size()) pilk_fuzz::Finding("a record told out of order");
    Records.push_back(record);
    return true;
  }
  std::vector<pilk::RecoveryRecord> Records;
  std::vector<std::string> Texts;
};

void CheckTiles(const pilk::RecoveryFileContents& c, std::span<const std::uint8_t> data) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  for (const pilk::RecoveryRecord& r : c.Records) {
    pieces.emplace_back(r.HeaderOffset, r.HeaderLength + r.TextLength);
    if (r.TextOffset != r.HeaderOffset + r.HeaderLength) pilk_fuzz::Finding("a text that does not follow its header");
    if (Bytes(data.subspan(r.HeaderOffset, r.HeaderLength)) != pilk::RecordHeader(r))
      pilk_fuzz::Finding("a record at " + pilk_fuzz::Hex(r.HeaderOffset) + " whose fields give another header");
    std::uint64_t runBytes = 0;
    for (const pilk::FileStretch& run : r.NonZeroRuns) {
      if (run.Offset < r.TextOffset || run.Offset + run.Length > r.TextOffset + r.TextLength || run.Length == 0)
        pilk_fuzz::Finding("a run outside its text");
      for (std::uint64_t i = run.Offset; i < run.Offset + run.Length; ++i)
        if (data[i] == 0) pilk_fuzz::Finding("a zero byte in a run that is not zero");
      runBytes += run.Length;
    }
    if (r.NonZeroRunCount < r.NonZeroRuns.size() || r.NonZeroBytes < runBytes || r.NonZeroBytes > r.TextLength)
      pilk_fuzz::Finding("the runs' counts do not add up");
  }
  for (const pilk::StrayBytes& s : c.Stray) pieces.emplace_back(s.Where.Offset, s.Where.Length);
  std::sort(pieces.begin(), pieces.end());
  std::uint64_t next = 0;
  for (const auto& [offset, length] : pieces) {
    if (offset != next)
      pilk_fuzz::Finding("records and stray bytes leave a gap or overlap at " + pilk_fuzz::Hex(offset));
    next = offset + length;
  }
  if (next != data.size() || c.FileLength != data.size()) pilk_fuzz::Finding("records and stray bytes miss the end");
}

// The text cut into pieces whose lengths the text's own bytes give.
template <typename Stream>
std::string InPieces(Stream& stream, const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + static_cast<std::uint8_t>(text[at]) % 23);
    if constexpr (std::is_same_v<Stream, pilk::ReadableTextStream>) {
      stream.Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data() + at), n), out);
    } else {
      stream.Add(std::string_view(text).substr(at, n), out);
    }
    at += n;
  }
  stream.Finish(out);
  return out;
}

// The text on a terminal: the same in pieces as whole, and nothing in it
// that Printable would still change, between the line feeds and tabs kept.
void CheckTerminalText(const std::string& text) {
  pilk::TerminalText whole;
  std::string shown;
  whole.Add(text, shown);
  whole.Finish(shown);
  pilk::TerminalText pieces;
  if (InPieces(pieces, text) != shown) pilk_fuzz::Finding("a text shows otherwise on a terminal when cut in pieces");
  std::size_t start = 0;
  for (std::size_t i = 0; i <= shown.size(); ++i) {
    if (i < shown.size() && shown[i] != '\n' && shown[i] != '\t') continue;
    const std::string_view piece = std::string_view(shown).substr(start, i - start);
    if (pilk::Printable(piece) != piece) pilk_fuzz::Finding("a byte that could drive the terminal is shown");
    start = i + 1;
  }
}

// The UTF-8 form holds only text: valid UTF-8 without a control character
// but tab, line feed and form feed, starting at no line break, ending with a
// line feed.
void CheckUtf8Text(const std::string& text) {
  if (text.empty()) return;
  if (text.front() == '\n' || text.front() == '\f') pilk_fuzz::Finding("a UTF-8 text that starts with a line break");
  if (text.back() != '\n') pilk_fuzz::Finding("a UTF-8 text that does not end with a line feed");
  for (std::size_t at = 0; at < text.size();) {
    const pilk::Utf8Step step = pilk::DecodeUtf8(text, at);
    if (step.Raw) pilk_fuzz::Finding("a byte that is no UTF-8 in the UTF-8 text");
    const char32_t c = step.Code;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || (c >= 0x7F && c < 0xA0))
      pilk_fuzz::Finding("a control character in the UTF-8 text");
    at += step.Length;
  }
}

// Runs a records command with standard output into a memory file; what it
// printed, or the refusal's message.
struct Run {
  std::string Printed;
  std::optional<std::string> Refused;
};

Run RunCommand(const std::string& file, const std::optional<std::string>& recordText,
               const std::optional<std::string>& output, pilk::TextEncoding encoding = pilk::TextEncoding::Utf8) {
  const int printed = TheFixture().Printed;
  if (printed < 0 || ::ftruncate(printed, 0) != 0) pilk_fuzz::Finding("no memory file for standard output");
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(printed, STDOUT_FILENO);
  // The notes of --record-text on standard error are no finding.
  const int savedError = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
  Run run;
  try {
    pilk::RunRecordsCommand(file, recordText, output, encoding);
  } catch (const pilk::HostError& e) {
    run.Refused = e.what();
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::dup2(savedError, STDERR_FILENO);
  ::close(savedError);
  run.Printed.resize(static_cast<std::size_t>(::lseek(printed, 0, SEEK_END)));
  if (::pread(printed, run.Printed.data(), run.Printed.size(), 0) != static_cast<ssize_t>(run.Printed.size()))
    pilk_fuzz::Finding("cannot read back standard output");
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const pilk::RecoveryFileContents contents = pilk::ParseRecoveryFile(bytes);
  CheckTiles(contents, bytes);
  const std::string listing = pilk::FormatRecordListing(contents, "PIL.K");

  // Read piece by piece: the same records, texts and listing.
  const std::size_t buffers[] = {pilk::RecoveryReadBufferMin, pilk::RecoveryReadBufferMin + size % 131, 1000};
  for (std::size_t buffer : buffers) {
    std::size_t at = 0;
    Collect got;
    const pilk::RecoveryFileSummary summary = pilk::ReadRecoveryFile(
        [&](std::uint8_t* into, std::size_t most) {
          const std::size_t n = std::min({most, size - at, std::size_t{1} + (at < size ? data[at] : 0)});
          std::memcpy(into, data + at, n);
          at += n;
          return n;
        },
        got, buffer);
    pilk::RecoveryFileContents read{summary.FileLength, got.Records, summary.Stray};
    if (summary.RecordCount != contents.Records.size() || pilk::FormatRecordListing(read, "PIL.K") != listing)
      pilk_fuzz::Finding("the file read in a buffer of " + std::to_string(buffer) + " bytes holds other records");
    for (std::size_t i = 0; i < got.Texts.size(); ++i) {
      const pilk::RecoveryRecord& r = contents.Records[i];
      if (got.Texts[i] != Bytes(bytes.subspan(r.TextOffset, r.TextLength)))
        pilk_fuzz::Finding("the text of record " + std::to_string(i + 1) + " read in pieces differs");
    }
  }

  // Each text made readable in pieces as whole, in both forms, and shown on
  // a terminal; and the whole file taken as one text.
  for (std::size_t i = 0; i <= contents.Records.size() && i < 8; ++i) {
    const bool whole = i == contents.Records.size();
    const std::span<const std::uint8_t> span =
        whole ? bytes : bytes.subspan(contents.Records[i].TextOffset, contents.Records[i].TextLength);
    const std::string text = Bytes(span);
    // The UTF-8 form also with a bound of what lies between texts that
    // these short texts reach.
    const std::size_t smallBound = 1 + size % 97;
    const struct {
      pilk::TextEncoding Encoding;
      std::size_t Bound;
    } forms[] = {{pilk::TextEncoding::Utf8, pilk::HeldBetweenTexts},
                 {pilk::TextEncoding::Utf8, smallBound},
                 {pilk::TextEncoding::Cp437, pilk::HeldBetweenTexts}};
    for (const auto& form : forms) {
      const std::string readable = pilk::ReadableText(span, form.Encoding, form.Bound);
      pilk::ReadableTextStream stream(form.Encoding, form.Bound);
      if (InPieces(stream, text) != readable) pilk_fuzz::Finding("a text made readable in pieces differs");
      if (stream.Held() > 4 * form.Bound + 128) pilk_fuzz::Finding("the readable text held too much");
      if (form.Encoding == pilk::TextEncoding::Utf8) CheckUtf8Text(readable);
      CheckTerminalText(readable);
    }
  }
  CheckTerminalText(Bytes(bytes));

  // The commands on the bytes as a file.
  Fixture& fixture = TheFixture();
  const pilk_fuzz::MemoryFile file(data, size);
  const Run listed = RunCommand(file.Path(), std::nullopt, std::nullopt);
  if (listed.Refused) pilk_fuzz::Finding("--records refused a file: " + *listed.Refused);
  if (listed.Printed != pilk::FormatRecordListing(contents, file.Path()))
    pilk_fuzz::Finding("--records printed another listing");
  const std::size_t count = contents.Records.size();
  for (std::size_t n : {std::size_t{1}, count, count + 1}) {
    if (n == 0) continue;
    std::error_code ec;
    fs::remove(fixture.Output, ec);
    const Run text = RunCommand(file.Path(), std::to_string(n), fixture.Output);
    if (!text.Printed.empty()) pilk_fuzz::Finding("--record-text --output printed on standard output");
    if (n > count) {
      if (!text.Refused || text.Refused->find("has no record") == std::string::npos)
        pilk_fuzz::Finding("--record-text " + std::to_string(n) + " of " + std::to_string(count) + " is not refused");
      if (fs::exists(fixture.Output)) pilk_fuzz::Finding("a refused --record-text created its output file");
      continue;
    }
    if (text.Refused) pilk_fuzz::Finding("--record-text refused a record that is there: " + *text.Refused);
    const pilk::RecoveryRecord& r = contents.Records[n - 1];
    const std::span<const std::uint8_t> span = bytes.subspan(r.TextOffset, r.TextLength);
    if (ReadWhole(fixture.Output) != pilk::ReadableText(span, pilk::TextEncoding::Utf8))
      pilk_fuzz::Finding("--record-text " + std::to_string(n) + " wrote another text");
    fs::remove(fixture.Output, ec);
    const Run bytesRun = RunCommand(file.Path(), std::to_string(n), fixture.Output, pilk::TextEncoding::Cp437);
    if (bytesRun.Refused || ReadWhole(fixture.Output) != pilk::ReadableText(span, pilk::TextEncoding::Cp437))
      pilk_fuzz::Finding("--record-text " + std::to_string(n) + " --encoding cp437 wrote another text");
  }
  return 0;
}
