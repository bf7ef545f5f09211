#include "program/memory/memory_managers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/ems_driver.h"
#include "platform/process.h"
#include "platform/xms_driver.h"
#include "program/driver/startup.h"
#include "program/state/data_segment.h"
#include "support/memory_fixture.h"

namespace {

using memory_fixture::AddEms;
using memory_fixture::ImageWithExtended;
using memory_fixture::InstallOnly;
using memory_fixture::kExtendedStart;
using memory_fixture::Pages;
using memory_fixture::StartOn;
using memory_fixture::XmsMachine;
using testing_machine::BlankImage;
using testing_machine::LowOnlyMachine;
using testing_machine::Put;

std::size_t XmsCallsOf(std::uint8_t function) {
  const auto& calls = pilk::XmsDriverCalls();
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const pilk::XmsCallRecord& c) { return c.Function == function; }));
}

std::size_t EmsCallsOf(std::uint8_t function, std::uint16_t dx) {
  const auto& calls = pilk::EmsDriverCalls();
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const pilk::EmsCallRecord& c) {
    return c.Function == function && c.In.DX == dx;
  }));
}

bool HasEmsHandle(std::uint16_t handle) {
  for (const auto& h : pilk::EmsDriverHandles())
    if (h.Handle == handle) return true;
  return false;
}

// The byte that real-mode address FFFF:0010 reaches: linear 0x100000 with
// the A20 line on, linear 0 with it off.
std::uint8_t ByteAboveOneMegabyte() { return ReadRealByte(MakeFar(0xFFFF, 0x0010)); }

TEST(EmsDetection, NameInTheStringAtOffsetTen) {
  struct Case {
    const char* what;
    std::string bytes;  // from offset 10 of the segment
    bool present;
  } cases[] = {
      {"name at offset 10", std::string("EMMXXXX0\0", 9), true},
      {"zero at offset 10", std::string("\0EMMXXXX0\0", 10), false},
      {"name later in the string", std::string("DEVICE EMMXXXX0 v4\0", 19), true},
      {"name behind a repeated start", std::string("EMMXXXEMMXXXX0\0", 15), true},
      {"name cut by a zero byte",
       std::string("EMMXXXX\0"
                   "0",
                   9),
       false},
      {"no name", std::string("XMSXXXX0\0", 9), false},
  };
  auto image = BlankImage(0x110000);
  std::uint16_t segment = 0x2000;
  for (const auto& c : cases) {
    Put(image, std::size_t{segment} * 16 + 10, c.bytes);
    segment = static_cast<std::uint16_t>(segment + 0x1000);
  }
  InstallOnly(LowOnlyMachine(image));
  segment = 0x2000;
  for (const auto& c : cases) {
    EXPECT_EQ(HandlerNamesEms(segment), c.present) << c.what;
    segment = static_cast<std::uint16_t>(segment + 0x1000);
  }
}

TEST(EmsDetection, StringWithoutZeroByteEndsAtTheSegmentsEnd) {
  auto image = BlankImage(0x110000);
  // Segment 0x3000 holds no zero byte from offset 10 to its end; the name
  // lies only across the end (and again just past it, in the next 64 KB).
  std::memset(image.data() + 0x3000A, 'A', 0x10000 - 10);
  Put(image, 0x3FFFC, "EMMX");
  Put(image, 0x40000, "XXX0");
  Put(image, 0x30000, "XXX0");
  // Segment 0x5000 holds the name as the string's last eight bytes.
  std::memset(image.data() + 0x5000A, 'B', 0x10000 - 10);
  Put(image, 0x5FFF8, "EMMXXXX0");
  InstallOnly(LowOnlyMachine(image));
  EXPECT_FALSE(HandlerNamesEms(0x3000));
  EXPECT_TRUE(HandlerNamesEms(0x5000));
  // Memory past the image's end reads as 0xFF, without any zero byte.
  InstallOnly(LowOnlyMachine(BlankImage(0x20000)));
  EXPECT_FALSE(HandlerNamesEms(0x8000));
}

TEST(EmsDetection, DriverFoundByTheHeaderItsVectorLeadsTo) {
  const pilk::EmsCallRecording recording;
  auto machine = LowOnlyMachine(ImageWithExtended(256));
  AddEms(machine, {}, Pages(kExtendedStart, 0, 4));
  StartOn(machine);
  EXPECT_TRUE(EmsPresent);

  // A dump of a DOS that had an EMS driver: its vector and header are still
  // in the image, but the machine has no driver.
  auto image = BlankImage(0x110000);
  Put(image, 0x67 * 4, std::string("\x30\x00\x00\xC8", 4));
  Put(image, 0xC8000 + 10, std::string("EMMXXXX0\0", 9));
  StartOn(LowOnlyMachine(image));
  EXPECT_FALSE(EmsPresent);
  EXPECT_TRUE(pilk::EmsDriverCalls().empty());
}

TEST(XmsDetection, OnlyAnAnsweringDriverCounts) {
  const pilk::XmsCallRecording recording;
  StartOn(XmsMachine(ImageWithExtended(256), {}));
  EXPECT_TRUE(XmsPresent);
  EXPECT_EQ(XmsEntry, pilk::XmsDriverEntryPoint);

  StartOn(LowOnlyMachine(BlankImage(0x110000)));
  EXPECT_FALSE(XmsPresent);
  EXPECT_TRUE(IsNull(XmsEntry));
  EXPECT_TRUE(pilk::XmsDriverCalls().empty());
}

TEST(A20Line, EnabledOnlyWhenOffAndPutBackAsFound) {
  const pilk::XmsCallRecording recording;
  struct Case {
    bool xms;
    bool a20AtStart;
    std::size_t enables, disables;
  } cases[] = {
      {true, true, 0, 0},
      {true, false, 1, 1},
      {false, true, 0, 0},
      {false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "XMS " << c.xms << ", A20 at start " << c.a20AtStart);
    auto image = ImageWithExtended(64);
    image[0x000000] = 0x11;
    image[0x100000] = 0x22;
    pilk::MachineDesc machine = XmsMachine(image, {}, c.a20AtStart);
    machine.XmsPresent = c.xms;
    InstallOnly(machine);
    DetectMemoryManagers();
    EXPECT_EQ(A20WasEnabled, c.xms && c.a20AtStart);
    EXPECT_EQ(XmsCallsOf(0x05), c.enables);
    EXPECT_EQ(ByteAboveOneMegabyte(), c.xms || c.a20AtStart ? 0x22 : 0x11) << "while PILK runs";
    ReleaseMemoryManagers();
    EXPECT_EQ(XmsCallsOf(0x05), c.enables);
    EXPECT_EQ(XmsCallsOf(0x06), c.disables);
    EXPECT_EQ(ByteAboveOneMegabyte(), c.a20AtStart ? 0x22 : 0x11) << "after the end";
    if (!c.xms) {
      EXPECT_TRUE(pilk::XmsDriverCalls().empty());
    }
  }
}

TEST(XmsReservation, TakesTheLargestFreeBlockAndGivesItBack) {
  // Blocks at 0-256 KB and 512-640 KB; free: 256 KB and 1,408 KB.
  auto machine = XmsMachine(ImageWithExtended(2048), {{0x2A40, kExtendedStart, 256, 0, "cache"},
                                                      {0x2A44, kExtendedStart + 512 * 1024, 128, 0, "editor"}});
  StartOn(machine);
  ASSERT_TRUE(XmsReserved);
  auto block = pilk::XmsDriverBlock(XmsReservedHandle);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->SizeKB, 1408);
  EXPECT_EQ(block->Linear, kExtendedStart + 640 * 1024);
  ASSERT_EQ(pilk::XmsDriverFreeMemory().size(), 1u) << "the smaller free piece stays free";
  EXPECT_EQ(pilk::XmsDriverFreeMemory()[0].Size, 256u * 1024);

  ReleaseMemoryManagers();
  EXPECT_FALSE(pilk::XmsDriverBlock(XmsReservedHandle).has_value());
  EXPECT_EQ(pilk::XmsDriverBlocks().size(), 2u);
}

TEST(XmsReservation, RefusedAllocationGivesNothingBackAtTheEnd) {
  const pilk::XmsCallRecording recording;
  // The highest handle number is taken, so the driver has none to hand out.
  auto machine = XmsMachine(ImageWithExtended(256), {{0xFFFF, kExtendedStart, 64, 0, "last handle"}});
  StartOn(machine);
  EXPECT_TRUE(XmsPresent);
  EXPECT_FALSE(XmsReserved);
  ReleaseMemoryManagers();
  EXPECT_EQ(XmsCallsOf(0x0A), 0u);
  EXPECT_TRUE(pilk::XmsDriverBlock(0xFFFF).has_value());
}

TEST(EmsReservation, AllFreePagesUnderOneNewHandle) {
  const pilk::EmsCallRecording recording;
  auto machine = LowOnlyMachine(ImageWithExtended(256));
  AddEms(machine, {{0, {}, "system"}, {3, Pages(kExtendedStart, 0, 2), "editor"}}, Pages(kExtendedStart, 2, 5));
  StartOn(machine);
  ASSERT_TRUE(EmsReserved);
  EXPECT_TRUE(pilk::EmsDriverFreePages().empty());
  ASSERT_EQ(EmsHandleCount, 3);
  bool listed = false;
  for (int i = 0; i < EmsHandleCount; ++i) {
    if (EmsHandleTable[i].Handle == EmsReservedHandle) {
      listed = true;
      EXPECT_EQ(+EmsHandleTable[i].Pages, 5);
    }
  }
  EXPECT_TRUE(listed) << "the list is read after the reservation";
  EXPECT_EQ(+EmsHandleTable[0].Handle, 0) << "the system's own handle is listed";

  ReleaseMemoryManagers();
  EXPECT_EQ(EmsCallsOf(0x45, EmsReservedHandle), 1u);
  EXPECT_FALSE(HasEmsHandle(EmsReservedHandle));
  EXPECT_EQ(pilk::EmsDriverFreePages().size(), 5u);
}

TEST(EmsReservation, NoFreePageCreatesAndFreesNoHandle) {
  const pilk::EmsCallRecording recording;
  auto machine = LowOnlyMachine(ImageWithExtended(256));
  AddEms(machine, {{0, {}, "system"}, {3, Pages(kExtendedStart, 0, 2), "editor"}}, {});
  StartOn(machine);
  EXPECT_TRUE(EmsPresent);
  EXPECT_FALSE(EmsReserved);
  EXPECT_EQ(pilk::EmsDriverHandles().size(), 2u);
  EXPECT_EQ(EmsHandleCount, 2) << "the handles of other programs are still listed";
  ReleaseMemoryManagers();
  for (const auto& call : pilk::EmsDriverCalls()) EXPECT_NE(call.Function, 0x45);
  EXPECT_TRUE(HasEmsHandle(3));
}

// The machine of the release tests: XMS with the A20 line off, EMS with free pages.
pilk::MachineDesc ReleaseMachine() {
  auto image = ImageWithExtended(1024);
  image[0x000000] = 0x11;
  image[0x100000] = 0x22;
  auto machine = XmsMachine(image, {{0x2A40, kExtendedStart, 256, 0, "cache"}});
  machine.ExtendedEnd = kExtendedStart + 768 * 1024;  // EMS pages above
  AddEms(machine, {{0, {}, "system"}}, Pages(kExtendedStart + 768 * 1024, 0, 4));
  return machine;
}

TEST(Release, AtEveryEndOfTheProgram) {
  const pilk::XmsCallRecording recording;
  struct Case {
    const char* what;
    void (*end)();
    int exitCode;
  } cases[] = {
      {"normal end", [] { Halt(0); }, 0},
      {"run-time error", [] { RunError(101); }, 101},
      {"break key", [] { BreakStop(); }, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallOnly(ReleaseMachine());
    ConsoleOpen();
    StartUp();
    DetectMemoryManagers();
    EmsReserveAll();
    EmsHandlePages();
    XmsReserveLargest();
    XmsCensus();
    ASSERT_TRUE(XmsReserved);
    ASSERT_TRUE(EmsReserved);
    std::uint16_t xmsHandle = XmsReservedHandle, emsHandle = EmsReservedHandle;
    EXPECT_EQ(ByteAboveOneMegabyte(), 0x22);
    try {
      c.end();
      ADD_FAILURE() << "the end returned";
    } catch (const ProgramEnded& e) {
      EXPECT_EQ(e.ExitCode, c.exitCode);
    }
    EXPECT_FALSE(pilk::XmsDriverBlock(xmsHandle).has_value());
    EXPECT_FALSE(HasEmsHandle(emsHandle));
    EXPECT_EQ(XmsCallsOf(0x06), 1u);
    EXPECT_EQ(pilk::XmsDriverLocalA20Count(), 0);
    EXPECT_EQ(ByteAboveOneMegabyte(), 0x11) << "the A20 line is off again";
  }
}

TEST(Release, StopBeforeDetectionReleasesNothing) {
  const pilk::XmsCallRecording recording;
  const pilk::EmsCallRecording emsRecording;
  InstallOnly(ReleaseMachine());
  ConsoleOpen();
  StartUp();
  EXPECT_THROW(Halt(0), ProgramEnded);
  EXPECT_TRUE(pilk::XmsDriverCalls().empty());
  EXPECT_TRUE(pilk::EmsDriverCalls().empty());
  EXPECT_EQ(ByteAboveOneMegabyte(), 0x11);
}

}  // namespace
