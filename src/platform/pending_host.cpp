// Placeholder until the host command line lands.
#include "platform/host.h"

int RunHost(int, char**) { return 0; }
