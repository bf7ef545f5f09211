// Machine snapshots: a small JSON file naming one memory image and saying
// what the machine's drivers held (docs/machine-snapshots.md). Reading is
// strict: unknown keys, wrong types and inconsistent entries are refused,
// naming the snapshot, the entry and the problem.
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "machines/machine_files.h"
#include "machines/machines.h"
#include "machines/mapped_file.h"
#include "platform/machine.h"

namespace pilk {
namespace {

using nlohmann::json;

constexpr int SnapshotFormat = 1;
constexpr std::uintmax_t SnapshotMaxBytes = 64u << 20;

class SnapshotReader {
 public:
  explicit SnapshotReader(std::string source) : source_(std::move(source)) {}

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
        Fail(entry, "unknown key \"" + key + "\" (known here: " + list + ")");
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
      Fail(entry, "must be a whole number");
    } else if (v.is_string()) {
      const std::string s = v.get<std::string>();
      if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        Fail(entry, "\"" + s + "\" is no number (write a number or a hexadecimal string like \"0x1F0\")");
      if (s.size() > 2 + 16) Fail(entry, "\"" + s + "\" has too many digits");
      for (std::size_t i = 2; i < s.size(); ++i) {
        const char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) Fail(entry, "\"" + s + "\" is no hexadecimal number");
        value = (value << 4) | static_cast<std::uint64_t>(d);
      }
    } else {
      Fail(entry, "must be a number, not " + TypeName(v));
    }
    if (value > max) Fail(entry, std::to_string(value) + " does not fit " + width);
    return value;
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
  // Duplicate keys would silently drop one of the two values: refuse them.
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text, watch, true, false);
  } catch (const json::exception& e) {  // a syntax error, or a number too large for any type
    std::string what = e.what();
    auto cut = what.find("] ");
    if (cut != std::string::npos) what = what.substr(cut + 2);
    r.Fail("", "not valid JSON: " + what);
  }
  if (!duplicate.empty()) r.Fail("", "the key \"" + duplicate + "\" appears twice in one object");
  return doc;
}

// The snapshot's text: the file mapped once, no larger than a snapshot can be.
std::string SnapshotText(const std::string& path, const SnapshotReader& r) {
  const std::shared_ptr<const MappedFile> file = MappedFile::Open(path, "snapshot file");
  if (file->Size() > SnapshotMaxBytes) r.Fail("", "is too large for a snapshot (" + std::to_string(file->Size()) + " bytes)");
  std::string text(static_cast<std::size_t>(file->Size()), '\0');
  file->Copy(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  return text;
}

// The image, relative to the snapshot's folder unless absolute.
std::shared_ptr<const PhysicalMemory> ReadImage(const SnapshotReader& r, const json& doc, const std::string& path) {
  const std::string image = r.String(doc["image"], "image");
  if (image.empty()) r.Fail("image", "names no file");
  if (image.find('\0') != std::string::npos) r.Fail("image", "holds a zero character, which no file name can");
  if (NameEndsInJson(image)) r.Fail("image", "\"" + image + "\" is a snapshot's name; the image is a raw image or an ELF core");
  std::filesystem::path imagePath(image);
  if (imagePath.is_relative()) imagePath = std::filesystem::path(path).parent_path() / imagePath;
  try {
    return OpenMemoryImage(imagePath.string());
  } catch (const HostError& e) {
    r.Fail("image", e.what());
  }
}

// The XMS driver's extended memory: as given, or the RAM that runs on from
// 0x110000, in whole KB, below 4 GB.
void ReadExtendedMemory(const SnapshotReader& r, const json& xms, MachineDesc& m) {
  if (xms.contains("extended_memory")) {
    const json& ext = xms["extended_memory"];
    r.Keys(ext, "xms.extended_memory", {"start", "end"}, {});
    m.ExtendedStart = r.Number(ext["start"], "xms.extended_memory.start", 0x100000000ULL, "32-bit linear addresses");
    m.ExtendedEnd = r.Number(ext["end"], "xms.extended_memory.end", 0x100000000ULL, "32-bit linear addresses");
    return;
  }
  m.ExtendedStart = 0x110000;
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

// The XMS driver: null for none.
void ReadXms(const SnapshotReader& r, const json& xms, MachineDesc& m) {
  if (xms.is_null()) return;
  r.Keys(xms, "xms", {}, {"extended_memory", "blocks"});
  m.XmsPresent = true;
  ReadExtendedMemory(r, xms, m);
  if (!xms.contains("blocks")) return;
  const json& blocks = r.Array(xms["blocks"], "xms.blocks");
  for (std::size_t i = 0; i < blocks.size(); ++i)
    m.XmsBlocks.push_back(ReadBlock(r, blocks[i], "xms.blocks[" + std::to_string(i) + "]"));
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
    m.EmsHeaderSegment = static_cast<std::uint16_t>(r.Number(ems["header_segment"], "ems.header_segment", Max16, "16 bits"));
  if (ems.contains("handles")) {
    const json& handles = r.Array(ems["handles"], "ems.handles");
    if (handles.size() > 255)
      r.Fail("ems.handles", std::to_string(handles.size()) + " handles, more than the 255 an EMS driver can report");
    for (std::size_t i = 0; i < handles.size(); ++i)
      m.EmsHandles.push_back(ReadHandle(r, handles[i], "ems.handles[" + std::to_string(i) + "]"));
  }
  if (ems.contains("free_pages")) ReadPages(r, ems["free_pages"], "ems.free_pages", m.EmsFreePages);
}

// The machine a snapshot's document describes, not yet checked as a whole.
MachineDesc ReadMachine(const SnapshotReader& r, const json& doc, const std::string& path) {
  r.Keys(doc, "", {"format", "image", "a20_enabled", "xms", "ems"}, {"name", "bios_memory_kb", "program_data_segment"});
  const std::uint64_t format = r.Number(doc["format"], "format", Max16, "16 bits");
  if (format != SnapshotFormat)
    r.Fail("format", "format " + std::to_string(format) + " is not known (this PILK reads format " +
                         std::to_string(SnapshotFormat) + ")");
  MachineDesc m;
  m.Name = doc.contains("name") ? r.String(doc["name"], "name") : std::filesystem::path(path).filename().string();
  m.Memory = ReadImage(r, doc, path);
  if (doc.contains("bios_memory_kb"))
    m.BiosKB = static_cast<std::uint16_t>(r.Number(doc["bios_memory_kb"], "bios_memory_kb", Max16, "16 bits"));
  m.A20Enabled = r.Bool(doc["a20_enabled"], "a20_enabled");
  if (doc.contains("program_data_segment") && !doc["program_data_segment"].is_null())
    m.ProgramDataSegment =
        static_cast<std::uint16_t>(r.Number(doc["program_data_segment"], "program_data_segment", Max16, "16 bits"));
  ReadXms(r, doc["xms"], m);
  ReadEms(r, doc["ems"], m);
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

MachineDesc LoadSnapshot(const std::string& path, std::size_t programDataBytes) {
  const SnapshotReader r(path);
  MachineDesc m = ReadMachine(r, ParseStrict(SnapshotText(path, r), r), path);
  ValidateMachine(m, path, programDataBytes);
  AddSystemHandle(m);
  return m;
}

}  // namespace pilk
