// Machine snapshots: a small JSON file naming one memory image and saying
// what the machine's drivers held (docs/machine-snapshots.md). Reading is
// strict: unknown keys, wrong types and inconsistent entries are refused,
// naming the snapshot, the entry and the problem.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "machines/formats_common.h"
#include "machines/machines.h"
#include "machines/mapped_file.h"
#include "machines/strict_json.h"
#include "platform/machine.h"
#include "platform/printable.h"
#include "platform/real_mode.h"

namespace pilk {
namespace {

using nlohmann::json;

// Format 2 adds the XMS driver's free memory as a list of pieces and the
// capture's own footprint; format 1 is read as it always was.
constexpr int SnapshotFormat = 2;
static_assert(SnapshotFormat == 2, "the refusal of an unknown format names formats 1 and 2");
// The largest meaningful snapshot, 65,535 single pages, is under 1 MB; the
// rest is room for notes. Deeper than a snapshot nests (6 levels) is no
// snapshot either, nor more values than 65,535 pages and as many blocks
// come to. These bound the time and memory a hostile file costs.
constexpr int SnapshotMaxNesting = 16;
constexpr std::size_t SnapshotMaxValues = std::size_t{1} << 20;

class SnapshotReader {
 public:
  // The source is shown in every message, made printable.
  explicit SnapshotReader(const std::string& source) : source_(Printable(source)) {}

  [[noreturn]] void Fail(const std::string& entry, const std::string& problem) const {
    throw HostError(source_ + ": " + (entry.empty() ? "" : entry + ": ") + problem);
  }

  // Refuses keys other than the known ones and requires the required ones.
  void Keys(const json& object, const std::string& entry, std::initializer_list<const char*> required,
            std::initializer_list<const char*> optional) const {
    if (!object.is_object()) Fail(entry, "must be an object, not " + TypeName(object));
    for (const auto& [key, value] : object.items()) {
      bool known = false;
      for (const char* k : required) known = known || key == k;
      for (const char* k : optional) known = known || key == k;
      if (!known) {
        std::string list;
        for (const char* k : required) list += (list.empty() ? "" : ", ") + std::string(k);
        for (const char* k : optional) list += (list.empty() ? "" : ", ") + std::string(k);
        Fail(entry, "unknown key \"" + Printable(key) + "\" (known here: " + list + ")");
      }
    }
    // Unknown keys first: a misspelt key is the likelier cause of a missing one.
    for (const char* key : required)
      if (!object.contains(key)) Fail(entry.empty() ? key : entry + "." + key, "is missing");
  }

  // A whole number: a JSON integer, or a string of hexadecimal digits after
  // "0x". At most max; bits names the width for the message.
  std::uint64_t Number(const json& v, const std::string& entry, std::uint64_t max, const char* width) const {
    std::uint64_t value = 0;
    if (v.is_number_unsigned()) {
      value = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      Fail(entry, "must not be negative");
    } else if (v.is_number_float()) {
      // Whole numbers beyond 64 bits reach here as floating point.
      const double d = v.get<double>();
      if (std::isfinite(d) && d == std::floor(d)) {
        if (d < 0) Fail(entry, "must not be negative");
        Fail(entry, v.dump() + " does not fit " + width);
      }
      Fail(entry, "must be a whole number");
    } else if (v.is_string()) {
      const std::string s = v.get<std::string>();
      if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) Fail(entry, NotANumber(s));
      if (s.size() > 2 + 16) Fail(entry, "\"" + Printable(s) + "\" has too many digits");
      for (std::size_t i = 2; i < s.size(); ++i) {
        const char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) Fail(entry, "\"" + Printable(s) + "\" is no hexadecimal number");
        value = (value << 4) | static_cast<std::uint64_t>(d);
      }
    } else {
      Fail(entry, "must be a number, not " + TypeName(v));
    }
    if (value > max) Fail(entry, std::to_string(value) + " does not fit " + width);
    return value;
  }

  // What is accepted, in the string's own digits where it holds only digits.
  static std::string NotANumber(const std::string& s) {
    const bool digits =
        !s.empty() && s.size() <= 16 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Appended piece by piece: GCC 12 at -O3 takes "\"" + a temporary for an
    // overlapping copy (a false -Wrestrict).
    std::string message = "\"";
    message += Printable(s);
    message += "\" is not a number: give a whole number (";
    message += digits ? s : "640";
    message += ") or hexadecimal digits after 0x (\"0x";
    message += digits ? s : "280";
    message += "\")";
    return message;
  }

  bool Bool(const json& v, const std::string& entry) const {
    if (!v.is_boolean()) Fail(entry, "must be true or false, not " + TypeName(v));
    return v.get<bool>();
  }

  std::string String(const json& v, const std::string& entry) const {
    if (!v.is_string()) Fail(entry, "must be a string, not " + TypeName(v));
    return v.get<std::string>();
  }

  const json& Array(const json& v, const std::string& entry) const {
    if (!v.is_array()) Fail(entry, "must be a list, not " + TypeName(v));
    return v;
  }

  static std::string TypeName(const json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "true/false";
    if (v.is_number()) return "a number";
    if (v.is_string()) return "a string";
    if (v.is_array()) return "a list";
    return "an object";
  }

 private:
  std::string source_;
};

constexpr std::uint64_t Max16 = 0xFFFF;
constexpr std::uint64_t Max32 = 0xFFFFFFFF;
constexpr std::uint64_t MaxPageAddress = ~std::uint64_t{0} - 16384;

// Page addresses: single addresses, or runs {"from": address, "count": n}.
void ReadPages(const SnapshotReader& r, const json& list, const std::string& entry, std::vector<std::uint64_t>& out) {
  r.Array(list, entry);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string name = entry + "[" + std::to_string(i) + "]";
    const json& p = list[i];
    if (p.is_object()) {
      r.Keys(p, name, {"from", "count"}, {});
      const std::uint64_t from = r.Number(p["from"], name + ".from", MaxPageAddress, "a 64-bit address");
      const std::uint64_t count = r.Number(p["count"], name + ".count", Max16, "16 bits");
      if (count == 0) r.Fail(name + ".count", "a run holds at least one page");
      if ((MaxPageAddress - from) / 16384 < count - 1) r.Fail(name, "the run reaches past the 64-bit address space");
      for (std::uint64_t k = 0; k < count; ++k) out.push_back(from + k * 16384);
    } else {
      out.push_back(r.Number(p, name, MaxPageAddress, "a 64-bit address"));
    }
    if (out.size() > 0xFFFF) r.Fail(entry, "more pages than a 16-bit page count can hold");
  }
}

json ParseStrict(const std::string& text, const SnapshotReader& r) {
  try {
    return ParseStrictJson(text, {SnapshotMaxNesting, SnapshotMaxValues, 6, "snapshot"});
  } catch (const JsonProblem& e) {
    r.Fail("", e.what());
  }
}

// While a snapshot is read, memory held back for the way out: when an
// allocation first fails, it is given back and the failure thrown, so that
// the half-built document can be taken apart (which itself allocates) and
// the refusal written.
class MemoryReserve {
 public:
  MemoryReserve() {
    reserve_.reset(new (std::nothrow) char[ReserveBytes]);  // address space only: never touched
    previous_ = std::set_new_handler(OnOutOfMemory);
  }
  ~MemoryReserve() {
    std::set_new_handler(previous_);
    reserve_.reset();
  }
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;

 private:
  static constexpr std::size_t ReserveBytes = std::size_t{32} << 20;
  static void OnOutOfMemory() {
    reserve_.reset();
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
  }
  static inline std::unique_ptr<char[]> reserve_;
  std::new_handler previous_ = nullptr;
};

// The snapshot's text, no larger than a snapshot can be.
std::string SnapshotText(const MappedFile& file, const SnapshotReader& r) {
  if (file.Size() > SnapshotMaxBytes)
    r.Fail("", "is too large for a snapshot (" + std::to_string(file.Size()) + " bytes; a snapshot holds at most " +
                   std::to_string(SnapshotMaxBytes) + ")");
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  file.Copy(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  // The parser would take a zero byte for the end of the text and silently
  // drop what follows it.
  if (const auto zero = text.find('\0'); zero != std::string::npos)
    r.Fail("", "holds a zero byte at offset " + std::to_string(zero) + "; a snapshot is text");
  return text;
}

// True when two file names are the same but for the case of ASCII letters,
// as FAT compares them.
bool SameButForCase(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The image file a name stands for: the file of that name, or else the one
// file in its folder whose name differs from it only by case (a capture
// copied from a FAT volume, or with mtools, arrives as memory.bin for
// MEMORY.BIN). Where the folder holds two or more files that differ only by
// case, the name is refused naming them: either might be the capture's.
std::filesystem::path FindImage(const SnapshotReader& r, const std::string& image,
                                const std::filesystem::path& written) {
  const std::string name = written.filename().string();
  if (name.empty() || name == "." || name == "..") return written;
  const std::filesystem::path folder = written.has_parent_path() ? written.parent_path() : ".";
  std::vector<std::filesystem::path> alike;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type;
    if (!it->is_directory(type) && SameButForCase(it->path().filename().string(), name))
      alike.push_back(written.has_parent_path() ? it->path() : it->path().filename());
  }
  if (alike.size() > 1) {
    std::sort(alike.begin(), alike.end());
    std::string names;
    for (std::size_t i = 0; i < alike.size(); ++i)
      names += (i == 0 ? "" : i + 1 == alike.size() ? " and " : ", ") + Printable(alike[i].string());
    r.Fail("image", "\"" + Printable(image) + "\" could be any of " + std::to_string(alike.size()) +
                        " files that differ only by case: " + names + "; keep the capture's one there");
  }
  std::error_code exists;
  if (alike.size() == 1 && !std::filesystem::exists(written, exists)) return alike.front();
  return written;
}

// The image, relative to the snapshot's folder unless absolute, its name
// looked up as FindImage says; m.ImageNamedAs keeps the name as written
// when the file found differs from it.
std::shared_ptr<const PhysicalMemory> ReadImage(const SnapshotReader& r, const json& doc, const std::string& path,
                                                MachineDesc& m) {
  const std::string image = r.String(doc["image"], "image");
  if (image.empty()) r.Fail("image", "names no file");
  if (image.find('\0') != std::string::npos) r.Fail("image", "holds a zero character, which no file name can");
  if (NameEndsInJson(image))
    r.Fail("image", "\"" + Printable(image) + "\" is a snapshot's name; the image is a raw image or an ELF core");
  std::filesystem::path written(image);
  if (written.is_relative()) written = std::filesystem::path(path).parent_path() / written;
  const std::filesystem::path imagePath = FindImage(r, image, written);
  if (imagePath != written) m.ImageNamedAs = image;
  std::shared_ptr<const MappedFile> file;
  try {
    file = MappedFile::Open(imagePath.string(), MappedFile::Kind::MemoryImage);
  } catch (const HostError& e) {
    r.Fail("image", e.what());
  }
  if (HoldsSnapshotText(*file))
    r.Fail("image", "\"" + Printable(image) + "\" holds a snapshot; the image is a raw image or an ELF core");
  try {
    return MemoryOf(std::move(file));
  } catch (const HostError& e) {
    r.Fail("image", e.what());
  }
}

// The XMS driver's extended memory as given.
void ReadExtendedMemory(const SnapshotReader& r, const json& ext, MachineDesc& m) {
  r.Keys(ext, "xms.extended_memory", {"start", "end"}, {});
  m.ExtendedStart = r.Number(ext["start"], "xms.extended_memory.start", 0x100000000ULL, "32-bit linear addresses");
  m.ExtendedEnd = r.Number(ext["end"], "xms.extended_memory.end", 0x100000000ULL, "32-bit linear addresses");
}

// The extended memory a snapshot leaves out: with a list of free pieces,
// the span from the lowest block or piece to the end of the highest (from
// 0x110000 at the earliest); without one, the RAM that runs on from
// 0x110000, in whole KB, below 4 GB.
void DefaultExtendedMemory(MachineDesc& m) {
  m.ExtendedStart = 0x110000;
  if (m.XmsFree) {
    std::uint64_t first = ~std::uint64_t{0}, end = 0;
    const auto span = [&](std::uint64_t at, std::uint64_t bytes) {
      first = std::min(first, at);
      end = std::max(end, at + bytes);
    };
    for (const XmsBlockDesc& b : m.XmsBlocks) span(b.Linear, std::uint64_t{b.SizeKB} * 1024);
    for (const XmsFreePiece& p : *m.XmsFree) span(p.Linear, std::uint64_t{p.SizeKB} * 1024);
    if (end == 0) first = end = m.ExtendedStart;
    m.ExtendedStart = std::max(first, m.ExtendedStart);
    m.ExtendedEnd = std::max(end, m.ExtendedStart);
    m.ExtendedGiven = false;
    return;
  }
  std::uint64_t end = std::min<std::uint64_t>(m.Memory->ContiguousEnd(m.ExtendedStart), 0x100000000ULL);
  if (end < m.ExtendedStart) end = m.ExtendedStart;
  m.ExtendedEnd = m.ExtendedStart + (end - m.ExtendedStart) / 1024 * 1024;
}

XmsBlockDesc ReadBlock(const SnapshotReader& r, const json& b, const std::string& name) {
  r.Keys(b, name, {"handle", "address", "size_kb"}, {"lock_count", "note"});
  XmsBlockDesc d;
  d.Handle = static_cast<std::uint16_t>(r.Number(b["handle"], name + ".handle", Max16, "16 bits"));
  d.Linear = static_cast<std::uint32_t>(r.Number(b["address"], name + ".address", Max32, "32-bit linear addresses"));
  d.SizeKB = static_cast<std::uint16_t>(r.Number(b["size_kb"], name + ".size_kb", Max16, "16 bits"));
  if (b.contains("lock_count"))
    d.LockCount = static_cast<std::uint8_t>(r.Number(b["lock_count"], name + ".lock_count", 0xFF, "8 bits"));
  if (b.contains("note")) d.Note = r.String(b["note"], name + ".note");
  return d;
}

XmsFreePiece ReadFreePiece(const SnapshotReader& r, const json& p, const std::string& name) {
  r.Keys(p, name, {"address", "size_kb"}, {});
  XmsFreePiece d;
  d.Linear = static_cast<std::uint32_t>(r.Number(p["address"], name + ".address", Max32, "32-bit linear addresses"));
  d.SizeKB = static_cast<std::uint32_t>(r.Number(p["size_kb"], name + ".size_kb", Max32, "32 bits"));
  return d;
}

// The XMS driver: null for none. Format 2 may list its free memory.
void ReadXms(const SnapshotReader& r, const json& xms, std::uint64_t format, MachineDesc& m) {
  if (xms.is_null()) return;
  if (format >= 2) {
    r.Keys(xms, "xms", {}, {"extended_memory", "blocks", "free"});
  } else {
    r.Keys(xms, "xms", {}, {"extended_memory", "blocks"});
  }
  m.XmsPresent = true;
  if (xms.contains("extended_memory")) ReadExtendedMemory(r, xms["extended_memory"], m);
  if (xms.contains("blocks")) {
    const json& blocks = r.Array(xms["blocks"], "xms.blocks");
    for (std::size_t i = 0; i < blocks.size(); ++i)
      m.XmsBlocks.push_back(ReadBlock(r, blocks[i], "xms.blocks[" + std::to_string(i) + "]"));
  }
  if (xms.contains("free")) {
    const json& pieces = r.Array(xms["free"], "xms.free");
    m.XmsFree.emplace();
    for (std::size_t i = 0; i < pieces.size(); ++i)
      m.XmsFree->push_back(ReadFreePiece(r, pieces[i], "xms.free[" + std::to_string(i) + "]"));
  }
  if (!xms.contains("extended_memory")) DefaultExtendedMemory(m);
}

EmsHandleDesc ReadHandle(const SnapshotReader& r, const json& h, const std::string& name) {
  r.Keys(h, name, {"handle", "pages"}, {"note"});
  EmsHandleDesc d;
  d.Handle = static_cast<std::uint16_t>(r.Number(h["handle"], name + ".handle", Max16, "16 bits"));
  ReadPages(r, h["pages"], name + ".pages", d.Pages);
  if (h.contains("note")) d.Note = r.String(h["note"], name + ".note");
  return d;
}

// The EMS driver: null for none.
void ReadEms(const SnapshotReader& r, const json& ems, MachineDesc& m) {
  if (ems.is_null()) return;
  r.Keys(ems, "ems", {}, {"header_segment", "handles", "free_pages"});
  m.EmsPresent = true;
  if (ems.contains("header_segment"))
    m.EmsHeaderSegment =
        static_cast<std::uint16_t>(r.Number(ems["header_segment"], "ems.header_segment", Max16, "16 bits"));
  if (ems.contains("handles")) {
    const json& handles = r.Array(ems["handles"], "ems.handles");
    if (handles.size() > 255)
      r.Fail("ems.handles", std::to_string(handles.size()) + " handles, more than the 255 an EMS driver can report");
    for (std::size_t i = 0; i < handles.size(); ++i)
      m.EmsHandles.push_back(ReadHandle(r, handles[i], "ems.handles[" + std::to_string(i) + "]"));
  }
  if (ems.contains("free_pages")) ReadPages(r, ems["free_pages"], "ems.free_pages", m.EmsFreePages);
}

// The capture program and the memory it lay in: linear ranges [from, end).
void ReadCapture(const SnapshotReader& r, const json& capture, MachineDesc& m) {
  r.Keys(capture, "capture", {"footprint"}, {"program"});
  CaptureDesc d;
  if (capture.contains("program")) d.Program = r.String(capture["program"], "capture.program");
  const json& footprint = r.Array(capture["footprint"], "capture.footprint");
  // The platform keeps the program's own memory in a table of fixed room,
  // the data segment among it.
  if (footprint.size() > OwnRangesRoom - 1)
    r.Fail("capture.footprint", "lists " + std::to_string(footprint.size()) + " ranges; a capture lies in at most " +
                                    std::to_string(OwnRangesRoom - 1));
  for (std::size_t i = 0; i < footprint.size(); ++i) {
    const std::string name = "capture.footprint[" + std::to_string(i) + "]";
    const json& e = footprint[i];
    r.Keys(e, name, {"from", "end"}, {"what"});
    CaptureRange range;
    range.First = static_cast<std::uint32_t>(r.Number(e["from"], name + ".from", Max32, "32-bit linear addresses"));
    range.End = static_cast<std::uint32_t>(r.Number(e["end"], name + ".end", Max32, "32-bit linear addresses"));
    if (e.contains("what")) range.What = r.String(e["what"], name + ".what");
    d.Footprint.push_back(std::move(range));
  }
  m.Capture = std::move(d);
}

// The machine a snapshot's document describes, not yet checked as a whole.
MachineDesc ReadMachine(const SnapshotReader& r, const json& doc, const std::string& path) {
  // The format first: a later format may well have keys this PILK does not know.
  std::uint64_t format = 0;
  if (doc.is_object() && doc.contains("format")) {
    format = r.Number(doc["format"], "format", Max16, "16 bits");
    if (format < 1 || format > SnapshotFormat)
      r.Fail("format", "format " + std::to_string(format) + " is not known (this PILK reads formats 1 and 2)");
  }
  // The capture is format 2's; without a format the missing key is named.
  if (format != 1) {
    r.Keys(doc, "", {"format", "image", "a20_enabled", "xms", "ems"},
           {"name", "bios_memory_kb", "program_data_segment", "capture"});
  } else {
    r.Keys(doc, "", {"format", "image", "a20_enabled", "xms", "ems"},
           {"name", "bios_memory_kb", "program_data_segment"});
  }
  MachineDesc m;
  m.Name = doc.contains("name") ? r.String(doc["name"], "name") : std::filesystem::path(path).filename().string();
  m.Memory = ReadImage(r, doc, path, m);
  if (doc.contains("bios_memory_kb"))
    m.BiosKB = static_cast<std::uint16_t>(r.Number(doc["bios_memory_kb"], "bios_memory_kb", Max16, "16 bits"));
  m.A20Enabled = r.Bool(doc["a20_enabled"], "a20_enabled");
  if (doc.contains("program_data_segment") && !doc["program_data_segment"].is_null())
    m.ProgramDataSegment =
        static_cast<std::uint16_t>(r.Number(doc["program_data_segment"], "program_data_segment", Max16, "16 bits"));
  ReadXms(r, doc["xms"], format, m);
  ReadEms(r, doc["ems"], m);
  if (doc.contains("capture")) ReadCapture(r, doc["capture"], m);
  return m;
}

// An EMS driver always has the system's handle 0 active; a snapshot may
// leave it out when it holds no pages.
void AddSystemHandle(MachineDesc& m) {
  if (!m.EmsPresent) return;
  for (const EmsHandleDesc& h : m.EmsHandles)
    if (h.Handle == 0) return;
  // Handles are 0 to 254 and distinct, so there is room for it.
  EmsHandleDesc zero;
  zero.Note = "the system's handle";
  m.EmsHandles.insert(m.EmsHandles.begin(), std::move(zero));
}

}  // namespace

bool HoldsSnapshotText(const MappedFile& file) {
  if (file.Size() == 0) return false;
  // A file larger than a snapshot is one by its first 16 MiB, and then
  // refused as too large: no memory image holds that much text at its start.
  const std::uint64_t looked = std::min(file.Size(), SnapshotMaxBytes);
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(looked, 0x10000)));
  for (std::uint64_t at = 0; at < looked; at += chunk.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), looked - at));
    file.Copy(at, chunk.data(), n);
    if (at == 0) {
      // The first byte after a byte order mark and blanks (within the first chunk).
      std::size_t i = n >= 3 && chunk[0] == 0xEF && chunk[1] == 0xBB && chunk[2] == 0xBF ? 3 : 0;
      while (i < n && (chunk[i] == ' ' || chunk[i] == '\t' || chunk[i] == '\n' || chunk[i] == '\r')) ++i;
      if (i == n || chunk[i] != '{') return false;
    }
    if (std::memchr(chunk.data(), 0, n) != nullptr) return false;
  }
  return true;
}

MachineDesc LoadSnapshot(const std::string& path, std::size_t programDataBytes) {
  return SnapshotFrom(MappedFile::Open(path, MappedFile::Kind::Snapshot), programDataBytes);
}

MachineDesc SnapshotFrom(const std::shared_ptr<const MappedFile>& file, std::size_t programDataBytes) {
  const std::string& path = file->Path();
  const SnapshotReader r(path);
  try {
    const MemoryReserve reserve;
    MachineDesc m = ReadMachine(r, ParseStrict(SnapshotText(*file, r), r), path);
    ValidateMachine(m, path, programDataBytes);
    AddSystemHandle(m);
    return m;
  } catch (const std::bad_alloc&) {
    r.Fail("", "out of memory while reading the snapshot");
  }
}

}  // namespace pilk
