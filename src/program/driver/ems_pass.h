#pragma once
// One pass of the search over the EMS handles.
void ScanEmsHandles();
