// The search over the three regions and the pass over conventional memory.
#pragma once

void SearchLoop();
void ScanLowMemory();
