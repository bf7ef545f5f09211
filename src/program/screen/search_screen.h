// The screens of the search itself: the program's title, the prompt boxes
// with the phrase, and the box that holds a region's gauge.
#pragma once

#include <string_view>

#include "program/recovery/record_format.h"
#include "program/screen/screen_primitives.h"

// The title of the prompt box and of the closing box after a save.
inline constexpr Text ProgramTitle = " PILK V" PILK_VERSION " ";

// The prompt box and the empty search field.
void ShowPromptBoxes();
// The prompt boxes again, the phrase in the field, the cursor hidden.
void ShowPrompt();
// Draws the gauge box with a 60-character title and hides the cursor.
void ShowGaugeBox(std::string_view title);
