// A whole headless run on a fuzzed machine: the fuzzed bytes are a raw image
// (a few hundred KB of conventional memory), opened as --machine opens it,
// and PILK searches it for a fixed phrase with a key script, as
//   pilk --machine IMAGE --keys nnnnnnnnnnnnnnnn gooseberry bushes
// does, in a scratch folder. When the image's last byte is even, the script
// answers y after (last byte / 2 % 8) n's instead, and the text is saved.
// The run ends as a run may (the closing message, or the used-up script as
// the break key), PIL.K is written only after a y, and the text it holds is
// bytes of the memory as they stand there.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/script_keys.h"
#include "machines/machines.h"
#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "program/driver/startup.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPhrase = "gooseberry bushes";
constexpr std::uint64_t kConventionalEnd = 0xA0000;

pilk_fuzz::ScratchFolder& Folder() {
  static pilk_fuzz::ScratchFolder folder;
  return folder;
}

std::string KeysFor(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t last = size > 0 ? data[size - 1] : 1;
  if (last % 2 != 0) return std::string(16, 'n');
  return std::string(last / 2 % 8, 'n') + "y";
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every text saved in a record: what follows a header line up to the next
// record (a run saves at most one).
void CheckRecord(const std::string& record, const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kHeaderEnd = " h)  ***   \x0A\x0D\x0A\x0D";
  if (record.rfind("\x0A\x0D\x0A\x0D", 0) != 0) pilk_fuzz::Finding("PIL.K does not start with a header line");
  const std::size_t at = record.find(kHeaderEnd);
  if (at == std::string::npos) pilk_fuzz::Finding("PIL.K holds no whole header line");
  const std::string_view text = std::string_view(record).substr(at + kHeaderEnd.size());
  if (text.empty()) return;
  // Conventional memory as the program reads it: the image, 0xFF past it.
  std::string memory(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, kConventionalEnd));
  memory.resize(kConventionalEnd, '\xFF');
  if (memory.find(text) == std::string::npos) pilk_fuzz::Finding("PIL.K holds text that the memory does not hold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& folder = Folder().Path();
  const fs::path recovery = folder / "PIL.K";
  std::error_code ec;
  fs::remove(recovery, ec);

  pilk_fuzz::MemoryFile file(data, size);
  pilk::MachineDesc machine;
  try {
    machine = pilk::MachineFromMemory(pilk::OpenRawImage(file.Path()));
    pilk::ValidateMachine(machine, file.Path(), PilkDataBytes());
  } catch (const pilk::HostError&) {
    return 0;  // refused before the run, as the host refuses it
  }

  const std::string keys = KeysFor(data, size);
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  PlatformReset();
  pilk::InstallMachine(machine);
  KeyboardSetScript(keys);
  SetCommandTail(kPhrase);
  const int code = RunProgram(PilkProgram);
  fs::current_path(previous);

  if (code != 0 && code != 255) pilk_fuzz::Finding("the run ended with exit code " + std::to_string(code));
  const bool saved = fs::exists(recovery);
  if (saved && keys.back() != 'y') pilk_fuzz::Finding("PIL.K written without a y");
  if (saved) CheckRecord(ReadAll(recovery), data, size);
  return 0;
}
