// The screen as a PNG picture: the console font, the cells' colours, blink
// and the cursor, the demo's question screen decoded again, and the
// picture's file on a full disk.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/screen_picture.h"
#include "machines/demo/demo_machine.h"
#include "machines/machines.h"
#include "platform/machine.h"
#include "platform/text_screen.h"
#include "support/full_disk.h"
#include "support/pilk_binary.h"
#include "support/program_data.h"
#include "support/run_program.h"
#include "support/screen_rows.h"

namespace {

using pilk::CellHeight;
using pilk::CellWidth;
using pilk::PictureHeight;
using pilk::PictureWidth;

// The font is loaded on the first call and kept for the whole test program. A load that throws
// leaves the static unset, so the next call tries again and each test that needs the font reports
// the failure itself.
const pilk::ConsoleFont& Font() {
  static const pilk::ConsoleFont font = pilk::LoadConsoleFont(pilk::DefaultConsoleFont);
  return font;
}

// The picture decoded as 0xRRGGBB pixels.
struct Decoded {
  // Both stay 0 and Pixels stays empty when decoding fails, so a test asserts the size before it
  // asks for a pixel.
  std::uint32_t Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;
  // Rows lie one after another from the top, without padding. In a 640 x 400 picture the last
  // pixel (639, 399) has index 399 * 640 + 639 = 255999. The index is not checked against the
  // vector's size.
  std::uint32_t At(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
};

// Reads the picture with libpng's simplified interface in two steps: the first reads the header
// and fills in the size, the second converts the pixels. A failure in either step is recorded
// against the running test and gives an empty result, not an exception.
Decoded DecodePng(const std::string& png) {
  Decoded d;
  png_image image{};
  // libpng refuses an image structure whose version field is not set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "not a PNG: " << image.message;
    return d;
  }
  // Must come after the header is read, which sets the file's own format, and before the buffer is
  // sized, because PNG_IMAGE_SIZE counts by this field: three bytes a pixel, so 640 x 400 needs
  // 768000 bytes.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << "PNG unreadable: " << image.message;
    return d;
  }
  d.Width = image.width;
  d.Height = image.height;
  // Takes whole triples only. The bytes AA 55 00 become 0xAA5500, the form in which the tests
  // write their colours.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    d.Pixels.push_back(static_cast<std::uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]));
  }
  return d;
}

// The colours a cell shows: its glyph's pixels' colour and its background
// colour, where the glyph has both.
struct CellColours {
  std::uint32_t Ink = 0, Paper = 0;
  // Tells which colour was really seen: at 0 Ink was never set, at CellWidth * CellHeight Paper
  // was never set, and the unset one is still 0, which looks like black.
  int InkPixels = 0;
};

// Lays the glyph's bitmap over the cell's pixels as a mask. Lit bits mark ink and the others
// paper; Ink ends as the last lit pixel and Paper as the first unlit one. The caller must name the
// character the cell really holds, or the mask sorts the pixels wrongly.
CellColours ColoursOfCell(const Decoded& d, int column, int row, const pilk::ConsoleFont& font, std::uint8_t c) {
  CellColours out;
  bool paperSeen = false;
  for (int line = 0; line < CellHeight; ++line) {
    for (int x = 0; x < CellWidth; ++x) {
      std::uint32_t p = d.At(column * CellWidth + x, row * CellHeight + line);
      // The highest bit is the leftmost pixel: x = 0 tests 0x80 and x = 7 tests 0x01.
      if (font.Glyphs[c][static_cast<std::size_t>(line)] & (0x80 >> x)) {
        out.Ink = p;
        ++out.InkPixels;
      } else if (!paperSeen) {
        out.Paper = p;
        paperSeen = true;
      }
    }
  }
  return out;
}

TEST(ScreenPicture, TheConsoleFontHoldsEveryCodePage437Glyph) {
  const pilk::ConsoleFont& font = Font();
  // Counts the lit pixels of one glyph by adding up the set bits of its rows.
  auto lit = [&](std::uint8_t c) {
    int n = 0;
    for (std::uint8_t bits : font.Glyphs[c]) n += __builtin_popcount(bits);
    return n;
  };
  EXPECT_EQ(lit(0x00), 0);
  EXPECT_EQ(lit(' '), 0);
  EXPECT_EQ(lit(0xFF), 0) << "no-break space";
  EXPECT_EQ(lit(0xDB), CellWidth * CellHeight) << "full block";
  // Letters alone would not show that the code page is followed, so the sample also takes codes
  // below 0x20 and above 0x7F: symbols, an accented letter, a shade and box lines.
  for (int c : {0x41, 0x67, 0x01, 0x10, 0x81, 0xB1, 0xC9, 0xCD, 0xF9})
    EXPECT_GT(lit(static_cast<std::uint8_t>(c)), 0) << c;
  // The double-line box's horizontal runs through the whole cell width.
  bool fullRow = false;
  // A row of 0xFF has all eight pixels lit, so the lines of neighbouring cells meet without a gap.
  for (std::uint8_t bits : font.Glyphs[0xCD]) fullRow |= bits == 0xFF;
  EXPECT_TRUE(fullRow);
  EXPECT_NE(font.Glyphs['A'], font.Glyphs['B']);
  // The two triangles mirror each other; equal glyphs here would mean that two codes were mapped
  // to one picture.
  EXPECT_NE(font.Glyphs[0x10], font.Glyphs[0x11]);
}

TEST(ScreenPicture, AMissingOrWrongFontIsNamed) {
  pilk_test::WorkFolder folder;
  {
    std::ofstream("notes.txt") << "this is no font\n";
    // The streams are closed at the end of this block, which writes out their buffers before the
    // loader opens the files.
    std::ofstream big("wide.psf", std::ios::binary);
    // A PC screen font of the first kind starts with the bytes 36 04, then a mode byte, where 02
    // announces a Unicode table, then the glyph height in lines.
    const char header[] = {0x36, 0x04, 0x02, 0x08};  // 8 x 8 glyphs
    big.write(header, 4);
    big << std::string(256 * 8, '\0');
    std::ofstream cut("cut.psf", std::ios::binary);
    // A height of 16 lines calls for 256 * 16 = 4096 bytes of glyphs, but only 100 follow.
    const char cutHeader[] = {0x36, 0x04, 0x02, 0x10};
    cut.write(cutHeader, 4);
    cut << std::string(100, '\0');
    std::ofstream bare("bare.psf", std::ios::binary);
    // The glyphs are complete this time, all 4096 bytes; only the mode byte lacks the mark for a
    // Unicode table.
    const char bareHeader[] = {0x36, 0x04, 0x00, 0x10};
    bare.write(bareHeader, 4);
    bare << std::string(256 * 16, '\0');
  }
  struct Case {
    const char* Path;
    const char* Says;
  };
  const Case cases[] = {{"absent.psf.gz", "absent.psf.gz: cannot read the console font"},
                        {"notes.txt", "notes.txt: is not a PC screen font"},
                        {"wide.psf", "wide.psf: its glyphs are 8 x 8 pixels"},
                        {"cut.psf", "cut.psf: the font file is cut short"},
                        {"bare.psf", "bare.psf: the font has no Unicode table"}};
  for (const Case& k : cases) {
    try {
      pilk::LoadConsoleFont(k.Path);
      // Reached only when the loader returns without throwing. An exception of another type is not
      // caught here and fails the test as well.
      ADD_FAILURE() << k.Path << " loaded";
    } catch (const pilk::HostError& e) {
      EXPECT_NE(std::string(e.what()).find(k.Says), std::string::npos) << e.what();
    }
  }
}

TEST(ScreenPicture, CursorLinesAsAVgaShowsThem) {
  struct Case {
    std::uint8_t Start, End;
    bool Shown;
    int First, Last;
  };
  const Case cases[] = {
      {6, 7, true, 14, 15},                                // the underline of an 8-line cell
      {0, 7, true, 1, 15},                                 // a full block
      {3, 5, true, 7, 11},        {13, 14, true, 13, 14},  // lines of a 16-line cell are taken as they are
      {14, 20, true, 14, 15},     {7, 6, false, 0, 0},     // start below end: none
      {0x20 | 6, 7, false, 0, 0},                          // switched off
  };
  for (const Case& k : cases) {
    pilk::TextScreen s;
    s.SetShape(k.Start, k.End);
    pilk::CursorLines lines = pilk::CursorLinesOf(s);
    EXPECT_EQ(lines.Shown, k.Shown) << int{k.Start} << "-" << int{k.End};
    // First and Last mean nothing for a cursor that is not shown, so they are compared only for a
    // visible one.
    if (k.Shown) {
      EXPECT_EQ(lines.First, k.First) << int{k.Start} << "-" << int{k.End};
      EXPECT_EQ(lines.Last, k.Last) << int{k.Start} << "-" << int{k.End};
    }
  }
}

TEST(ScreenPicture, CellsShowTheirColoursBlinkInItsVisiblePhaseAndTheCursor) {
  pilk::TextScreen s;
  struct Case {
    int Column, Row;
    std::uint8_t Char, Attr;
    std::uint32_t Ink, Paper;
  };
  // The low four bits of an attribute choose the ink and bits 4 to 6 the paper. 0x1E is colour 14
  // on colour 1, yellow on blue; 0xCF is colour 15 on 0xC & 7 = 4, white on dark red. The first
  // and last cells of the screen are among the samples.
  const Case cases[] = {
      {0, 0, 'A', 0x07, 0xAAAAAA, 0x000000},   {1, 0, 'B', 0x1E, 0xFFFF55, 0x0000AA},
      {2, 0, 'C', 0x87, 0xAAAAAA, 0x000000},  // blinking: the character shown
      {3, 0, 'D', 0xCF, 0xFFFFFF, 0xAA0000},  // bit 7 blinks, the background stays dark
      {79, 24, 'E', 0x62, 0x00AA00, 0xAA5500}, {40, 12, 0xC9, 0x12, 0x00AA00, 0x0000AA},
  };
  for (const Case& k : cases) s.Put(pilk::TextScreen::Index(k.Column, k.Row), {k.Char, k.Attr});
  // The row comes first here, while Index takes the column first; both count from 0.
  s.SetPosition(5, 10);  // row 6, column 11: a blank in 0x07
  s.SetShape(6, 7);
  Decoded d = DecodePng(pilk::ScreenPicturePng(s, Font()));
  // These must stop the test on a mismatch, since the pixel reads below rely on a picture of 80 *
  // 8 by 25 * 16.
  ASSERT_EQ(d.Width, 640u);
  ASSERT_EQ(d.Height, 400u);
  for (const Case& k : cases) {
    CellColours c = ColoursOfCell(d, k.Column, k.Row, Font(), k.Char);
    EXPECT_GT(c.InkPixels, 0);
    EXPECT_EQ(c.Ink, k.Ink) << k.Column << "," << k.Row;
    EXPECT_EQ(c.Paper, k.Paper) << k.Column << "," << k.Row;
  }
  // The cursor: lines 14 and 15 of its cell in the cell's foreground.
  for (int line = 0; line < CellHeight; ++line) {
    for (int x = 0; x < CellWidth; ++x) {
      std::uint32_t want = line >= 14 ? 0xAAAAAA : 0x000000;
      EXPECT_EQ(d.At(10 * CellWidth + x, 5 * CellHeight + line), want) << line << "," << x;
    }
  }
  // Only the switch-off bit is new. The pixel read below was grey in the first picture, so black
  // now shows that the bit was obeyed.
  s.SetShape(0x20 | 6, 7);
  Decoded hidden = DecodePng(pilk::ScreenPicturePng(s, Font()));
  EXPECT_EQ(hidden.At(10 * CellWidth, 5 * CellHeight + 15), 0x000000u) << "a hidden cursor is not drawn";
}

TEST(ScreenPicture, TheDemosQuestionScreenDecodesWithItsColours) {
  pilk_test::WorkFolder folder;
  // The history refused, the run ends at the letter's question.
  auto run = testing_run::RunHere(pilk::DemoMachine(kProgramDataBytes), pilk::demo::LetterPhrase, "n");
  ASSERT_NE(pilk_test::DumpRow(run.Screen, 15).find("Is this your text? y/n"), std::string::npos) << run.Screen;
  // The run leaves its text on this shared screen, so the picture shows the state at the question.
  const pilk::TextScreen& screen = pilk::Screen();
  Decoded d = DecodePng(pilk::ScreenPicturePng(screen, Font()));
  ASSERT_EQ(d.Width, static_cast<std::uint32_t>(PictureWidth));
  ASSERT_EQ(d.Height, static_cast<std::uint32_t>(PictureHeight));
  // Every cell shows its attribute's colours: sample cells over the screen.
  int sampled = 0;
  for (int row = 0; row < pilk::ScreenRows; ++row) {
    // The first column moves with the row, so seven successive rows sample every column once. On
    // 80 x 25 cells this gives 287 samples, above the 250 asked for below.
    for (int column = row % 7; column < pilk::ScreenColumns; column += 7) {
      const pilk::ScreenCell& cell = screen.At(column, row);
      CellColours c = ColoursOfCell(d, column, row, Font(), cell.Char);
      // A blank has no ink and a full block no paper; a colour is compared only where the glyph
      // has pixels of it.
      if (c.InkPixels > 0) {
        EXPECT_EQ(c.Ink, pilk::PcColours[cell.Attr & 0x0F]) << column << "," << row;
      }
      if (c.InkPixels < CellWidth * CellHeight) {
        EXPECT_EQ(c.Paper, pilk::PcColours[(cell.Attr >> 4) & 0x07]) << column << "," << row;
      }
      ++sampled;
    }
  }
  EXPECT_GT(sampled, 250);
  // The question in grey on black, its box's frame green on blue.
  std::string row15;
  // DumpRow above counts rows from 1 and At from 0, so row 14 here is the row 15 searched before.
  for (int column = 0; column < pilk::ScreenColumns; ++column)
    row15.push_back(static_cast<char>(screen.At(column, 14).Char));
  int question = static_cast<int>(row15.find("Is this"));
  int frame = static_cast<int>(row15.find('\xBA'));
  // A text that is not found gives -1 as an int, so these two checks also stop the test when the
  // question or the frame is missing, before the positions are used as columns.
  ASSERT_GT(question, frame);
  ASSERT_GT(frame, 0);
  CellColours i = ColoursOfCell(d, question, 14, Font(), 'I');
  EXPECT_EQ(i.Ink, 0xAAAAAAu);
  EXPECT_EQ(i.Paper, 0x000000u);
  CellColours f = ColoursOfCell(d, frame, 14, Font(), 0xBA);
  EXPECT_EQ(f.Ink, 0x00AA00u);
  EXPECT_EQ(f.Paper, 0x0000AAu);
}

// --- The screen file on a full disk ---------------------------------------------

// A run that ends well but cannot write its --screen file full/NAME on a
// full disk: exit 2, the message naming the file and the error of the call
// that failed. The picture is small enough to wait in the write buffer, so
// that only the close meets the full disk; the text dump meets it at once.
// The full disk is a link to /dev/full, and a full tmpfs where the system
// allows one.
TEST(ScreenPictureFile, AFullDiskNamesTheFileAndTheLackOfSpace) {
  for (const std::string name : {"s.png", "s.txt"}) {
    for (const bool tmpfs : {false, true}) {
      SCOPED_TRACE(name + (tmpfs ? " on a full tmpfs" : " linked to /dev/full"));
      pilk_test::TempFolder dir("full-screen");
      std::filesystem::create_directory(dir.Path() / "full");
      const std::string args = "--keys n --screen full/" + name + " no such phrase";
      pilk_test::Outcome run;
      if (!tmpfs) {
        std::filesystem::create_symlink("/dev/full", dir.Path() / "full" / name);
        run = pilk_test::RunPilkShell(dir.Path(), args);
      } else {
        const std::string pilk =
            pilk_test::ShellQuoted(PILK_BINARY) + " " + args + " </dev/null >stdout.txt 2>stderr.txt";
        const std::string full = testing_disk::OnAFullTmpfs("full", pilk);
        if (full.empty()) {
          std::printf("no full tmpfs here (user namespaces refused): %s not tried on one\n", name.c_str());
          continue;
        }
        const int status = std::system(("cd " + pilk_test::ShellQuoted(dir.Path().string()) + " && " + full).c_str());
        run.Exited = status != -1 && WIFEXITED(status);
        run.Code = run.Exited ? WEXITSTATUS(status) : -1;
        run.Err = dir.Read("stderr.txt");
      }
      EXPECT_EQ(run.Code, 2) << run.Err;
      EXPECT_EQ(run.Err, "pilk: full/" + name + ": cannot write the screen file: No space left on device\n" +
                             pilk_test::kDemoNote);
    }
  }
}

}  // namespace
