// A format 2 snapshot's "capture": the program that took it and the memory
// that program lay in. Read strictly, shown by --describe, written back by
// --export-machine, and never offered as a hit, as PILK's own data is not.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "support/export_read_back.h"
#include "support/letters.h"
#include "support/load_refusal.h"
#include "support/program_data.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;
using pilk_test::kLetter;

// The first megabyte and the high memory area in bytes that score 5, 640 KB
// in the BIOS word.
std::vector<std::uint8_t> Memory() {
  std::vector<std::uint8_t> b(0x110000, 0x04);
  b[0x413] = 0x80;
  b[0x414] = 0x02;
  return b;
}

// As PILKCAP writes it: the environment and the PSP low, the image at the top.
json Captured() {
  return json::parse(R"({
    "format": 2,
    "image": "m.bin",
    "a20_enabled": false,
    "xms": null,
    "ems": null,
    "capture": {
      "program": "PILKCAP 1.1",
      "footprint": [
        { "what": "environment", "from": "0x00001870", "end": "0x00001910" },
        { "what": "PSP", "from": "0x00001910", "end": "0x00001A20" },
        { "what": "program", "from": "0x00099FF0", "end": "0x0009FFF0" }
      ]
    }
  })");
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { image_ = dir_.Write("m.bin", Memory()); }
  std::string Write(const json& j, const std::string& name = "capture.json") { return dir_.Write(name, j.dump(2)); }
  std::string Refusal(const json& j) { return pilk_test::Refusal(Write(j, "broken.json")); }
  // A search for "lighthouse" over the snapshot's machine without its
  // capture, in a folder of its own: every copy is offered.
  testing_run::RunResult RunWithoutCapture(json j) {
    j.erase("capture");
    pilk_test::WorkFolder folder;
    return testing_run::RunHere(pilk::LoadMachine(Write(j, "plain.json"), kProgramDataBytes), "lighthouse", "y");
  }
  pilk_test::TempFolder dir_{"capture"};
  std::string image_;
};

TEST_F(CaptureTest, TheFootprintIsReadAsLinearRanges) {
  const pilk::MachineDesc m = pilk::LoadMachine(Write(Captured()), kProgramDataBytes);
  ASSERT_TRUE(m.Capture);
  EXPECT_EQ(m.Capture->Program, "PILKCAP 1.1");
  ASSERT_EQ(m.Capture->Footprint.size(), 3u);
  EXPECT_EQ(m.Capture->Footprint[1].What, "PSP");
  EXPECT_EQ(m.Capture->Footprint[1].First, 0x1910u);
  EXPECT_EQ(m.Capture->Footprint[1].End, 0x1A20u);
  EXPECT_EQ(m.Capture->Footprint[2].First, 0x99FF0u);

  // Without it, as every snapshot before it: no capture.
  json older = Captured();
  older.erase("capture");
  EXPECT_FALSE(pilk::LoadMachine(Write(older, "older.json"), kProgramDataBytes).Capture);
  // "what" and "program" may be left out.
  json bare = Captured();
  bare["capture"] = json::parse(R"({"footprint": [{"from": 256, "end": 512}]})");
  const pilk::MachineDesc b = pilk::LoadMachine(Write(bare, "bare.json"), kProgramDataBytes);
  ASSERT_TRUE(b.Capture);
  EXPECT_EQ(b.Capture->Program, "");
  ASSERT_EQ(b.Capture->Footprint.size(), 1u);
  EXPECT_EQ(b.Capture->Footprint[0].What, "");
}

TEST_F(CaptureTest, DescribeListsTheCapturesOwnMemory) {
  const std::string text = pilk::DescribeMachine(pilk::LoadMachine(Write(Captured()), kProgramDataBytes));
  EXPECT_EQ(text.substr(text.find("Program data:")),
            "Program data: not in this machine's memory\n"
            "Capture by PILKCAP 1.1: its own memory, where no hit is offered:\n"
            "  First     Last        Bytes  What\n"
            "  00001870  0000190F      160  environment\n"
            "  00001910  00001A1F      272  PSP\n"
            "  00099FF0  0009FFEF    24576  program\n");
  json bare = Captured();
  bare["capture"] = json::parse(R"({"footprint": []})");
  const std::string none = pilk::DescribeMachine(pilk::LoadMachine(Write(bare, "bare.json"), kProgramDataBytes));
  EXPECT_EQ(none.substr(none.find("Capture")), "Capture: its own memory, where no hit is offered:\n  none recorded\n");
  json older = Captured();
  older.erase("capture");
  const std::string plain = pilk::DescribeMachine(pilk::LoadMachine(Write(older, "older.json"), kProgramDataBytes));
  EXPECT_EQ(plain.find("Capture"), std::string::npos) << plain;
}

TEST_F(CaptureTest, ExportWritesTheCaptureBackInFormat2) {
  const pilk::MachineDesc original = pilk::LoadMachine(Write(Captured()), kProgramDataBytes);
  const pilk_test::ReadBack back = pilk_test::ExportAndReadBack(original, dir_.File("out"));
  EXPECT_EQ(back.Snapshot["format"], 2) << "a capture is format 2's";
  EXPECT_EQ(back.Snapshot["capture"], Captured()["capture"]);
  EXPECT_EQ(pilk_test::MachinePart(back.Machine), pilk_test::MachinePart(original));
}

TEST_F(CaptureTest, BrokenCapturesAreRefusedNamingTheEntry) {
  const auto edited = [](const std::function<void(json&)>& edit) {
    json j = Captured();
    edit(j);
    return j;
  };
  const struct {
    const char* name;
    json snapshot;
    const char* message;
  } cases[] = {
      {"in format 1", edited([](json& j) { j["format"] = 1; }),
       ": unknown key \"capture\" (known here: format, image,"},
      {"not an object", edited([](json& j) { j["capture"] = json::array(); }),
       "capture: must be an object, not a list"},
      {"no footprint", edited([](json& j) { j["capture"].erase("footprint"); }), "capture.footprint: is missing"},
      {"key typo", edited([](json& j) { j["capture"]["programme"] = "x"; }),
       "capture: unknown key \"programme\" (known here: footprint, program)"},
      {"program not text", edited([](json& j) { j["capture"]["program"] = 11; }),
       "capture.program: must be a string, not a number"},
      {"footprint not a list", edited([](json& j) { j["capture"]["footprint"] = "0x1870"; }),
       "capture.footprint: must be a list, not a string"},
      {"range key typo", edited([](json& j) { j["capture"]["footprint"][0]["to"] = "0x1910"; }),
       "capture.footprint[0]: unknown key \"to\" (known here: from, end, what)"},
      {"no end", edited([](json& j) { j["capture"]["footprint"][2].erase("end"); }),
       "capture.footprint[2].end: is missing"},
      {"a decimal string", edited([](json& j) { j["capture"]["footprint"][0]["from"] = "6256"; }),
       "capture.footprint[0].from: \"6256\" is not a number"},
      {"empty", edited([](json& j) { j["capture"]["footprint"][1]["end"] = "0x1910"; }),
       "capture.footprint[1] (PSP): holds no byte: it ends at 0x1910, not after its start at 0x1910"},
      {"backwards", edited([](json& j) { j["capture"]["footprint"][1]["end"] = "0x1900"; }),
       "capture.footprint[1] (PSP): holds no byte: it ends at 0x1900, not after its start at 0x1910"},
      {"past the first megabyte", edited([](json& j) { j["capture"]["footprint"][2]["end"] = "0x100010"; }),
       "capture.footprint[2] (program): 0x99FF0-0x10000F reaches past the first megabyte, where a DOS program lies"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string what = Refusal(c.snapshot);
    EXPECT_EQ(what.rfind(dir_.File("broken.json") + ": ", 0), 0u) << what;
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
  }
}

// The search passes over a hit that starts inside a range, strictly after
// its first byte and before its last (as over PILK's own data), and offers
// every other: a text whose phrase DOS wrote for the capture program (its
// command line, say) was never lost.
TEST_F(CaptureTest, NoHitIsOfferedInsideTheFootprint) {
  constexpr std::uint32_t First = 0x20000, End = 0x20400;
  const struct {
    const char* name;
    std::uint32_t at;
    bool offered;
  } cases[] = {
      {"before the range", First - 0x100, true},
      {"at its first byte", First, true},
      {"just after its first byte", First + 1, false},
      {"in the middle", First + 0x200, false},
      {"just before its last byte", End - 2, false},
      {"at its last byte", End - 1, true},
      {"just past it", End, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> memory = Memory();
    std::copy(kLetter.begin(), kLetter.end(), memory.begin() + c.at);
    dir_.Write("m.bin", memory);
    json j = Captured();
    j["capture"]["footprint"].push_back({{"what", "test"}, {"from", First}, {"end", End}});
    const pilk::MachineDesc m = pilk::LoadMachine(Write(j), kProgramDataBytes);
    pilk_test::WorkFolder folder;
    const auto run = testing_run::RunHere(m, "lighthouse", "y");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Recovery.find(kLetter) != std::string::npos, c.offered) << run.Recovery;

    // Without the capture every one of them is offered.
    EXPECT_NE(RunWithoutCapture(j).Recovery.find(kLetter), std::string::npos);
  }
}

// PILKCAP's image lies at the top of conventional memory, in the chunk that
// ends the region: a hit there is passed over too, not handed on untested
// as a hit among PILK's own variables in that chunk is. (For a 10-byte
// phrase the last chunk starts at 0x9FC9E.)
TEST_F(CaptureTest, NoHitIsOfferedInTheFootprintInTheLastChunk) {
  std::vector<std::uint8_t> memory = Memory();
  std::copy(kLetter.begin(), kLetter.end(), memory.begin() + 0x9FD00);
  dir_.Write("m.bin", memory);
  pilk_test::WorkFolder folder;
  const auto run = testing_run::RunHere(pilk::LoadMachine(Write(Captured()), kProgramDataBytes), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Recovery.find(kLetter), std::string::npos) << run.Recovery;

  EXPECT_NE(RunWithoutCapture(Captured()).Recovery.find(kLetter), std::string::npos)
      << "the letter lies in the last chunk";
}

// A copy passed over in the footprint does not stop the search: the next
// copy, in a later chunk, is offered and saved.
TEST_F(CaptureTest, TheSearchGoesOnPastAHitInTheFootprint) {
  std::vector<std::uint8_t> memory = Memory();
  const std::string tail = " lighthouse keeper, the program's own command line\r";
  std::copy(tail.begin(), tail.end(), memory.begin() + 0x1990);
  std::copy(kLetter.begin(), kLetter.end(), memory.begin() + 0x9000);
  dir_.Write("m.bin", memory);
  pilk_test::WorkFolder folder;
  const auto run = testing_run::RunHere(pilk::LoadMachine(Write(Captured()), kProgramDataBytes), "lighthouse", "yy");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Recovery.find(kLetter), std::string::npos) << run.Recovery;
  EXPECT_EQ(run.Recovery.find("the program's own command line"), std::string::npos) << run.Recovery;
  EXPECT_EQ(run.Recovery.find("RAM address: 0191:"), std::string::npos) << "no record starts in the PSP";
}

}  // namespace
