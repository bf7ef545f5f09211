// The recovery file PIL.K and the byte-by-byte save with its stop rules.
#pragma once

#include "platform/real_mode.h"

void SaveFromLow(FarPtr top);
void SaveFromXms(FarPtr top);
void SaveFromEms(FarPtr top);
