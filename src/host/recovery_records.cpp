// PIL.K read back. A save writes a header line and then the text, byte for
// byte, with nothing to mark the text's end: a record therefore runs up to
// the next header line, and the reader finds records by their headers.
#include "host/recovery_records.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "host/byte_runs.h"
#include "platform/printable.h"
#include "program/recovery/record_format.h"

namespace pilk {

namespace {

// --- The header lines --------------------------------------------------------

// A header line's texts joined at compile time.
struct HeaderText {
  char Bytes[96] = {};
  std::size_t Size = 0;
  constexpr std::string_view View() const { return {Bytes, Size}; }
};
constexpr HeaderText Joined(std::initializer_list<std::string_view> parts) {
  HeaderText text;
  for (std::string_view part : parts)
    for (char c : part) text.Bytes[text.Size++] = c;
  return text;
}

// The header of each region as a pattern, from the texts the program writes:
// '#' stands for one upper-case hexadecimal digit, every other byte for
// itself. All three begin with the same 22 bytes.
constexpr HeaderText kLeadText = Joined({RecordLineBreak, RecordLead});
constexpr HeaderText kLowText =
    Joined({RecordLineBreak, RecordLead, RecordLowFields, "####:####", RecordTrail, RecordLineBreak});
constexpr HeaderText kXmsText = Joined(
    {RecordLineBreak, RecordLead, RecordXmsFields, "####", RecordXmsAddress, "#######", RecordTrail, RecordLineBreak});
constexpr HeaderText kEmsText = Joined({RecordLineBreak, RecordLead, RecordEmsFields, "##", RecordEmsPage, "###",
                                        RecordEmsOffset, "####", RecordTrail, RecordLineBreak});
constexpr std::string_view kLead = kLeadText.View();
constexpr std::string_view kLowPattern = kLowText.View();
constexpr std::string_view kXmsPattern = kXmsText.View();
constexpr std::string_view kEmsPattern = kEmsText.View();

static_assert(kLowPattern.size() == 55 + ProgramVersion.size() && kXmsPattern.size() == 70 + ProgramVersion.size() &&
              kEmsPattern.size() == 78 + ProgramVersion.size());

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::optional<unsigned> HexValue(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return std::nullopt;
}

enum class Match { None, Whole, CutShort };

// Compares the bytes from pos with the pattern; the digits go to fields in
// order. CutShort: the bytes agree with the pattern up to the end of the
// file.
Match MatchPattern(std::span<const std::uint8_t> bytes, std::size_t pos, std::string_view pattern,
                   std::vector<std::uint32_t>& fields) {
  fields.clear();
  bool inField = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pos + i >= bytes.size()) return Match::CutShort;
    std::uint8_t b = bytes[pos + i];
    if (pattern[i] == '#') {
      std::optional<unsigned> digit = HexValue(b);
      if (!digit) return Match::None;
      if (!inField) fields.push_back(0);
      fields.back() = fields.back() * 16 + *digit;
      inField = true;
    } else {
      if (b != static_cast<std::uint8_t>(pattern[i])) return Match::None;
      inField = false;
    }
  }
  return Match::Whole;
}

struct HeaderMatch {
  Match Kind = Match::None;
  RecoveryRecord Record;
};

HeaderMatch MatchHeader(std::span<const std::uint8_t> bytes, std::size_t pos) {
  HeaderMatch result;
  std::vector<std::uint32_t> f;
  const struct {
    std::string_view Pattern;
    RecordRegion Region;
  } kinds[] = {{kLowPattern, RecordRegion::Low}, {kXmsPattern, RecordRegion::Xms}, {kEmsPattern, RecordRegion::Ems}};
  for (const auto& kind : kinds) {
    Match m = MatchPattern(bytes, pos, kind.Pattern, f);
    if (m == Match::CutShort) result.Kind = Match::CutShort;
    if (m != Match::Whole) continue;
    RecoveryRecord& r = result.Record;
    r.HeaderOffset = pos;
    r.HeaderLength = kind.Pattern.size();
    r.Region = kind.Region;
    switch (kind.Region) {
      case RecordRegion::Low:
        r.Segment = static_cast<std::uint16_t>(f[0]);
        r.Offset = static_cast<std::uint16_t>(f[1]);
        break;
      case RecordRegion::Xms:
        r.Handle = static_cast<std::uint16_t>(f[0]);
        r.Address = f[1];
        break;
      case RecordRegion::Ems:
        r.Handle = static_cast<std::uint16_t>(f[0]);
        r.Page = static_cast<std::uint16_t>(f[1]);
        r.Offset = static_cast<std::uint16_t>(f[2]);
        break;
    }
    result.Kind = Match::Whole;
    return result;
  }
  return result;
}

std::string Hex(std::uint32_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// --- The reader -------------------------------------------------------------------

// Cuts the bytes of a file, given in pieces, into records and tells the
// visitor. A piece's last bytes may be the start of a header that goes on
// in the next piece: they are left undecided and come again.
class RecordReader {
 public:
  explicit RecordReader(RecoveryVisitor& visitor) : visitor_(visitor) {}

  // bytes are the file's from offset base, where the bytes not yet decided
  // begin; end: the file ends with them. Returns how many of them are
  // decided; the rest, shorter than a header, come again at the front of
  // the next piece.
  std::size_t Take(std::uint64_t base, std::span<const std::uint8_t> bytes, bool end);
  RecoveryFileSummary Finish(std::uint64_t fileLength);
  bool Stopped() const { return stopped_; }

 private:
  struct OpenRecord {
    RecoveryRecord Record;
    std::size_t Index = 0;
    bool InRun = false;  // the text's last byte so far is not zero
    std::uint64_t RunStart = 0;
  };

  void TextUpTo(std::uint64_t base, std::span<const std::uint8_t> bytes, std::size_t upTo);
  void EndRun(std::uint64_t end);
  void CloseRecord(std::uint64_t textEnd);

  RecoveryVisitor& visitor_;
  std::optional<OpenRecord> open_;
  std::uint64_t decided_ = 0;  // the bytes before it are text, header or stray
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> firstHeader_;
  std::optional<std::uint64_t> cutShortAt_;
  bool stopped_ = false;
};

std::size_t RecordReader::Take(std::uint64_t base, std::span<const std::uint8_t> bytes, bool end) {
  std::size_t pos = static_cast<std::size_t>(decided_ - base);
  // Every header starts with the same lead; a lead that does not go on as a
  // header is part of a text.
  while (!stopped_) {
    const void* lead =
        pos < bytes.size() ? memmem(bytes.data() + pos, bytes.size() - pos, kLead.data(), kLead.size()) : nullptr;
    if (lead == nullptr) {
      // A lead may start in the last bytes and go on in the next piece.
      const std::size_t open = end ? 0 : std::min(bytes.size() - pos, kLead.size() - 1);
      TextUpTo(base, bytes, bytes.size() - open);
      break;
    }
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lead) - bytes.data());
    HeaderMatch m = MatchHeader(bytes, at);
    if (m.Kind == Match::None) {
      pos = at + 1;
      continue;
    }
    TextUpTo(base, bytes, at);
    if (m.Kind == Match::CutShort) {
      // At the end of the file a header cut short; else one that goes on in
      // the next piece.
      if (end) {
        cutShortAt_ = base + at;
        decided_ = base + bytes.size();
      }
      break;
    }
    if (open_) CloseRecord(base + at);
    if (stopped_) break;
    OpenRecord next;
    next.Record = std::move(m.Record);
    next.Record.HeaderOffset = base + at;
    next.Record.TextOffset = next.Record.HeaderOffset + next.Record.HeaderLength;
    next.Index = static_cast<std::size_t>(count_++);
    if (!firstHeader_) firstHeader_ = next.Record.HeaderOffset;
    pos = at + static_cast<std::size_t>(next.Record.HeaderLength);
    decided_ = base + pos;
    open_ = std::move(next);
    visitor_.Header(open_->Index, open_->Record);
  }
  return static_cast<std::size_t>(decided_ - base);
}

void RecordReader::TextUpTo(std::uint64_t base, std::span<const std::uint8_t> bytes, std::size_t upTo) {
  const auto from = static_cast<std::size_t>(decided_ - base);
  decided_ = base + upTo;
  // Bytes before the first header belong to no record.
  if (!open_ || upTo <= from) return;
  visitor_.Text(open_->Index, bytes.subspan(from, upTo - from));
  OpenRecord& o = *open_;
  const std::uint8_t* p = bytes.data() + from;
  const std::uint8_t* const stop = bytes.data() + upTo;
  while (p < stop) {
    if (!o.InRun) {
      p = FirstOther(p, stop, 0);
      if (p == stop) break;
      o.InRun = true;
      o.RunStart = base + static_cast<std::uint64_t>(p - bytes.data());
    }
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(p, 0, static_cast<std::size_t>(stop - p)));
    const std::uint8_t* runEnd = zero != nullptr ? zero : stop;
    o.Record.NonZeroBytes += static_cast<std::uint64_t>(runEnd - p);
    if (zero != nullptr) EndRun(base + static_cast<std::uint64_t>(zero - bytes.data()));
    p = runEnd;
  }
}

void RecordReader::EndRun(std::uint64_t end) {
  OpenRecord& o = *open_;
  o.InRun = false;
  ++o.Record.NonZeroRunCount;
  if (o.Record.NonZeroRuns.size() < RecoveryRecord::RunsKept)
    o.Record.NonZeroRuns.push_back({o.RunStart, end - o.RunStart});
}

void RecordReader::CloseRecord(std::uint64_t textEnd) {
  if (open_->InRun) EndRun(textEnd);
  open_->Record.TextLength = textEnd - open_->Record.TextOffset;
  const bool goOn = visitor_.Record(open_->Index, open_->Record);
  open_.reset();
  stopped_ = !goOn;
}

RecoveryFileSummary RecordReader::Finish(std::uint64_t fileLength) {
  const std::uint64_t textsEnd = cutShortAt_.value_or(fileLength);
  if (open_ && !stopped_) CloseRecord(textsEnd);
  RecoveryFileSummary summary;
  summary.FileLength = fileLength;
  summary.RecordCount = count_;
  const std::uint64_t firstHeader = firstHeader_.value_or(textsEnd);
  if (firstHeader > 0)
    summary.Stray.push_back({{0, firstHeader}, "no record header: these bytes are no record of PILK"});
  if (cutShortAt_) {
    summary.Stray.push_back(
        {{*cutShortAt_, fileLength - *cutShortAt_}, "a record header cut short at the end of the file"});
  }
  return summary;
}

// Keeps every record.
class KeepRecords : public RecoveryVisitor {
 public:
  explicit KeepRecords(std::vector<RecoveryRecord>& records) : records_(records) {}
  bool Record(std::size_t, const RecoveryRecord& record) override {
    records_.push_back(record);
    return true;
  }

 private:
  std::vector<RecoveryRecord>& records_;
};

// --- The listing -----------------------------------------------------------------

constexpr std::size_t kRunsListed = RecoveryRecord::RunsKept;

std::string Place(const RecoveryRecord& r) {
  switch (r.Region) {
    case RecordRegion::Low: return Hex(r.Segment, 4) + ":" + Hex(r.Offset, 4);
    case RecordRegion::Xms: return Hex(r.Address, 7);
    case RecordRegion::Ems: return "page " + Hex(r.Page, 3) + " offset " + Hex(r.Offset, 4);
  }
  return {};
}

std::string HandleText(const RecoveryRecord& r) {
  switch (r.Region) {
    case RecordRegion::Low: return "-";
    case RecordRegion::Xms: return Hex(r.Handle, 4);
    case RecordRegion::Ems: return Hex(r.Handle, 2);
  }
  return {};
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text + " ";
}

std::string RunsText(const RecoveryRecord& r) {
  std::string out = std::to_string(r.NonZeroBytes) + " in " + std::to_string(r.NonZeroRunCount) +
                    (r.NonZeroRunCount == 1 ? " run" : " runs");
  for (std::size_t i = 0; i < r.NonZeroRuns.size() && i < kRunsListed; ++i) {
    out += (i == 0 ? ": " : ", ") + std::to_string(r.NonZeroRuns[i].Offset) + "+" +
           std::to_string(r.NonZeroRuns[i].Length);
  }
  if (r.NonZeroRunCount > kRunsListed) out += ", ...";
  return out;
}

}  // namespace

std::string_view RegionName(RecordRegion region) {
  switch (region) {
    case RecordRegion::Low: return "low";
    case RecordRegion::Xms: return "xms";
    case RecordRegion::Ems: return "ems";
  }
  return {};
}

std::uint64_t RecordHeaderLength(RecordRegion region) {
  switch (region) {
    case RecordRegion::Low: return kLowPattern.size();
    case RecordRegion::Xms: return kXmsPattern.size();
    case RecordRegion::Ems: return kEmsPattern.size();
  }
  return 0;
}

std::string RecordHeader(const RecoveryRecord& r) {
  std::string fields;
  switch (r.Region) {
    case RecordRegion::Low: fields = std::string(RecordLowFields) + Hex(r.Segment, 4) + ":" + Hex(r.Offset, 4); break;
    case RecordRegion::Xms:
      fields = std::string(RecordXmsFields) + Hex(r.Handle, 4) + std::string(RecordXmsAddress) + Hex(r.Address, 7);
      break;
    case RecordRegion::Ems:
      fields = std::string(RecordEmsFields) + Hex(r.Handle, 2) + std::string(RecordEmsPage) + Hex(r.Page, 3) +
               std::string(RecordEmsOffset) + Hex(r.Offset, 4);
      break;
  }
  return std::string(kLead) + fields + std::string(RecordTrail) + std::string(RecordLineBreak);
}

RecoveryFileSummary ReadRecoveryFile(const RecoverySource& source, RecoveryVisitor& visitor, std::size_t bufferSize) {
  std::vector<std::uint8_t> buffer(std::max(bufferSize, RecoveryReadBufferMin));
  RecordReader reader(visitor);
  std::uint64_t base = 0;  // the file offset of buffer[0]
  std::size_t held = 0;
  bool end = false;
  while (!end) {
    while (held < buffer.size()) {
      const std::size_t n = source(buffer.data() + held, buffer.size() - held);
      if (n == 0) {
        end = true;
        break;
      }
      held += n;
    }
    const std::size_t decided = reader.Take(base, std::span<const std::uint8_t>(buffer.data(), held), end);
    if (reader.Stopped()) break;
    std::memmove(buffer.data(), buffer.data() + decided, held - decided);
    base += decided;
    held -= decided;
  }
  return reader.Finish(base + held);
}

RecoveryFileContents ParseRecoveryFile(std::span<const std::uint8_t> bytes) {
  RecoveryFileContents contents;
  KeepRecords keep(contents.Records);
  RecordReader reader(keep);
  reader.Take(0, bytes, true);
  RecoveryFileSummary summary = reader.Finish(bytes.size());
  contents.FileLength = summary.FileLength;
  contents.Stray = std::move(summary.Stray);
  return contents;
}

std::string RecordListingHead(std::string_view name, std::uint64_t recordCount, std::uint64_t fileLength) {
  std::string out = Printable(name);
  out += ": " + std::to_string(recordCount) + (recordCount == 1 ? " record" : " records") + " in " +
         std::to_string(fileLength) + " bytes\n";
  if (recordCount > 0) {
    out += Padded("record", 6) + Padded("header", 10) + Padded("region", 6) + Padded("handle", 6) +
           Padded("place", 22) + Padded("text at", 10) + Padded("length", 10) + "not zero\n";
  }
  return out;
}

std::string RecordListingLine(std::size_t index, const RecoveryRecord& r) {
  return Padded(std::to_string(index + 1), 6) + Padded(std::to_string(r.HeaderOffset), 10) +
         Padded(std::string(RegionName(r.Region)), 6) + Padded(HandleText(r), 6) + Padded(Place(r), 22) +
         Padded(std::to_string(r.TextOffset), 10) + Padded(std::to_string(r.TextLength), 10) + RunsText(r) + "\n";
}

std::string StrayBytesLine(const StrayBytes& s) {
  return "bytes " + std::to_string(s.Where.Offset) + " to " + std::to_string(s.Where.Offset + s.Where.Length - 1) +
         " (" + std::to_string(s.Where.Length) + "): " + s.Why + "\n";
}

std::string FormatRecordListing(const RecoveryFileContents& contents, std::string_view name) {
  std::string out = RecordListingHead(name, contents.Records.size(), contents.FileLength);
  for (std::size_t i = 0; i < contents.Records.size(); ++i) out += RecordListingLine(i, contents.Records[i]);
  for (const StrayBytes& s : contents.Stray) out += StrayBytesLine(s);
  return out;
}

}  // namespace pilk
