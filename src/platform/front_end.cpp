// The current front end.
#include "platform/front_end.h"

namespace pilk {

namespace {
std::unique_ptr<FrontEnd>& Slot() {
  static std::unique_ptr<FrontEnd> slot = std::make_unique<FrontEnd>();
  return slot;
}
}  // namespace

FrontEnd& CurrentFrontEnd() { return *Slot(); }

void SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd) {
  Slot() = frontEnd ? std::move(frontEnd) : std::make_unique<FrontEnd>();
}

}  // namespace pilk
