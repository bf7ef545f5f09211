// The built-in demo machine: what it holds and where, for the tests and the
// README. The machine itself is pilk::DemoMachine() (platform/machine.h).
#pragma once

#include <cstdint>
#include <string>

namespace pilk::demo {

// The phrase the README runs: it occurs in the lost letter, in a command
// history (a hit to refuse), in a clipboard's binary record (not text: never
// shown), in the editor's zero-terminated find string (passed over) and in
// PILK's own data (passed over). The letter is the second hit shown.
inline constexpr const char* LetterPhrase = "gooseberry bushes";
// A phrase of the letter that also occurs once in free extended memory and
// once in unallocated expanded memory: one hit in each region.
inline constexpr const char* SharedPhrase = "the old mill";

// The texts, with CR LF line ends, as the machine holds them.
std::string Letter();       // conventional memory: the editor's freed buffer
std::string HistoryText();  // conventional memory: the command history's entries
std::string MinutesText();  // XMS: the editor's block (a second lost text)
std::string RecipeText();   // XMS: stale sectors in the disk cache (split over sectors)
std::string MemoText();     // XMS: the RAM disk's deleted document
std::string MailText();     // XMS: free memory, left by a mail program that ended
std::string StoryText();    // EMS: the editor's text paged out (handle 1)
std::string ModemText();    // EMS: the communications program's receive buffer (handle 3)
std::string NotesText();    // EMS: unallocated pages, left by a program that ended

// Where things lie.
inline constexpr std::uint16_t FirstMcbSegment = 0x0B00;
inline constexpr std::uint16_t PilkPspSegment = 0x1658;
inline constexpr std::uint16_t PilkDataSegment = 0x18E8;  // after the PSP and 10 KB of code
inline constexpr std::uint32_t HistoryLinear = 0x0FD40;   // first byte of the history's entries
inline constexpr std::uint32_t ClipLinear = 0x14A40;      // the clipboard's record
inline constexpr std::uint32_t FindStringLinear = 0x30400;
inline constexpr std::uint32_t LetterLinear = 0x62010;  // first byte of the letter
inline constexpr std::uint16_t EmsHeaderSegment = 0x0D40;

// Extended memory: blocks of other programs, then free memory.
inline constexpr std::uint32_t ExtendedStart = 0x110000;
inline constexpr std::uint32_t ExtendedEnd = 0x310000;      // 2 MB
inline constexpr std::uint32_t CacheLinear = 0x110000;      // 512 KB disk cache
inline constexpr std::uint32_t RamDiskLinear = 0x190000;    // 256 KB RAM disk
inline constexpr std::uint32_t EditorXmsLinear = 0x1D0000;  // 128 KB editor's block
inline constexpr std::uint32_t NetworkLinear = 0x1F0000;    // 64 KB, locked
inline constexpr std::uint32_t FreeXmsLinear = 0x200000;    // 1,088 KB free
inline constexpr std::uint32_t MinutesLinear = EditorXmsLinear + 0x2C40;
inline constexpr std::uint32_t MemoLinear = RamDiskLinear + 0x3200;  // cluster 4 of the RAM disk
inline constexpr std::uint32_t MailLinear = FreeXmsLinear + 0x9410;
// Expanded memory: 24 physical pages from here.
inline constexpr std::uint64_t EmsPagesLinear = 0x310000;
inline constexpr std::uint32_t StoryOffset = 15900;          // in handle 1, from page 0: runs into page 1
inline constexpr std::uint32_t NotesOffset = 16384 + 15800;  // in the unallocated pages, in order

}  // namespace pilk::demo
