// The fixed texts of a PIL.K record's header line, for the program that
// writes it and the reader that finds records by it, and the program's
// version, which the build gives as PILK_VERSION ("3.2").
//   LF CR LF CR "   *** PILK V3.2 (" fields " h)  ***   " LF CR LF CR
// with the fields of the region the text was saved from:
//   "RAM address: SSSS:OOOO"
//   "XMS Handle: HHHH h,  Address: AAAAAAA"
//   "EMS Handle: HH h,  Page: PPP h,  Offset: OOOO"
#pragma once

#include <string_view>

#ifndef PILK_VERSION
#error "PILK_VERSION is given by the build"
#endif

inline constexpr std::string_view ProgramVersion = "V" PILK_VERSION;

inline constexpr std::string_view RecordLineBreak = "\x0A\x0D\x0A\x0D";
inline constexpr std::string_view RecordLead = "   *** PILK V" PILK_VERSION " (";
inline constexpr std::string_view RecordLowFields = "RAM address: ";
inline constexpr std::string_view RecordXmsFields = "XMS Handle: ";
inline constexpr std::string_view RecordXmsAddress = " h,  Address: ";
inline constexpr std::string_view RecordEmsFields = "EMS Handle: ";
inline constexpr std::string_view RecordEmsPage = " h,  Page: ";
inline constexpr std::string_view RecordEmsOffset = " h,  Offset: ";
inline constexpr std::string_view RecordTrail = " h)  ***   ";
