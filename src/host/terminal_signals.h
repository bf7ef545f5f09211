// The terminal's signal handlers: a suspension (Ctrl+Z, SIGTSTP) gives the
// terminal back and stops PILK, a continuation (fg, SIGCONT) has it drawn
// anew, and a crash puts the terminal's modes back before PILK dies. What
// the handlers write and set back is saved here before they can run: a
// handler allocates nothing and reads only this file's state.
#pragma once

#include <string_view>

namespace pilk {

// Saves the terminal's modes as they are before the take-over, and the
// descriptors of its input and output, for the handlers. False when inFd
// is no terminal (nothing is then saved).
bool SaveTerminalModes(int inFd, int outFd);
// The handlers no longer touch the terminal: no modes to put back, and
// standard input and output as the descriptors.
void ForgetTerminal();
// Puts the saved modes back, after the output written so far (the end of
// the run).
void PutBackTerminalModes();

// What puts the terminal's keypad back in its normal mode, written on a
// crash. Bytes that do not fit are left out.
void PrepareKeypadOff(std::string_view bytes);

// Catches the continuation, and the suspension unless it was ignored as
// PILK started. giveBack: what the suspension writes to the terminal as
// PILK stops (left out when it does not fit).
void CatchSuspension(std::string_view giveBack, bool ignoredAtStart);
// Puts the handlers that were there before back: after the end, a
// suspension stops PILK as it would any program.
void ReleaseSuspension();
// PILK was continued since the last TakeContinued (the terminal may have
// been changed meanwhile).
bool Continued();
// As Continued, and clears it.
bool TakeContinued();

// Puts the terminal's modes back as they were before the display took it
// over; safe in a signal handler (the crash signals call it before the
// program dies).
void RestoreTerminalModes() noexcept;

}  // namespace pilk
