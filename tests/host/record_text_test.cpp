// `pilk --record-text N` as a user meets it: a letter saved with `--keys y`
// from memory filled with zeros or with 0xCC comes out alone, in UTF-8;
// and on the records of real saves and of junk, no line that
// `strings -w -n 8` finds in the record is lost, and nothing but text is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/readable_text.h"
#include "host/recovery_records.h"
#include "support/byte_span.h"
#include "support/pilk_binary.h"
#include "support/recovery_records.h"
#include "support/temp_folder.h"

namespace {

using pilk_test::Outcome;
using pilk_test::Span;
using namespace std::string_literals;

// A letter with code page 437 letters and signs and a box in it.
const std::string kLetter =
    "Dear Margaret,\r\n\r\n"
    "the heron came back to the mill pond this morning and stood there\r\n"
    "for an hour. Caf\x82 au lait on the terrace at 20\xF8"
    "C; Gr\x81\xE1"
    "e to J\x81rgen.\r\n"
    "\xC9\xCD\xCD\xCD\xCD\xBB\r\n\xBA menu \xBA\r\n\xC8\xCD\xCD\xCD\xCD\xBC\r\n"
    "With love,\r\nTom\r\n";
const std::string kLetterUtf8 =
    "Dear Margaret,\n\n"
    "the heron came back to the mill pond this morning and stood there\n"
    "for an hour. Café au lait on the terrace at 20°C; Grüße to Jürgen.\n"
    "╔════╗\n║ menu ║\n╚════╝\n"
    "With love,\nTom\n";

// A raw image of 2 MB: conventional memory of zeros, extended memory filled
// with fill, the letter in it at 0x180000.
std::string FilledMachine(char fill) {
  std::string image(2 << 20, '\0');
  image[0x413] = static_cast<char>(0x80);  // 640 KB of conventional memory
  image[0x414] = 0x02;
  std::fill(image.begin() + 0x110000, image.end(), fill);
  image.replace(0x180000, kLetter.size(), kLetter);
  return image;
}

class RecordText : public ::testing::Test {
 protected:
  Outcome Pilk(const std::string& args) { return pilk_test::RunPilkShell(folder_.Path(), args); }

  // The texts of the records of the file name in the folder.
  std::vector<std::string> Texts(const std::string& name) {
    const std::string file = folder_.Read(name);
    std::vector<std::string> texts;
    for (const pilk::RecoveryRecord& r : pilk::ParseRecoveryFile(Span(file)).Records)
      texts.push_back(file.substr(r.TextOffset, r.TextLength));
    return texts;
  }

  // What strings -w -n 8 finds in bytes: its lines, split at line feeds
  // and carriage returns, the vertical tabs taken out (the UTF-8 form drops
  // them), the lines of white space alone left out.
  std::vector<std::string> StringsLines(const std::string& bytes) {
    folder_.Write("record.bin", bytes);
    const std::string command = "strings -w -n 8 '" + folder_.File("record.bin") + "' >'" +
                                folder_.File("strings.txt") + "' 2>'" + folder_.File("strings.err") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0)
        << "strings (binutils; bash scripts/setup installs it): " << folder_.Read("strings.err");
    std::vector<std::string> lines;
    std::string line;
    for (char c : folder_.Read("strings.txt") + "\n") {
      if (c == '\x0B') continue;
      if (c != '\n' && c != '\r') {
        line += c;
        continue;
      }
      if (line.find_first_not_of(" \t\f") != std::string::npos) lines.push_back(line);
      line.clear();
    }
    return lines;
  }

  // Record number (from 1) of the file name, whose text is text: every
  // line that strings finds in it is in the UTF-8 form that pilk writes,
  // which holds only text. Returns how many lines strings found.
  std::size_t ExpectStringsLinesKept(const std::string& name, std::size_t number, const std::string& text) {
    SCOPED_TRACE(name + " record " + std::to_string(number));
    const Outcome out = Pilk("--records " + name + " --record-text " + std::to_string(number));
    EXPECT_EQ(out.Code, 0) << out.Err;
    EXPECT_EQ(out.Out, pilk::ReadableText(Span(text), pilk::TextEncoding::Utf8));
    const std::vector<std::string> lines = StringsLines(text);
    for (const std::string& line : lines) EXPECT_NE(out.Out.find(line), std::string::npos) << "lost: " << line;
    for (std::size_t at = 0; at < out.Out.size();) {
      const pilk::Utf8Step step = pilk::DecodeUtf8(out.Out, at);
      const char32_t c = step.Code;
      const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\f') || (c >= 0x7F && c < 0xA0);
      if (step.Raw || control) {
        ADD_FAILURE() << "no text at " << at << ": " << (step.Raw ? "a byte that is no UTF-8" : pilk::CodePointName(c));
        break;
      }
      at += step.Length;
    }
    return lines.size();
  }

  pilk_test::TempFolder folder_{"record-text"};
};

// A letter in memory that was cleared with zeros, or filled with 0xCC as
// freed memory is: the record holds all the fill behind it, the text
// written is the letter alone, in UTF-8, with nothing before or after it.
TEST_F(RecordText, ALetterSavedFromFilledMemoryComesOutAloneInUtf8) {
  for (const char fill : {'\0', '\xCC'}) {
    SCOPED_TRACE(fill == 0 ? "zeros" : "0xCC");
    folder_.Write("m.img", FilledMachine(fill));
    std::filesystem::remove(folder_.Path() / "PIL.K");
    const Outcome saved = Pilk("--machine m.img --keys y the heron came back");
    ASSERT_EQ(saved.Code, 0) << saved.Err;
    const std::vector<std::string> texts = Texts("PIL.K");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_GT(texts[0].size(), 900000u) << "the fill is saved with the letter";
    EXPECT_NE(texts[0].find(kLetter), std::string::npos);

    const Outcome text = Pilk("--record-text 1");
    EXPECT_EQ(text.Code, 0) << text.Err;
    EXPECT_EQ(text.Err, "");
    EXPECT_EQ(text.Out, kLetterUtf8);
    EXPECT_EQ(Pilk("--record-text 1 --encoding utf8").Out, kLetterUtf8);
    const Outcome asSaved = Pilk("--record-text 1 --encoding cp437");
    EXPECT_EQ(asSaved.Code, 0) << asSaved.Err;
    EXPECT_EQ(asSaved.Out, pilk::ReadableText(Span(texts[0]), pilk::TextEncoding::Cp437));
    if (fill == '\xCC') {
      EXPECT_GT(asSaved.Out.size(), 900000u) << "the bytes as saved keep the fill";
    }

    ExpectStringsLinesKept("PIL.K", 1, texts[0]);
  }
}

// What the UTF-8 form cannot give is said on standard error: a record with
// no stretch that reads as text, and what was left out between two texts.
TEST_F(RecordText, WhatTheUtf8FormLeavesOutIsTold) {
  std::string between;
  for (int i = 0; i < 40000; ++i) between += "\xCE\xB0";  // 240 KB of box glyphs, no byte repeated
  folder_.Write("short.K", pilk_test::RamHeader("0010:8EFB") + "Hi Ann\r\n" + std::string(100, '\0') +
                               pilk_test::RamHeader("0010:8EFB") + "the first text" + between + "the second text");
  const struct {
    const char* Args;
    std::string Out;
    std::string Err;
  } cases[] = {
      {"--records short.K --record-text 1", "",
       "pilk: short.K: record 1 holds no stretch of 8 text characters in a row, so no text was written "
       "(--encoding cp437 gives its bytes)\n"},
      {"--records short.K --record-text 1 --encoding cp437", "Hi Ann\n", ""},
      {"--records short.K --record-text 2", "the first text\nthe second text\n",
       "pilk: short.K: record 2: 1 stretch of more than 64 KB between its texts held no text and was left out "
       "(--encoding cp437 keeps it)\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Pilk(c.Args);
    EXPECT_EQ(run.Code, 0) << c.Args << ": " << run.Err;
    EXPECT_EQ(run.Out, c.Out) << c.Args;
    EXPECT_EQ(run.Err, c.Err) << c.Args;
  }
}

// The records of the demo machine's saves, and records of junk around
// texts: every line strings finds is in the text written.
TEST_F(RecordText, NoLineThatStringsFindsIsLost) {
  ASSERT_EQ(Pilk("--keys yyy the old mill").Code, 0);
  ASSERT_EQ(Pilk("--keys ny gooseberry bushes").Code, 0);
  const std::vector<std::string> demo = Texts("PIL.K");
  ASSERT_EQ(demo.size(), 4u);
  std::size_t found = 0;
  for (std::size_t i = 0; i < demo.size(); ++i) found += ExpectStringsLinesKept("PIL.K", i + 1, demo[i]);
  EXPECT_GT(found, 40u);

  // Junk: random bytes, runs of fill, controls, code page 437, and the
  // lines of a text, in random order.
  std::mt19937 random(8);
  const std::string parts[] = {"the quick brown fox",
                               "\r\n",
                               "\t",
                               "   ",
                               "caf\x82 cr\x8Ame",
                               "abcdefg",
                               "\x0B",
                               "Name:\x0B\x0Bvalue x",
                               "\x0C",
                               "ab",
                               "x\0y\0z\0w\0v\0u\0t\0s\0"s};
  std::string junk;
  for (int r = 0; r < 20; ++r) {
    std::string text;
    for (int p = 0; p < 400; ++p) {
      switch (random() % 4) {
        case 0: text += parts[random() % std::size(parts)]; break;
        case 1: text += std::string(1 + random() % 40, "\0\xCC\xFF\xCD\x01 ="[random() % 7]); break;
        default:
          for (int k = static_cast<int>(random() % 12); k > 0; --k) text += static_cast<char>(random());
      }
    }
    junk += pilk_test::RamHeader("0010:8EFB") + text;
  }
  folder_.Write("junk.K", junk);
  const std::vector<std::string> texts = Texts("junk.K");
  ASSERT_EQ(texts.size(), 20u);
  found = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) found += ExpectStringsLinesKept("junk.K", i + 1, texts[i]);
  EXPECT_GT(found, 500u);
}

}  // namespace
