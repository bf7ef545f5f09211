#include "driver/data_segment.h"

#include <cstring>

DataSegmentLayout DS;
const std::size_t ProgramDataBytes = sizeof(DataSegmentLayout);

void ResetDataSegment() {
  DS = DataSegmentLayout{};
  DS.LowGaugePos = 1;
  DS.XmsGaugePos = 1;
  DS.EmsGaugePos = 1;
  RegisterProgramData(&DS, sizeof DS);
}

FarPtr DataAddress(const void* field) {
  auto offset = static_cast<std::uintptr_t>(static_cast<const std::uint8_t*>(field) -
                                            reinterpret_cast<const std::uint8_t*>(&DS));
  return FarPtr{static_cast<std::uint16_t>(offset), ProgramDataSegment()};
}
