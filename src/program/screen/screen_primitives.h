// Cell output through the video services, the text cursor, framed boxes.
#pragma once

#include <cstdint>
#include <string_view>

// Strings handed to the screen are byte strings in code page 437; WriteAt
// and ShowBox use at most their first 80 characters.
using Text = std::string_view;

void PutCharAttr(std::uint8_t attribute, std::uint8_t character);
void PutCharRepeat(std::uint8_t attribute, std::uint8_t character, std::uint16_t count);
void WriteAt(std::uint8_t column, std::uint8_t row, std::uint8_t attribute, Text text);
void CursorSave();
// 0 hides the cursor, 1 restores its saved shape, any other value does nothing.
void CursorMode(std::uint8_t mode);
void CursorHide();
void CursorRestore();
void DrawFrame(std::uint8_t left, std::uint8_t top, std::uint8_t attribute, std::uint8_t width, std::uint8_t height);
void ShowBox(std::uint8_t row, std::uint8_t attribute, Text body, Text title);
