// The final screen as a PNG picture, drawn in a console font of Debian's.
#include "host/screen_picture.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <unordered_map>

#include "host/cp437.h"
#include "platform/machine.h"

namespace pilk {

namespace {

// --- The font file -------------------------------------------------------------

constexpr std::uint8_t kPsf1Magic[] = {0x36, 0x04};
// The flag bits of the PSF 1 mode byte; ParseFont takes either of the next two as a sign that a
// Unicode table follows the glyphs.
constexpr std::uint8_t kPsf1Has512 = 0x01;
constexpr std::uint8_t kPsf1HasTable = 0x02;
constexpr std::uint8_t kPsf1HasSequences = 0x04;
constexpr std::uint8_t kPsf2Magic[] = {0x72, 0xB5, 0x4A, 0x86};
constexpr std::uint32_t kPsf2HasTable = 0x01;
// Checked after each chunk is appended, so a small compressed file that expands without end is
// stopped soon after 4 MiB.
constexpr std::size_t kFontFileLimit = std::size_t{4} * 1024 * 1024;

// The whole file, uncompressed (zlib reads a file that is not compressed
// as it is).
std::vector<std::uint8_t> ReadFontFile(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw HostError(path + ": cannot read the console font for the screen picture: " + std::strerror(errno) +
                    " (it comes with Debian's console-data package)");
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[16384];
  for (;;) {
    int n = gzread(file, chunk, sizeof chunk);
    if (n < 0) {
      int code = 0;
      // Copied into a string before gzclose, because the message gzerror returns belongs to the
      // open file and goes away with it.
      std::string why = gzerror(file, &code);
      gzclose(file);
      std::string message = path;
      message += ": cannot read the console font for the screen picture: ";
      message += why;
      throw HostError(message);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > kFontFileLimit) {
      gzclose(file);
      throw HostError(path + ": is too large for a console font");
    }
  }
  gzclose(file);
  return bytes;
}

// Reads four bytes, lowest first: 10 00 00 00 gives 16. There is no bounds check; ParseFont's test
// for 32 bytes covers its last read, at offset 28. The top byte is cast first so that its shift
// does not run into an int's sign bit.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The layout of a font file, not its pixels: GlyphsAt is an offset into the bytes that were
// parsed, so LoadConsoleFont has to keep those bytes until it has copied the glyphs.
struct ParsedFont {
  std::size_t GlyphCount = 0;
  std::size_t GlyphBytes = 0;
  std::size_t GlyphsAt = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::unordered_map<char32_t, std::size_t> GlyphOf;  // the first glyph a character maps to
};

// A PSF 1 table: per glyph, 16-bit characters up to 0xFFFF; 0xFFFE starts
// the sequences of combined characters, which are skipped.
void ReadPsf1Table(const std::vector<std::uint8_t>& b, std::size_t at, ParsedFont& font) {
  std::size_t glyph = 0;
  bool sequences = false;
  // Testing at + 1 leaves out an odd last byte. A table that ends early is no error here; a
  // character missing because of it is found by LoadConsoleFont.
  for (; at + 1 < b.size() && glyph < font.GlyphCount; at += 2) {
    std::uint16_t u = static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
    // Tested before the other cases since the terminator also ends a run of sequences: the next
    // glyph starts with single characters again.
    if (u == 0xFFFF) {
      ++glyph;
      sequences = false;
    } else if (u == 0xFFFE) {
      sequences = true;
    } else if (!sequences) {
      // emplace does not replace an entry, so the lowest glyph number wins when two glyphs claim
      // one character.
      font.GlyphOf.emplace(u, glyph);
    }
  }
}

// A PSF 2 table: per glyph, UTF-8 characters up to the byte 0xFF; 0xFE
// starts the sequences.
void ReadPsf2Table(const std::vector<std::uint8_t>& b, std::size_t at, ParsedFont& font) {
  // ParseFont has checked that the glyphs end within the file, so at is at most b.size() and the
  // length cannot wrap.
  std::string_view table(reinterpret_cast<const char*>(b.data()) + at, b.size() - at);
  std::size_t glyph = 0;
  bool sequences = false;
  std::size_t i = 0;
  while (i < table.size() && glyph < font.GlyphCount) {
    // 0xFF and 0xFE do not occur in UTF-8, so they can be told from characters before any
    // decoding.
    auto byte = static_cast<std::uint8_t>(table[i]);
    if (byte == 0xFF) {
      ++glyph;
      sequences = false;
      ++i;
    } else if (byte == 0xFE) {
      sequences = true;
      ++i;
    } else {
      Utf8Step step = DecodeUtf8(table, i);
      // Characters inside a sequence are still decoded, to step over them, but not entered; bytes
      // that are no UTF-8 are passed over too.
      if (!sequences && !step.Raw) font.GlyphOf.emplace(step.Code, glyph);
      i += step.Length;
    }
  }
}

// Tells PSF 1 from PSF 2 by the magic bytes, brings both headers to the same fields, then checks
// those in order: size, extent, table. The later steps index the bytes without further checks, so
// they depend on this order.
ParsedFont ParseFont(const std::string& path, const std::vector<std::uint8_t>& b) {
  ParsedFont font;
  bool table = false;
  std::size_t tableAt = 0;
  if (b.size() >= 4 && b[0] == kPsf1Magic[0] && b[1] == kPsf1Magic[1]) {
    font.GlyphCount = (b[2] & kPsf1Has512) ? 512 : 256;
    font.GlyphBytes = b[3];
    // PSF 1 stores no width: its glyphs are 8 pixels wide, one byte a row, so the one size byte is
    // both height and glyph length.
    font.Width = 8;
    font.Height = b[3];
    font.GlyphsAt = 4;
    table = (b[2] & (kPsf1HasTable | kPsf1HasSequences)) != 0;
  } else if (b.size() >= 32 && std::memcmp(b.data(), kPsf2Magic, 4) == 0) {
    std::uint32_t headerSize = Le32(b, 8);
    font.GlyphCount = Le32(b, 16);
    font.GlyphBytes = Le32(b, 20);
    font.Height = Le32(b, 24);
    font.Width = Le32(b, 28);
    // The glyphs start where the header says it ends, which may be past the 32 bytes read here.
    font.GlyphsAt = headerSize;
    table = (Le32(b, 12) & kPsf2HasTable) != 0;
  } else {
    throw HostError(path + ": is not a PC screen font (PSF)");
  }
  // Also makes GlyphBytes 16 from here on, so the division in the next check cannot be by zero.
  if (font.Width != CellWidth || font.Height != CellHeight || font.GlyphBytes != CellHeight) {
    throw HostError(path + ": its glyphs are " + std::to_string(font.Width) + " x " + std::to_string(font.Height) +
                    " pixels; the screen picture needs 8 x 16");
  }
  // Divides rather than multiplies so that a huge glyph count cannot overflow. With 4100 bytes and
  // glyphs at 4, 4096 / 16 allows 256 glyphs; a count of 512 is refused.
  if (font.GlyphsAt > b.size() || font.GlyphCount > (b.size() - font.GlyphsAt) / font.GlyphBytes) {
    throw HostError(path + ": the font file is cut short");
  }
  if (!table) throw HostError(path + ": the font has no Unicode table to find the code page 437 glyphs by");
  tableAt = font.GlyphsAt + font.GlyphCount * font.GlyphBytes;
  if (b[0] == kPsf1Magic[0]) {
    ReadPsf1Table(b, tableAt, font);
  } else {
    ReadPsf2Table(b, tableAt, font);
  }
  return font;
}

// --- The picture ---------------------------------------------------------------

// Where libpng puts the file's bytes.
void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Given to libpng because a null flush function would make it use its own, which expects a FILE*
// and not a string.
void NoFlush(png_structp) {}

// libpng reports an error by a long jump back here: nothing with a
// destructor lives in this function.
bool EncodePalettePng(const std::uint8_t* const* rows, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // libpng has no other way to report an error than the long jump.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp)
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_color palette[16];
  for (int i = 0; i < 16; ++i) {
    // The casts keep the low byte of each shift: 0xAA5500 gives red AA, green 55, blue 00.
    palette[i].red = static_cast<png_byte>(PcColours[i] >> 16);
    palette[i].green = static_cast<png_byte>(PcColours[i] >> 8);
    palette[i].blue = static_cast<png_byte>(PcColours[i]);
  }
  png_set_write_fn(png, out, AppendToString, NoFlush);
  // Four bits a pixel are enough, as RenderScreen yields indexes from 0 to 15; a row of 640 pixels
  // packs into 320 bytes.
  png_set_IHDR(png, info, PictureWidth, PictureHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, 16);
  png_write_info(png, info);
  png_set_packing(png);  // one index a byte in, two a byte in the file
  png_write_image(png, const_cast<png_bytepp>(rows));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// The position is the colour number in an attribute and also the palette index in the PNG, so
// reordering the entries would recolour the pictures.
const std::array<std::uint32_t, 16> PcColours = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                                 0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                                 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

ConsoleFont LoadConsoleFont(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadFontFile(path);
  ParsedFont parsed = ParseFont(path, bytes);
  ConsoleFont font;
  for (int code = 0; code < 256; ++code) {
    char32_t u = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    // Goes by character because a font's glyph order need not be code page 437's.
    auto it = parsed.GlyphOf.find(u);
    if (it == parsed.GlyphOf.end()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", code);
      throw HostError(path + ": the font has no glyph for " + CodePointName(u) + ", code page 437's " + hex);
    }
    // In a PSF 1 font glyph 65 starts at 4 + 65 * 16 = 1044. The copy stays inside the file
    // because the table readers enter only numbers below GlyphCount.
    std::memcpy(font.Glyphs[static_cast<std::size_t>(code)].data(),
                bytes.data() + parsed.GlyphsAt + it->second * parsed.GlyphBytes, CellHeight);
  }
  return font;
}

CursorLines CursorLinesOf(const TextScreen& screen) {
  CursorLines lines;
  if (!screen.CursorShown()) return lines;
  // The low five bits hold the line number; the rest of the register value is masked off.
  int start = screen.StartLine() & 0x1F;
  int end = screen.EndLine() & 0x1F;
  if (end < 8) {
    // Cursor emulation: lines of an 8-line cell stretched to 16.
    start = end == start + 1 ? (end + 1) * CellHeight / 8 - 2 : (start + 1) * CellHeight / 8 - 1;
    // Has to come after the start line's scaling, which needs the unscaled end.
    end = (end + 1) * CellHeight / 8 - 1;
  }
  if (end > CellHeight - 1) end = CellHeight - 1;
  // Tested after scaling and clamping: start 7 with end 6 becomes 15 and 13, and no cursor is
  // drawn.
  if (start > end) return lines;
  lines.Shown = true;
  lines.First = start;
  lines.Last = end;
  return lines;
}

std::vector<std::uint8_t> RenderScreen(const TextScreen& screen, const ConsoleFont& font) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(PictureWidth) * PictureHeight);
  const CursorLines cursor = CursorLinesOf(screen);
  for (int row = 0; row < ScreenRows; ++row) {
    for (int column = 0; column < ScreenColumns; ++column) {
      const ScreenCell& cell = screen.At(column, row);
      const auto foreground = static_cast<std::uint8_t>(cell.Attr & 0x0F);
      // Three bits, so blink does not turn into a bright background: 0x9E is colour 14 on colour
      // 1.
      const auto background = static_cast<std::uint8_t>((cell.Attr >> 4) & 0x07);
      const bool cursorHere = cursor.Shown && row == screen.Row() && column == screen.Column();
      const auto& glyph = font.Glyphs[cell.Char];
      for (int line = 0; line < CellHeight; ++line) {
        std::uint8_t bits = glyph[static_cast<std::size_t>(line)];
        // All eight pixels become foreground, so the cursor covers the glyph on these lines
        // instead of inverting it.
        if (cursorHere && line >= cursor.First && line <= cursor.Last) bits = 0xFF;
        std::uint8_t* out = pixels.data() + static_cast<std::size_t>(row * CellHeight + line) * PictureWidth +
                            static_cast<std::size_t>(column) * CellWidth;
        // The top bit is the leftmost pixel: bits 0x18 sets pixels 3 and 4.
        for (int x = 0; x < CellWidth; ++x) out[x] = (bits & (0x80 >> x)) ? foreground : background;
      }
    }
  }
  return pixels;
}

std::string ScreenPicturePng(const TextScreen& screen, const ConsoleFont& font) {
  std::vector<std::uint8_t> pixels = RenderScreen(screen, font);
  // Pointers into pixels, one a line, so that vector must stay alive and unresized until the
  // encoder returns. Both vectors live here because EncodePalettePng may be left by a long jump.
  std::vector<const std::uint8_t*> rows(PictureHeight);
  for (int y = 0; y < PictureHeight; ++y)
    rows[static_cast<std::size_t>(y)] = pixels.data() + static_cast<std::size_t>(y) * PictureWidth;
  std::string png;
  if (!EncodePalettePng(rows.data(), &png)) throw HostError("cannot encode the screen picture as PNG");
  return png;
}

}  // namespace pilk
