#include "program/state/data_segment.h"

#include <cstring>

#include "platform/real_mode_services.h"

DataSegmentLayout DS;

void ResetDataSegment() {
  DS = DataSegmentLayout{};
  DS.LowGaugePos = 1;
  DS.XmsGaugePos = 1;
  DS.EmsGaugePos = 1;
  RegisterProgramData(&DS, sizeof DS);
}

FarPtr DataAddress(const void* field) {
  auto offset =
      static_cast<std::uintptr_t>(static_cast<const std::uint8_t*>(field) - reinterpret_cast<const std::uint8_t*>(&DS));
  return FarPtr{static_cast<std::uint16_t>(offset), ProgramDataSegment()};
}

std::uint8_t* DataBytesAt(FarPtr p, std::size_t count) {
  std::int64_t linear = static_cast<std::int64_t>(p.Segment) * 16 + p.Offset;
  std::int64_t base = static_cast<std::int64_t>(ProgramDataSegment()) * 16;
  std::int64_t index = linear - base;
  if (index < 0 || static_cast<std::uint64_t>(index) + count > sizeof(DataSegmentLayout)) return nullptr;
  return reinterpret_cast<std::uint8_t*>(&DS) + index;
}

std::uint8_t PhraseLength() { return static_cast<std::uint8_t>(std::strlen(reinterpret_cast<const char*>(PhraseZ))); }

PhrasePattern SearchPattern() {
  const std::uint8_t* first = DataBytesAt(PhraseZPtr, 1);
  if (first == nullptr) return {};
  const auto room = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(&DS) + sizeof DS - first);
  const void* zero = std::memchr(first, 0, room);
  if (zero == nullptr) return {};
  return {first, static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - first)};
}
