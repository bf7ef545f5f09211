// Bytes from a machine file or a name never reach the terminal raw: --describe
// and every refusal show control characters and bytes that are no UTF-8 as
// \xNN, so a hostile snapshot cannot set a title, switch screens or write
// the clipboard.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "support/elf_core_builder.h"
#include "support/load_refusal.h"
#include "support/program_data.h"
#include "support/temp_folder.h"

namespace {

using namespace pilk_test;
using nlohmann::json;

// Plants terminal escape sequences in file names, snapshot keys, values and notes, then inspects
// the text that comes back from DescribeMachine or from a caught HostError. Each text is checked
// twice: HoldsControls must find nothing in it, and the expected \xNN spelling must be there,
// which shows the bytes were made visible and not merely dropped.
Bytes Memory2MB() {
  Bytes b = Pattern(0x200000, 3);
  // Low byte first: 0x80, 0x02 is 0x0280, so 640 KB of conventional memory.
  b[0x413] = 0x80;
  b[0x414] = 0x02;
  return b;
}

// The bytes a terminal acts on: C0 controls but the newline, DEL, ESC's C1
// forms (raw and in UTF-8).
bool HoldsControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    // C2 9B is U+009B, which a terminal may take as ESC [ in a single character.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    // Continuation bytes of other characters count too, such as the 0x82 in E2 82 AC, so the texts
    // tested must do without them.
    if (c >= 0x80 && c <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) != 0xC2)) return true;
  }
  return false;
}

TEST(PrintableOutputTest, DescribeShowsNamesNotesAndPathsEscaped) {
  pilk_test::TempFolder dir("printable");
  const std::string image = "m\x1B]2;x\x07.bin";
  dir.Write(image, Memory2MB());
  json j = json::parse(R"({
    "format": 1, "image": "", "a20_enabled": false,
    "xms": {"extended_memory": {"start": "0x110000", "end": "0x180000"},
            "blocks": [{"handle": 16, "address": "0x110000", "size_kb": 4}]},
    "ems": {"handles": [{"handle": 3, "pages": ["0x1F0000"]}]}
  })");
  j["image"] = image;
  j["name"] = "\x1B]52;c;SGk=\x07 PC";
  j["xms"]["blocks"][0]["note"] = "cache\x1B[?1049h";
  // The literal is split because \x takes every hex digit that follows: the 2 would otherwise join
  // 9B.
  j["ems"]["handles"][0]["note"] =
      "editor \xC2\x9B"
      "2J";
  const std::string text = pilk::DescribeMachine(pilk::LoadMachine(dir.Write("pc.json", j.dump()), kProgramDataBytes));
  EXPECT_FALSE(HoldsControls(text)) << text;
  for (const std::string& shown : {std::string("Machine: \\x1B]52;c;SGk=\\x07 PC\n"),
                                   "Image: raw image, " + dir.File("m\\x1B]2;x\\x07.bin") + "\n",
                                   std::string("  0010    00110000  00110FFF        4      0  cache\\x1B[?1049h\n"),
                                   std::string("  03          1  editor \\xC2\\x9B2J\n")})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
}

TEST(PrintableOutputTest, RefusalsShowKeysNamesNumbersAndParseErrorsEscaped) {
  pilk_test::TempFolder dir("printable");
  dir.Write("m.bin", Memory2MB());
  const json good = json::parse(R"({"format": 1, "image": "m.bin", "a20_enabled": false, "xms": null, "ems": null})");
  // Each call starts from a fresh copy of the good snapshot, so one case's edit can't cause
  // another's refusal.
  const auto edited = [&](const std::function<void(json&)>& edit) {
    json j = good;
    edit(j);
    return j.dump();
  };
  // The duplicate key and the lone 0x9B are written by hand: a json object holds a key once, and
  // dump() throws on invalid UTF-8.
  const struct {
    const char* name;
    std::string file;  // the snapshot's file name
    std::string text;
    std::string shown;  // in the message
  } cases[] = {
      {"unknown key", "a.json", edited([](json& j) { j["\x1B[31mred"] = 1; }), "unknown key \"\\x1B[31mred\""},
      {"duplicate key", "b.json", "{\"\\u001b]0;t\\u0007\": 1, \"\\u001b]0;t\\u0007\": 2}",
       "the key \"\\x1B]0;t\\x07\" appears twice"},
      {"number string", "c.json", edited([](json& j) { j["bios_memory_kb"] = "0x\x1B[2J"; }), "\"0x\\x1B[2J\""},
      {"image a snapshot", "d.json", edited([](json& j) { j["image"] = "\x1B]0;t\x07.json"; }),
       "\"\\x1B]0;t\\x07.json\""},
      {"image absent", "e.json", edited([](json& j) { j["image"] = "gone\x1B[5m.bin"; }),
       "gone\\x1B[5m.bin: cannot open"},
      {"parse error", "f.json", "{\"format\": \x9B\xC2\x9B}", "not valid JSON"},
      {"snapshot's own name", "g\x1B[2J.json", "[]", "g\\x1B[2J.json: must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string what = Refusal(dir.Write(c.file, c.text));
    EXPECT_FALSE(HoldsControls(what)) << what;
    EXPECT_NE(what.find(c.shown), std::string::npos) << what;
  }
  // A memory image named in control characters, refused on its own.
  const std::string core = dir.Write("core\x1B]0;t\x07", Bytes{0x7F, 'E', 'L', 'F'});
  // Compared whole, so the path's escaping and the rest of the message must both match exactly.
  EXPECT_EQ(Refusal(core), dir.File("core\\x1B]0;t\\x07") + ": too short for an ELF header (4 bytes)");
}

}  // namespace
