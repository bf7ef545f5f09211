#pragma once
// One pass of the search over the XMS blocks.
void ScanXmsBlocks();
