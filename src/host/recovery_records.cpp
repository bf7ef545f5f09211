// PIL.K read back. A save writes a header line and then the text, byte for
// byte, with nothing to mark the text's end: a record therefore runs up to
// the next header line, and the reader finds records by their headers.
#include "host/recovery_records.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace pilk {

namespace {

// --- The header lines --------------------------------------------------------

// The header of each region as a pattern: '#' stands for one upper-case
// hexadecimal digit, every other byte for itself. All three begin with the
// same 22 bytes.
constexpr std::string_view kLead = "\x0A\x0D\x0A\x0D   *** PILK V3.2 (";
constexpr std::string_view kLowPattern =
    "\x0A\x0D\x0A\x0D   *** PILK V3.2 (RAM address: ####:#### h)  ***   \x0A\x0D\x0A\x0D";
constexpr std::string_view kXmsPattern =
    "\x0A\x0D\x0A\x0D   *** PILK V3.2 (XMS Handle: #### h,  Address: ####### h)  ***   \x0A\x0D\x0A\x0D";
constexpr std::string_view kEmsPattern =
    "\x0A\x0D\x0A\x0D   *** PILK V3.2 (EMS Handle: ## h,  Page: ### h,  Offset: #### h)  ***   \x0A\x0D\x0A\x0D";

static_assert(kLowPattern.size() == 59 && kXmsPattern.size() == 74 && kEmsPattern.size() == 82);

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

void FindNonZeroRuns(std::span<const std::uint8_t> bytes, RecoveryRecord& r) {
  const std::uint8_t* begin = bytes.data() + r.TextOffset;
  const std::uint8_t* end = begin + r.TextLength;
  const std::uint8_t* p = begin;
  while (p < end) {
    p = std::find_if(p, end, [](std::uint8_t b) { return b != 0; });
    if (p == end) break;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    const std::uint8_t* runEnd = zero ? zero : end;
    r.NonZeroRuns.push_back({static_cast<std::uint64_t>(p - bytes.data()), static_cast<std::uint64_t>(runEnd - p)});
    r.NonZeroBytes += static_cast<std::uint64_t>(runEnd - p);
    p = runEnd;
  }
}

// --- The listing -----------------------------------------------------------------

constexpr std::size_t kRunsListed = 4;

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
  std::string out = std::to_string(r.NonZeroBytes) + " in " + std::to_string(r.NonZeroRuns.size()) +
                    (r.NonZeroRuns.size() == 1 ? " run" : " runs");
  for (std::size_t i = 0; i < r.NonZeroRuns.size() && i < kRunsListed; ++i) {
    out += (i == 0 ? ": " : ", ") + std::to_string(r.NonZeroRuns[i].Offset) + "+" +
           std::to_string(r.NonZeroRuns[i].Length);
  }
  if (r.NonZeroRuns.size() > kRunsListed) out += ", ...";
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
  const std::string_view kBreak = "\x0A\x0D\x0A\x0D";
  std::string fields;
  switch (r.Region) {
    case RecordRegion::Low: fields = "RAM address: " + Hex(r.Segment, 4) + ":" + Hex(r.Offset, 4); break;
    case RecordRegion::Xms: fields = "XMS Handle: " + Hex(r.Handle, 4) + " h,  Address: " + Hex(r.Address, 7); break;
    case RecordRegion::Ems:
      fields = "EMS Handle: " + Hex(r.Handle, 2) + " h,  Page: " + Hex(r.Page, 3) + " h,  Offset: " + Hex(r.Offset, 4);
      break;
  }
  return std::string(kLead) + fields + " h)  ***   " + std::string(kBreak);
}

RecoveryFileContents ParseRecoveryFile(std::span<const std::uint8_t> bytes) {
  RecoveryFileContents contents;
  contents.FileLength = bytes.size();
  std::size_t pos = 0;
  std::optional<std::size_t> cutShortAt;
  // Every header starts with the same lead; a lead that does not go on as a
  // header is part of a text.
  while (pos < bytes.size()) {
    const void* lead = memmem(bytes.data() + pos, bytes.size() - pos, kLead.data(), kLead.size());
    if (lead == nullptr) break;
    std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lead) - bytes.data());
    HeaderMatch m = MatchHeader(bytes, at);
    if (m.Kind == Match::Whole) {
      m.Record.TextOffset = at + m.Record.HeaderLength;
      contents.Records.push_back(std::move(m.Record));
      pos = at + static_cast<std::size_t>(contents.Records.back().HeaderLength);
      continue;
    }
    if (m.Kind == Match::CutShort) {
      cutShortAt = at;
      break;
    }
    pos = at + 1;
  }
  const std::uint64_t textsEnd = cutShortAt ? *cutShortAt : bytes.size();
  for (std::size_t i = 0; i < contents.Records.size(); ++i) {
    RecoveryRecord& r = contents.Records[i];
    std::uint64_t end = i + 1 < contents.Records.size() ? contents.Records[i + 1].HeaderOffset : textsEnd;
    r.TextLength = end - r.TextOffset;
    FindNonZeroRuns(bytes, r);
  }
  std::uint64_t firstHeader = contents.Records.empty() ? textsEnd : contents.Records.front().HeaderOffset;
  if (firstHeader > 0) {
    contents.Stray.push_back({{0, firstHeader}, "no record header: these bytes are no record of PILK"});
  }
  if (cutShortAt) {
    contents.Stray.push_back(
        {{*cutShortAt, bytes.size() - *cutShortAt}, "a record header cut short at the end of the file"});
  }
  return contents;
}

std::string FormatRecordListing(const RecoveryFileContents& contents, std::string_view name) {
  std::string out(name);
  out += ": " + std::to_string(contents.Records.size()) + (contents.Records.size() == 1 ? " record" : " records") +
         " in " + std::to_string(contents.FileLength) + " bytes\n";
  if (!contents.Records.empty()) {
    out += Padded("record", 6) + Padded("header", 10) + Padded("region", 6) + Padded("handle", 6) +
           Padded("place", 22) + Padded("text at", 10) + Padded("length", 10) + "not zero\n";
  }
  for (std::size_t i = 0; i < contents.Records.size(); ++i) {
    const RecoveryRecord& r = contents.Records[i];
    out += Padded(std::to_string(i + 1), 6) + Padded(std::to_string(r.HeaderOffset), 10) +
           Padded(std::string(RegionName(r.Region)), 6) + Padded(HandleText(r), 6) + Padded(Place(r), 22) +
           Padded(std::to_string(r.TextOffset), 10) + Padded(std::to_string(r.TextLength), 10) + RunsText(r) + "\n";
  }
  for (const StrayBytes& s : contents.Stray) {
    out += "bytes " + std::to_string(s.Where.Offset) + " to " + std::to_string(s.Where.Offset + s.Where.Length - 1) +
           " (" + std::to_string(s.Where.Length) + "): " + s.Why + "\n";
  }
  return out;
}

std::string ReadableText(std::span<const std::uint8_t> text) {
  std::string out;
  out.reserve(text.size());
  bool carriageReturn = false;  // a carriage return seen, its line feed written
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint8_t b = text[i];
    if (b == 0) {
      std::size_t run = 0;
      while (i < text.size() && text[i] == 0) ++i, ++run;
      bool inside = !out.empty() && i < text.size();
      if (run >= LongZeroRun && inside && out.back() != '\n') {
        out.push_back('\n');
        carriageReturn = false;
      }
      continue;
    }
    ++i;
    if (b == 0x0A && carriageReturn) {
      carriageReturn = false;  // the line feed of a carriage return + line feed: written already
      continue;
    }
    carriageReturn = b == 0x0D;
    out.push_back(b == 0x0D ? '\n' : static_cast<char>(b));
  }
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  return out;
}

}  // namespace pilk
