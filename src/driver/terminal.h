// The keyboard layer and the process's ways out.
//
// When standard input is a terminal, it is put in non-canonical, no-echo mode for the run so a
// single Escape can be read; every way out of the program (normal end, fatal ends, SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGABRT) gives the terminal back its earlier settings, and a
// suspend (SIGTSTP) gives them back until the program resumes in the foreground. Ctrl-C keeps
// working: the terminal still turns it into SIGINT. When standard input is not a terminal, or the
// program was started in the background, the terminal is neither changed nor read.
//
// Whether or not there is a terminal, those signals first remove the temporary files of the
// saves in progress (base/files.h), so a signal during a save leaves nothing behind. SIGPIPE is
// ignored: a closed standard output stops the screen text (base/console.h), not the run.
#pragma once

#include <csignal>

#include "base/diagnostics.h"
#include "base/stop.h"

namespace tovra {

// Takes the terminal into key-at-a-time mode when standard input is one and the program is the
// foreground job; installs the restoring signal handlers and exit hook. Calling it again does
// nothing.
void keyboardBegin();

// True when the user pressed Escape alone since the last look; other keys waiting are consumed
// and ignored, and so is the whole escape sequence of an arrow or function key (an Escape
// followed within a few hundredths of a second by more bytes). One system call while the
// terminal is in key-at-a-time mode and no key is waiting, none otherwise. The context is
// unused: the function fits StopCheck::escapePressed.
bool escapePressed(void* context);

// escapePressed that also raises `seen` when the letter `wanted` (a lower-case letter, taken
// in either case) was among the keys read.
bool escapeOrKey(char wanted, bool& seen);

// The stop check of a run at the keyboard: Escape, looked at every few thousand symbols.
inline StopCheck keyboardStop() {
  StopCheck stop;
  stop.escapePressed = escapePressed;
  return stop;
}

// Catches SIGFPE until arithmeticFaultWatchEnd. The handler formats nothing: it raises the flag
// returned, which the interpreter reads through its StopCheck; the pass then ends with the fault
// report and the run with exit code 1. A fault the processor raises itself (which Tovra's
// arithmetic cannot cause) ends the program as an unhandled SIGFPE would, after the terminal is
// given back.
const volatile std::sig_atomic_t* arithmeticFaultWatchBegin();
void arithmeticFaultWatchEnd();

// Ends the program with the exit code after flushing the screen and restoring the terminal.
[[noreturn]] void endProgram(int code);

// Ctrl-C as a request to stop rather than an end, for the parts that stop cleanly (playback,
// the --watch loop). From the first call on, a SIGINT sets a flag that interruptRequested reads;
// a second SIGINT before the program ends gives the terminal back and ends it the usual way.
// Calling it again does nothing.
void catchInterrupt();
bool interruptRequested();

}  // namespace tovra
