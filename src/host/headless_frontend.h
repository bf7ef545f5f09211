// The headless front end: keys from a key script or a stream, virtual time,
// and, without a --screen file, the last screen's 25 text lines printed to
// standard output when the run ends.
#pragma once

#include <memory>

#include "platform/front_end.h"

namespace pilk {

std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd(bool printScreen);

}  // namespace pilk
