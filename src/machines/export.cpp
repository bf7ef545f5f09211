// --export-machine: writes a machine as a snapshot, a JSON file and a raw
// image of its physical memory, into a folder. Existing files are never
// overwritten, and a failed export leaves nothing half-written behind.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "machines/formats_common.h"
#include "machines/machines.h"
#include "platform/ems_driver.h"
#include "platform/machine.h"
#include "platform/printable.h"

namespace pilk {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* SnapshotName = "machine.json";
constexpr const char* ImageName = "memory.bin";

std::string Hex(std::uint64_t value, int digits) { return "0x" + HexString(value, digits); }

// A file this export creates; removed again unless the export completes.
class NewFile {
 public:
  explicit NewFile(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      const int err = errno;
      if (err == EEXIST) throw HostError(Printable(path_) + ": already exists; an export never overwrites a file");
      throw HostError(Printable(path_) + ": cannot create: " + std::strerror(err));
    }
  }
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void Write(const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
      const ssize_t n = ::write(fd_, p, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw HostError(Printable(path_) + ": cannot write: " + std::strerror(n < 0 ? errno : ENOSPC));
      p += n;
      count -= static_cast<std::size_t>(n);
    }
  }
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw HostError(Printable(path_) + ": cannot write: " + std::strerror(errno));
  }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// The memory the machine uses: the first megabyte and the high memory area,
// the XMS driver's extended memory and every EMS page. Memory beyond (a
// ROM or a video card's memory mapped high up) is left out of the image.
std::uint64_t UsedEnd(const MachineDesc& m) {
  const PhysicalMemory& mem = *m.Memory;
  std::uint64_t end = std::min<std::uint64_t>(mem.End(), 0x110000);
  if (m.XmsPresent) end = std::max(end, m.ExtendedEnd);
  for (const XmsBlockDesc& b : m.XmsBlocks)
    end = std::max(end, std::uint64_t{b.Linear} + std::uint64_t{b.SizeKB} * 1024);
  if (m.XmsFree)
    for (const XmsFreePiece& p : *m.XmsFree)
      end = std::max(end, std::uint64_t{p.Linear} + std::uint64_t{p.SizeKB} * 1024);
  for (const EmsHandleDesc& h : m.EmsHandles)
    for (std::uint64_t p : h.Pages) end = std::max(end, p + 16384);
  for (std::uint64_t p : m.EmsFreePages) end = std::max(end, p + 16384);
  return end;
}

// Page addresses, runs of consecutive pages written as {"from", "count"}.
ordered_json Pages(const std::vector<std::uint64_t>& pages) {
  ordered_json list = ordered_json::array();
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t n = 1;
    while (i + n < pages.size() && pages[i + n] == pages[i] + n * 16384) ++n;
    if (n == 1) {
      list.push_back(Hex(pages[i], 8));
    } else {
      ordered_json run;
      run["from"] = Hex(pages[i], 8);
      run["count"] = n;
      list.push_back(run);
    }
    i += n;
  }
  return list;
}

ordered_json SnapshotJson(const MachineDesc& m) {
  ordered_json j;
  // Format 1 unless the machine needs what only format 2 says.
  j["format"] = m.XmsFree || m.Capture ? 2 : 1;
  j["name"] = m.Name;
  j["image"] = ImageName;
  j["bios_memory_kb"] = EffectiveBiosKB(m);
  j["a20_enabled"] = m.A20Enabled;
  if (m.ProgramDataSegment) j["program_data_segment"] = Hex(*m.ProgramDataSegment, 4);
  if (m.XmsPresent) {
    ordered_json xms;
    // A span the snapshot left out is left out again, so that it reads back
    // as the same span.
    if (m.ExtendedGiven || !m.XmsFree)
      xms["extended_memory"] = {{"start", Hex(m.ExtendedStart, 8)}, {"end", Hex(m.ExtendedEnd, 8)}};
    ordered_json blocks = ordered_json::array();
    for (const XmsBlockDesc& b : m.XmsBlocks) {
      ordered_json e;
      e["handle"] = Hex(b.Handle, 4);
      e["address"] = Hex(b.Linear, 8);
      e["size_kb"] = b.SizeKB;
      e["lock_count"] = b.LockCount;
      if (!b.Note.empty()) e["note"] = b.Note;
      blocks.push_back(e);
    }
    xms["blocks"] = blocks;
    if (m.XmsFree) {
      ordered_json free = ordered_json::array();
      for (const XmsFreePiece& p : *m.XmsFree) free.push_back({{"address", Hex(p.Linear, 8)}, {"size_kb", p.SizeKB}});
      xms["free"] = free;
    }
    j["xms"] = xms;
  } else {
    j["xms"] = nullptr;
  }
  if (m.EmsPresent) {
    ordered_json ems;
    ems["header_segment"] = Hex(m.EmsHeaderSegment.value_or(EmsDefaultHeaderSegment), 4);
    ordered_json handles = ordered_json::array();
    for (const EmsHandleDesc& h : m.EmsHandles) {
      ordered_json e;
      e["handle"] = Hex(h.Handle, 2);
      e["pages"] = Pages(h.Pages);
      if (!h.Note.empty()) e["note"] = h.Note;
      handles.push_back(e);
    }
    ems["handles"] = handles;
    ems["free_pages"] = Pages(m.EmsFreePages);
    j["ems"] = ems;
  } else {
    j["ems"] = nullptr;
  }
  if (m.Capture) {
    ordered_json capture;
    if (!m.Capture->Program.empty()) capture["program"] = m.Capture->Program;
    ordered_json footprint = ordered_json::array();
    for (const CaptureRange& r : m.Capture->Footprint) {
      ordered_json e;
      if (!r.What.empty()) e["what"] = r.What;
      e["from"] = Hex(r.First, 8);
      e["end"] = Hex(r.End, 8);
      footprint.push_back(e);
    }
    capture["footprint"] = footprint;
    j["capture"] = capture;
  }
  return j;
}

}  // namespace

std::string ExportMachine(const MachineDesc& machine, const std::string& dir, std::size_t programDataBytes) {
  ValidateMachine(machine, machine.Name.empty() ? std::string("the machine") : machine.Name, programDataBytes);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw HostError(Printable(dir) + ": cannot create the folder: " + ec.message());
  if (!std::filesystem::is_directory(dir, ec)) throw HostError(Printable(dir) + ": is not a folder");

  std::string jsonPath = (std::filesystem::path(dir) / SnapshotName).string();
  const std::string imagePath = (std::filesystem::path(dir) / ImageName).string();
  if (std::filesystem::exists(jsonPath, ec))
    throw HostError(Printable(jsonPath) + ": already exists; an export never overwrites a file");

  NewFile image(imagePath);
  const std::uint64_t end = UsedEnd(machine);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::uint64_t at = 0; at < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
    machine.Memory->ReadBlock(at, buffer.data(), n);
    image.Write(buffer.data(), n);
    at += n;
  }
  image.Close();

  NewFile snapshot(jsonPath);
  const std::string text = SnapshotJson(machine).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  snapshot.Write(text.data(), text.size());
  snapshot.Close();

  image.Keep();
  snapshot.Keep();
  return jsonPath;
}

}  // namespace pilk
