// The current front end.
#include "platform/front_end.h"

namespace pilk {

void SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd) {
  FrontEndSlot() = frontEnd ? std::move(frontEnd) : std::make_unique<FrontEnd>();
}

}  // namespace pilk
