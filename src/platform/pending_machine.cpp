// Placeholder until the demo machine lands.
#include "platform/machine.h"

namespace pilk {
MachineDesc DemoMachine() { return {}; }
}  // namespace pilk
