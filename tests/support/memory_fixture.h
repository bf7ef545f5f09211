// Small machines with XMS and EMS drivers for the tests of the memory
// managers, the XMS blocks, the EMS handles and their passes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"
#include "platform/platform_state.h"
#include "program/driver/startup.h"
#include "program/memory/ems_handles.h"
#include "program/memory/memory_managers.h"
#include "program/memory/xms_blocks.h"
#include "program/screen/screen_primitives.h"
#include "program/state/data_segment.h"
#include "support/test_machine.h"

namespace memory_fixture {

inline constexpr std::uint32_t kExtendedStart = 0x110000;
inline constexpr std::uint16_t kFirstHandle = 0x2A40;  // the handles the tests give their blocks

// Blank conventional memory followed by extendedKB of extended memory.
inline std::vector<std::uint8_t> ImageWithExtended(std::uint32_t extendedKB) {
  return testing_machine::BlankImage(kExtendedStart + std::size_t{extendedKB} * 1024);
}

inline void Fill(std::vector<std::uint8_t>& image, std::size_t from, std::size_t count, std::uint8_t value) {
  std::memset(image.data() + from, value, count);
}

// A machine whose XMS driver manages all extended memory of the image; the
// blocks listed are allocated, the rest is free.
inline pilk::MachineDesc XmsMachine(std::vector<std::uint8_t> image, std::vector<pilk::XmsBlockDesc> blocks,
                                    bool a20Enabled = false) {
  std::uint64_t end = image.size();
  pilk::MachineDesc m = testing_machine::LowOnlyMachine(std::move(image));
  m.XmsPresent = true;
  m.XmsBlocks = std::move(blocks);
  m.ExtendedStart = kExtendedStart;
  m.ExtendedEnd = end;
  m.A20Enabled = a20Enabled;
  return m;
}

// EMS pages of a machine: page n of the image lies at pageBase + n * 16 KB.
inline std::vector<std::uint64_t> Pages(std::uint64_t pageBase, std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint64_t> pages;
  for (std::uint32_t n = 0; n < count; ++n) pages.push_back(pageBase + std::uint64_t{first + n} * 16384);
  return pages;
}

inline void AddEms(pilk::MachineDesc& m, std::vector<pilk::EmsHandleDesc> handles,
                   std::vector<std::uint64_t> freePages) {
  m.EmsPresent = true;
  m.EmsHandles = std::move(handles);
  m.EmsFreePages = std::move(freePages);
}

// The phrase as phrase entry leaves it, PhraseZPtr addressing PhraseZ.
inline void SetPhrase(std::string_view phrase) {
  std::memset(PhraseZ, 0, sizeof PhraseZ);
  std::memcpy(PhraseZ, phrase.data(), phrase.size());
  SearchPhrase.Length = static_cast<std::uint8_t>(phrase.size());
  std::memcpy(SearchPhrase.Chars, phrase.data(), phrase.size());
  PhraseZPtr = DataAddress(PhraseZ);
}

// Installs the machine and sets the state as start-up leaves it, without
// the memory managers.
inline void InstallOnly(const pilk::MachineDesc& m) {
  PlatformReset();
  pilk::InstallMachine(m);
  ResetDataSegment();
  ScanBufferPtr = DataAddress(ScanBuffer);
  MessageRow = 11;
}

// Installs the machine and runs the memory managers' start-up steps.
inline void StartOn(const pilk::MachineDesc& m) {
  InstallOnly(m);
  StartMemoryManagers();
}

}  // namespace memory_fixture
