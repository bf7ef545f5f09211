// The program's frame: the entry sequence, start-up, the phrase from the
// command line or the keyboard, the closing message and the exit handler.
#include "program/driver/startup.h"

#include <cstring>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/real_mode.h"
#include "program/driver/search_loop.h"
#include "program/memory/ems_handles.h"
#include "program/memory/memory_managers.h"
#include "program/memory/xms_blocks.h"
#include "program/scoring/text_stretches.h"
#include "program/screen/screen_primitives.h"
#include "program/screen/search_screen.h"
#include "program/state/data_segment.h"

namespace {

constexpr std::uint8_t kBoxAttr = 0x12;

Text PhraseText() { return Text(reinterpret_cast<const char*>(SearchPhrase.Chars), SearchPhrase.Length); }

void CopySearchPhraseToZ() {
  std::memcpy(PhraseZ, SearchPhrase.Chars, SearchPhrase.Length);
  PhraseZ[SearchPhrase.Length] = 0;
}

void PhraseFromCommandLine() {
  SearchPhrase.Length = 0;
  // Each word and a blank, for as long as the phrase has room: a word
  // needs no more room than the phrase has.
  char word[PhraseCapacity + 1];
  for (std::size_t i = 1; i <= ParamCount(); ++i) {
    std::size_t length = ParamStr(i, word, PhraseCapacity);
    word[length++] = ' ';
    for (std::size_t k = 0; k < length; ++k) {
      if (SearchPhrase.Length == PhraseCapacity) break;
      SearchPhrase.Chars[SearchPhrase.Length++] = static_cast<std::uint8_t>(word[k]);
    }
  }
  SearchPhrase.Length = static_cast<std::uint8_t>(SearchPhrase.Length - 1);
  WriteAt(17, 9, 0x07, PhraseText());
  CopySearchPhraseToZ();
}

void PhraseFromKeyboard() {
  std::uint8_t line[128];
  std::size_t typed = ConsoleReadLine(line);
  std::size_t n = 0;
  while (n < typed && n < PhraseMax && line[n] != 0x0D && line[n] != 0x1A) {
    PhraseZ[n] = line[n];
    ++n;
  }
  PhraseZ[n] = 0;
  SearchPhrase.Length = static_cast<std::uint8_t>(n);
  std::memcpy(SearchPhrase.Chars, PhraseZ, n);
}

}  // namespace

void PilkProgram() {
  ResetDataSegment();
  ForgetTextStretches();
  ConsoleOpen();
  StartUp();
  StartMemoryManagers();
  ShowPromptBoxes();
  if (ParamCount() > 0) {
    PhraseFromCommandLine();
  } else {
    PhraseFromKeyboard();
  }
  PhraseZPtr = DataAddress(PhraseZ);
  ScanBufferPtr = DataAddress(ScanBuffer);
  SearchLoop();
  ShowClosingMessage();
  Halt(0);
}

void StartMemoryManagers() {
  DetectMemoryManagers();
  if (EmsPresent) {
    EmsReserveAll();
    EmsHandlePages();
  }
  if (XmsPresent) {
    XmsReserveLargest();
    XmsCensus();
  }
}

void StartUp() {
  ConsoleClearScreen();
  MessageRow = 11;
  LowCursor = MakeFar(0x0010, 0x0000);
  LowTop = MakeFar(static_cast<std::uint16_t>(BiosMemorySizeKB() * 64), 0x0000);
  ScanBufferPtr = DataAddress(ScanBuffer);
  TextSaved = 0;
  SearchOver = 0;
  SavedExitHandler = GetExitHandler();
  SetExitHandler(CodeAddressOf(ExitCleanup));
  CursorSave();
}

void ShowClosingMessage() {
  if (TextSaved) {
    ShowBox(17, kBoxAttr, "  Recovered text put in file PIL.K  ", ProgramTitle);
  } else {
    ShowBox(static_cast<std::uint8_t>(MessageRow + 3), kBoxAttr, "  Try a new phrase?  ", " Text not found ");
    for (int r = MessageRow + 6; r <= 24; ++r) {
      ConsoleGotoXY(1, static_cast<std::uint8_t>(r));
      ConsoleClearEol();
    }
  }
  ConsoleGotoXY(1, 24);
}

void ExitCleanup() {
  SetExitHandler(SavedExitHandler);
  ReleaseMemoryManagers();
  CursorRestore();
}

std::size_t PilkDataBytes() { return sizeof(DataSegmentLayout); }
