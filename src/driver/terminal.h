// The keyboard layer and the process's ways out.
//
// When standard input is a terminal, it is put in non-canonical, no-echo mode for the run so a
// single Escape can be read; every way out of the program (normal end, fatal ends, SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT) gives the terminal back its earlier settings, and
// a suspend (SIGTSTP) gives them back until the program resumes in the foreground. Ctrl-C keeps
// working: the terminal still turns it into SIGINT. When standard input is not a terminal, or the
// program was started in the background, the terminal is neither changed nor read.
#pragma once

namespace tovra {

// Takes the terminal into key-at-a-time mode when standard input is one and the program is the
// foreground job; installs the restoring signal handlers and exit hook. Calling it again does
// nothing.
void keyboardBegin();

// Gives the terminal back its saved settings (also safe when keyboardBegin did nothing).
void keyboardEnd();

// True when a key is waiting. One system call while the terminal is in key-at-a-time mode, none
// otherwise; callers ask only every few thousand symbols.
bool keyWaiting();

// Reads one waiting key without echo; -1 when none could be read.
int readKey();

// Cheap Escape watch for long loops: looks at the keyboard once every `interval` calls.
struct EscapeWatch {
  static constexpr int kInterval = 4096;
  int countdown = kInterval;

  // True when the user pressed Escape; other keys are consumed and ignored.
  bool pressed() {
    if (--countdown > 0) return false;
    countdown = kInterval;
    return pollNow();
  }
  bool pollNow();
};

// Ends the program with the exit code after flushing the screen and restoring the terminal.
[[noreturn]] void endProgram(int code);

// Ctrl-C as a request to stop rather than an end, for the parts that stop cleanly (playback,
// the --watch loop). From the first call on, a SIGINT sets a flag that interruptRequested reads;
// a second SIGINT before the program ends gives the terminal back and ends it the usual way.
// Calling it again does nothing.
void catchInterrupt();
bool interruptRequested();

}  // namespace tovra
