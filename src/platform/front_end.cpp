// The current front end and its keys.
#include "platform/front_end.h"

namespace pilk {

void SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd, std::unique_ptr<KeySource> keys) {
  FrontEndSlots& slots = FrontEndSlot();
  slots.Keys.reset();
  slots.Screen = frontEnd ? std::move(frontEnd) : std::make_unique<FrontEnd>();
  KeyboardSetSource(std::move(keys));
}

}  // namespace pilk
