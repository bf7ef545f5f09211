// Placeholders until the screen, console, keyboard, process and file services land.
#include <stdexcept>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/process.h"
#include "platform/video.h"

void VideoWriteCharAttr(std::uint8_t, std::uint8_t, std::uint16_t) {}
CursorState VideoReadCursor(std::uint8_t) { return {}; }
void VideoSetCursorPosition(std::uint8_t, std::uint8_t, std::uint8_t) {}
void VideoSetCursorShape(std::uint8_t, std::uint8_t) {}
std::uint8_t VideoActivePage() { return 0; }
void ConsoleOpen() {}
std::uint8_t ConsoleAttribute() { return 7; }
void ConsoleWriteChar(std::uint8_t) {}
void ConsoleWrite(const std::uint8_t*, std::size_t) {}
void ConsoleWriteLine() {}
void ConsoleGotoXY(std::uint8_t, std::uint8_t) {}
std::uint8_t ConsoleWhereX() { return 1; }
std::uint8_t ConsoleWhereY() { return 1; }
void ConsoleClearScreen() {}
void ConsoleClearEol() {}
std::size_t ConsoleReadLine(std::uint8_t*) { return 0; }
std::uint8_t ConsoleReadKey() { return 0; }
bool ConsoleKeyPressed() { return false; }
void ConsoleDelay(std::uint16_t) {}
FarProc CodeAddressOf(ExitHandlerFn) { return {}; }
FarProc GetExitHandler() { return {}; }
void SetExitHandler(FarProc) {}
void Halt(std::uint8_t code) { throw ProgramEnded{code}; }
void RunError(std::uint8_t code) { throw ProgramEnded{code}; }
void BreakStop() { throw ProgramEnded{255}; }
std::uint16_t FileOpenAppend(const char*, FileHandle&) { return 2; }
std::uint16_t FileCreate(const char*, FileHandle&) { return 5; }
std::uint16_t FileWrite(FileHandle, const std::uint8_t*, std::uint16_t) { return 0; }
std::uint16_t FileClose(FileHandle) { return 0; }
void PlatformReset() {}
void KeyboardSetScript(std::string_view) {}
std::uint8_t ScreenChar(int, int) { return 0x20; }
std::uint8_t ScreenAttr(int, int) { return 7; }
std::string ScreenRowText(int) { return {}; }
std::string ScreenDump() { return {}; }
std::uint64_t VirtualMilliseconds() { return 0; }
int BellCount() { return 0; }
void SetCommandTail(const std::string&) {}
std::size_t ParamCount() { return 0; }
std::string ParamStr(std::size_t) { return {}; }
