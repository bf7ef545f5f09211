// What the platform shows the screen on and waits with: the headless front
// end (key scripts, virtual time, a screen dump at the end) or the terminal.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/keyboard.h"

namespace pilk {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // The screen changed; a front end that draws does so at a bounded rate.
  virtual void ScreenChanged() {}
  // Draws everything now: before the program blocks on a key or waits.
  virtual void Flush() {}
  virtual void Bell() {}
  // A wait of ms milliseconds (the virtual clock has already advanced).
  // A front end that waits in real time returns early on the break key.
  virtual void Delay(std::uint16_t ms) { (void)ms; }
  // The run has ended with exitCode: shows or writes the last screen and
  // gives the terminal back. Returns the exit code the host should end
  // with (a front end that cannot write its output turns a 0 into 2).
  virtual int Finish(int exitCode) { return exitCode; }
  // The host stopped the run on an error of its own, which it reports once
  // this returns: as Finish, but a terminal leaves its cursor below the
  // whole screen, so that the message stands on a line of its own under it.
  virtual int FinishForHostError(int exitCode) { return Finish(exitCode); }
};

// The current front end and the keyboard's source of keys, held together:
// keys may read through the front end they came with (the terminal's keys
// read through the terminal's session), so the keys go whenever the front
// end goes, and before it.
struct FrontEndSlots {
  std::unique_ptr<FrontEnd> Screen = std::make_unique<FrontEnd>();
  std::unique_ptr<KeySource> Keys;  // after Screen: destroyed before it
};
// The slots (inline: every character written tells the front end that the
// screen changed).
inline FrontEndSlots& FrontEndSlot() {
  static FrontEndSlots slots;
  return slots;
}
inline FrontEnd& CurrentFrontEnd() { return *FrontEndSlot().Screen; }
// Replaces the front end and the keys together, the old keys first, and
// empties the keyboard. A null front end puts back one that shows nothing;
// null keys leave the keyboard without a source (waiting then finds no
// key).
void SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd, std::unique_ptr<KeySource> keys = nullptr);

}  // namespace pilk
