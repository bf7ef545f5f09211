// The dialogue about one hit.
#pragma once

void ConfirmHit();
