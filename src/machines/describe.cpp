// What --describe prints: the image, then the machine as the program will
// meet it. The first paragraph (up to the first empty line) is about the
// file alone (its kind, size and segments); everything after it depends
// only on the machine, so a raw dump and an ELF core of the same guest
// describe alike there.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "machines/formats_common.h"
#include "machines/machines.h"
#include "platform/ems_driver.h"
#include "platform/machine.h"
#include "platform/printable.h"

namespace pilk {
namespace {

// Builds the description as plain text, one section after another. DescribeMachine hands the same
// line collector and the same MachineDesc to each section function, which appends finished lines,
// and takes the text out once at the end. A machine without memory stops after two lines, so the
// later sections dereference m.Memory without testing it. Tables are sorted through pointers and
// aligned by padding; the machine itself is never changed.
std::string Pad(const std::string& s, std::size_t width, bool right = false) {
  if (s.size() >= width) return s;
  return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

// Whole KB, rounded down, with the remainder spelled out so that no byte is lost: 2048 gives "2
// KB", 1536 gives "1 KB and 512 bytes".
std::string Kb(std::uint64_t bytes) {
  std::string s = std::to_string(bytes / 1024) + " KB";
  if (bytes % 1024 != 0) s += " and " + std::to_string(bytes % 1024) + " bytes";
  return s;
}

// Lines of text, each ended by a newline.
class Lines {
 public:
  void operator()(const std::string& s) { out_ += s + "\n"; }
  // Moves the text out, so it is called once, after the last line.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// The file: its kind, its size and its segments; the name the snapshot
// gives it where the file used has another.
void DescribeImage(Lines& line, const PhysicalMemory& mem, const std::string& namedAs) {
  const std::string path = mem.Path();
  line("Image: " + mem.Kind() + (path.empty() ? std::string() : ", " + Printable(path)) +
       (namedAs.empty() ? std::string() : " (the snapshot names it " + Printable(namedAs) + ")"));
  const auto segments = mem.Segments();
  std::uint64_t held = 0;
  for (const MemorySegment& s : segments) held += s.Size;
  line("Size: memory up to 0x" + HexString(mem.End()) + ", " + Kb(held) + " held in " +
       std::to_string(segments.size()) + (segments.size() == 1 ? " segment" : " segments"));
  line("Segments:");
  for (const MemorySegment& s : segments) {
    const std::string range = s.Size ? HexString(s.Address, 8) + "-" + HexString(s.Address + s.Size - 1, 8)
                                     : HexString(s.Address, 8) + " (empty)";
    line("  " + Pad(range, 19) + " " + Pad(Kb(s.Size), 12, true) + (s.Note.empty() ? "" : "  " + Printable(s.Note)));
  }
}

// Conventional memory: LowTop's segment is the size in KB times 64, in 16 bits.
void DescribeConventionalMemory(Lines& line, const MachineDesc& m) {
  const std::uint16_t word = ImageBiosWord(*m.Memory);
  const std::uint16_t kb = EffectiveBiosKB(m);
  // A KB is 64 paragraphs of 16 bytes: 640 KB gives 40960, segment 0xA000. The cast keeps 16 bits,
  // so 1024 KB would wrap to 0.
  const auto lowTop = static_cast<std::uint16_t>(kb * 64u);
  std::string source = "the BIOS word at 0040:0013";
  // A given size is mentioned only where it differs from the image's word; when both agree, the
  // word is named as the source.
  if (m.BiosKB && *m.BiosKB != word) source = "given; the image's BIOS word says " + std::to_string(word) + " KB";
  line("Conventional memory: " + std::to_string(kb) + " KB (" + source + "), LowTop " + HexString(lowTop, 4) + ":0000");
  line(std::string("A20 line: ") + (m.A20Enabled ? "enabled" : "disabled") + " at start");
}

void DescribeXmsBlocks(Lines& line, const MachineDesc& m) {
  if (m.XmsBlocks.empty()) {
    line("  Blocks: none");
    return;
  }
  line("  Handle  First     Last      Size KB  Locks  Note");
  std::vector<const XmsBlockDesc*> blocks;
  for (const XmsBlockDesc& b : m.XmsBlocks) blocks.push_back(&b);
  // Sorting pointers leaves the machine's own order alone, and the stable sort keeps blocks with
  // equal handles in that order.
  std::stable_sort(blocks.begin(), blocks.end(), [](auto* a, auto* b) { return a->Handle < b->Handle; });
  for (const XmsBlockDesc* b : blocks) {
    // A block of no bytes has no last byte.
    const std::uint64_t first = b->Linear;
    // 64 KB at 0x110000 end at 0x11FFFF. "(empty) " has a trailing space to fill the eight columns
    // of an address, so the sizes stay aligned.
    const std::string last = b->SizeKB ? HexString(first + std::uint64_t{b->SizeKB} * 1024 - 1, 8) : "(empty) ";
    line("  " + HexString(b->Handle, 4) + "    " + HexString(first, 8) + "  " + last + "  " +
         Pad(std::to_string(b->SizeKB), 7, true) + "  " + Pad(std::to_string(b->LockCount), 5, true) +
         (b->Note.empty() ? "" : "  " + Printable(b->Note)));
  }
}

// One piece: "Free: N KB at A-B". Several: each with its size, the
// largest named as such.
void DescribeXmsFree(Lines& line, const MachineDesc& m) {
  // Each piece is a pair of its first address and the address just past its end. With no pieces
  // the loop is skipped, nothing is indexed and the line reads "Free: 0 KB".
  const auto pieces = XmsFreePieces(m);
  std::uint64_t totalKb = 0;
  std::size_t largest = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    totalKb += (pieces[i].second - pieces[i].first) / 1024;
    // Strictly greater, so among pieces of equal size the first is the one named the largest.
    if (pieces[i].second - pieces[i].first > pieces[largest].second - pieces[largest].first) largest = i;
  }
  const auto range = [&](std::size_t i) {
    return HexString(pieces[i].first, 8) + "-" + HexString(pieces[i].second - 1, 8);
  };
  std::string free = "  Free: " + std::to_string(totalKb) + " KB";
  if (pieces.size() == 1) free += " at " + range(0);
  if (pieces.size() > 1) {
    free += " in " + std::to_string(pieces.size()) + " pieces:";
    for (std::size_t i = 0; i < pieces.size(); ++i)
      free += (i == 0 ? " " : ", ") + range(i) + " (" + std::to_string((pieces[i].second - pieces[i].first) / 1024) +
              " KB" + (i == largest ? ", the largest)" : ")");
  }
  line(free);
}

void DescribeXms(Lines& line, const MachineDesc& m) {
  if (!m.XmsPresent) {
    line("XMS driver: none");
    return;
  }
  // The sizes are unsigned: an end at or below the start counts as no extended memory instead of
  // wrapping to a huge size.
  const std::uint64_t size = m.ExtendedEnd > m.ExtendedStart ? m.ExtendedEnd - m.ExtendedStart : 0;
  line("XMS driver: present, extended memory " +
       (size ? HexString(m.ExtendedStart, 8) + "-" + HexString(m.ExtendedEnd - 1, 8) + " (" + Kb(size) + ")"
             : std::string("none")));
  DescribeXmsBlocks(line, m);
  DescribeXmsFree(line, m);
  if (!m.XmsFree) return;
  // A listed free memory: what of the range is neither block nor free.
  std::uint64_t xms = 0;
  for (const XmsBlockDesc& b : m.XmsBlocks) xms += std::uint64_t{b.SizeKB} * 1024;
  for (const auto& [first, end] : XmsFreePieces(m)) xms += end - first;
  // With 16384 KB of extended memory, 4096 KB in blocks and 8192 KB free, 4096 KB are reported.
  // The comparison keeps the unsigned difference from wrapping and drops the line when nothing is
  // left over.
  if (size > xms) line("  Not XMS memory: " + Kb(size - xms) + " of the extended memory, neither block nor free");
}

void DescribeEms(Lines& line, const MachineDesc& m) {
  if (!m.EmsPresent) {
    line("EMS driver: none");
    return;
  }
  line("EMS driver: present, header at segment " + HexString(m.EmsHeaderSegment.value_or(EmsDefaultHeaderSegment), 4));
  // Starts with the free pages and gains each handle's pages in the loop below, so handles of 4
  // and 12 pages beside 48 free ones print "48 of 64".
  std::size_t total = m.EmsFreePages.size();
  if (m.EmsHandles.empty()) {
    line("  Handles: none");
  } else {
    line("  Handle  Pages  Note");
    std::vector<const EmsHandleDesc*> handles;
    for (const EmsHandleDesc& h : m.EmsHandles) handles.push_back(&h);
    std::stable_sort(handles.begin(), handles.end(), [](auto* a, auto* b) { return a->Handle < b->Handle; });
    for (const EmsHandleDesc* h : handles) {
      total += h->Pages.size();
      line("  " + HexString(h->Handle, 2) + "      " + Pad(std::to_string(h->Pages.size()), 5, true) +
           (h->Note.empty() ? "" : "  " + Printable(h->Note)));
    }
  }
  line("  Free pages: " + std::to_string(m.EmsFreePages.size()) + " of " + std::to_string(total));
}

void DescribeProgramData(Lines& line, const MachineDesc& m) {
  if (m.ProgramDataSegment) {
    // A segment starts at 16 times its number, so 1234 prints as linear 12340. Five digits hold
    // the highest one, 0xFFFF0.
    line("Program data: segment " + HexString(*m.ProgramDataSegment, 4) + " (linear " +
         HexString(std::uint64_t{*m.ProgramDataSegment} * 16, 5) + ")");
  } else {
    line("Program data: not in this machine's memory");
  }
}

// The capture's own memory: where the capture program lay while it read.
void DescribeCapture(Lines& line, const MachineDesc& m) {
  if (!m.Capture) return;
  const CaptureDesc& c = *m.Capture;
  line("Capture" + (c.Program.empty() ? std::string() : " by " + Printable(c.Program)) +
       ": its own memory, where no hit is offered:");
  if (c.Footprint.empty()) {
    line("  none recorded");
    return;
  }
  line("  First     Last        Bytes  What");
  for (const CaptureRange& r : c.Footprint)
    line("  " + HexString(r.First, 8) + "  " + HexString(r.End - 1, 8) + "  " +
         Pad(std::to_string(r.End - r.First), 7, true) + (r.What.empty() ? "" : "  " + Printable(r.What)));
}

}  // namespace

std::string DescribeMachine(const MachineDesc& m) {
  Lines line;
  line("Machine: " + (m.Name.empty() ? std::string("(unnamed)") : Printable(m.Name)));
  if (!m.Memory) {
    line("Image: none");
    return line.Take();
  }
  DescribeImage(line, *m.Memory, m.ImageNamedAs);
  line("");
  DescribeConventionalMemory(line, m);
  DescribeXms(line, m);
  DescribeEms(line, m);
  DescribeProgramData(line, m);
  DescribeCapture(line, m);
  for (const std::string& warning : UnsearchedWarnings(m)) line(warning);
  return line.Take();
}

}  // namespace pilk
