// Terminal mode and signals. This file holds the program's one piece of process-wide mutable
// state: the terminal settings to give back, which signal handlers and the exit hook must reach,
// and the flag the SIGFPE handler raises.
#include "driver/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "base/files.h"
#include "midi/format.h"

namespace tovra {
namespace {

struct TerminalState {
  volatile sig_atomic_t handlers = 0;  // the signal handlers are installed
  volatile sig_atomic_t owned = 0;    // saved holds settings that are ours to give back
  volatile sig_atomic_t inForce = 0;  // key-at-a-time mode is set on the terminal now
  termios saved{};
  termios keyMode{};
};
TerminalState gTerminal;  // reached from signal handlers; see the file comment

struct FaultWatch {
  volatile std::sig_atomic_t raised = 0;
  struct sigaction previous {};
};
FaultWatch gFault;  // reached from the SIGFPE handler; see the file comment

// Only the foreground job may change the terminal; a background one would be stopped by
// SIGTTOU. A terminal that is not our controlling one (tcgetpgrp fails) has no jobs to mind.
bool inForeground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group == -1 || group == getpgrp();
}

// tcsetattr with SIGTTOU held back, so that giving the settings back at an exit that happens
// in the background cannot stop the program. Async-signal-safe.
void setTerminal(const termios& settings) {
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &previous);
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void applyKeyMode() {
  if (!gTerminal.owned) return;
  if (inForeground()) {
    setTerminal(gTerminal.keyMode);
    gTerminal.inForce = 1;
  } else {
    gTerminal.inForce = 0;  // the shell has the terminal; leave its settings alone
  }
}

void restoreSaved() {
  if (gTerminal.owned && gTerminal.inForce) {
    setTerminal(gTerminal.saved);
    gTerminal.inForce = 0;
  }
}

void install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Removes the temporaries of unfinished saves and gives the terminal back, then lets the signal
// do what it would have done without us. The log needs nothing: each message reaches it whole.
void onTerminatingSignal(int sig) {
  removeTemporaryFiles();
  restoreSaved();
  signal(sig, SIG_DFL);
  raise(sig);  // held until the handler returns, then ends the program
}

// Suspend: give the terminal back, stop here, and take it again once continued in the
// foreground. In an orphaned process group the kernel drops the stop and we go on at once.
void onSuspend(int) {
  const int savedErrno = errno;  // the interrupted code may be about to read it
  restoreSaved();
  signal(SIGTSTP, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);  // the stop happens here
  install(SIGTSTP, onSuspend);
  applyKeyMode();
  errno = savedErrno;
}

// A continue after a stop we did not see (SIGSTOP) or after a move between foreground and
// background: set the mode again if the terminal is ours to use.
void onContinue(int) {
  const int savedErrno = errno;
  applyKeyMode();
  errno = savedErrno;
}

void restoreAtExit() { restoreSaved(); }

// Only raises the flag for a signal sent to the program. A fault of the processor would come
// back as soon as the handler returned, so that one takes the default action instead.
void onArithmeticFault(int sig, siginfo_t* info, void*) {
  gFault.raised = 1;
  if (info != nullptr && info->si_code > 0) {
    restoreSaved();
    signal(sig, SIG_DFL);
  }
}

// True when a key is waiting or arrives within `milliseconds`; reads nothing.
bool keyWaiting(int milliseconds = 0) {
  if (!gTerminal.inForce) return false;
  pollfd request{STDIN_FILENO, POLLIN, 0};
  return poll(&request, 1, milliseconds) > 0 && (request.revents & POLLIN) != 0;
}

// A terminal sends a key's escape sequence in one go; a pause this long after an Escape means
// the Escape key itself.
constexpr int kSequenceGap = 40;

// One waiting key without echo; -1 when none could be read.
int readKey() {
  if (!gTerminal.inForce) return -1;
  unsigned char key = 0;
  return read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

// The next byte of a sequence, or -1 when none follows soon.
int nextInSequence() { return keyWaiting(kSequenceGap) ? readKey() : -1; }

// Reads the rest of an escape sequence whose Escape has been read and `first` followed it:
// "[" starts a control sequence that ends with a byte from "@" to "~", "O" one more byte (the
// keypad and F1-F4), another Escape a sequence behind it (Alt with a key); any other byte is
// Alt with that key, read already.
void skipSequence(int first) {
  for (int depth = 0; first == 27 && depth < 4; ++depth) first = nextInSequence();
  if (first == 'O') {
    nextInSequence();
  } else if (first == '[') {
    for (int n = 0; n < 64; ++n) {
      int c = nextInSequence();
      if (c < 0 || (c >= 0x40 && c <= 0x7E)) break;
    }
  }
}

// The handlers that clean up at a signal, installed whether or not there is a terminal. A
// signal the program was started with ignored (nohup, a background job) stays ignored.
void installSignalHandlers() {
  if (gTerminal.handlers) return;
  gTerminal.handlers = 1;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    install(sig, onTerminatingSignal);
  }
  // A closed standard output is a write error the console notices, not the end of the run.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void keyboardBegin() {
  installSignalHandlers();
  if (gTerminal.owned) return;
  if (!isatty(STDIN_FILENO)) return;
  // Started in the background: the terminal belongs to the shell; no Escape key for this run.
  if (!inForeground()) return;
  if (tcgetattr(STDIN_FILENO, &gTerminal.saved) != 0) return;
  gTerminal.keyMode = gTerminal.saved;
  gTerminal.keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C works
  gTerminal.keyMode.c_cc[VMIN] = 1;
  gTerminal.keyMode.c_cc[VTIME] = 0;
  gTerminal.owned = 1;
  std::atexit(restoreAtExit);
  install(SIGTSTP, onSuspend);
  install(SIGCONT, onContinue);
  applyKeyMode();
}

bool escapePressed(void*) {
  while (keyWaiting()) {
    int key = readKey();
    if (key < 0) break;
    if (key != 27) continue;
    int next = nextInSequence();
    if (next < 0) return true;  // Escape alone
    skipSequence(next);
  }
  return false;
}

bool escapeOrKey(char wanted, bool& seen) {
  while (keyWaiting()) {
    int key = readKey();
    if (key < 0) break;
    if (key == wanted || key == (wanted ^ 0x20)) seen = true;  // either case
    if (key != 27) continue;
    int next = nextInSequence();
    if (next < 0) return true;
    skipSequence(next);
  }
  return false;
}

const volatile std::sig_atomic_t* arithmeticFaultWatchBegin() {
  gFault.raised = 0;
  struct sigaction action {};
  action.sa_sigaction = onArithmeticFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, &gFault.previous);
  return &gFault.raised;
}

void arithmeticFaultWatchEnd() { sigaction(SIGFPE, &gFault.previous, nullptr); }

void endProgram(int code) {
  std::fflush(stdout);
  restoreSaved();
  std::exit(code);
}

// The flag behind catchInterrupt: process-wide like the terminal settings, since only a signal
// handler can set it.
namespace {

struct InterruptState {
  volatile sig_atomic_t caught = 0;     // catchInterrupt was called
  volatile sig_atomic_t requested = 0;  // a SIGINT arrived since
};
InterruptState gInterrupt;

void onInterrupt(int sig) {
  if (gInterrupt.requested) {
    onTerminatingSignal(sig);  // the second Ctrl-C: the terminal back, then the usual end
    return;
  }
  gInterrupt.requested = 1;
}

}  // namespace

void catchInterrupt() {
  if (gInterrupt.caught) return;
  gInterrupt.caught = 1;
  // A program started in the background by a shell without job control has SIGINT ignored:
  // the Ctrl-C meant for the foreground is not for it.
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  // SA_RESTART: a write in progress goes on; the waits that must notice poll with a timeout.
  install(SIGINT, onInterrupt);
}

bool interruptRequested() { return gInterrupt.requested != 0; }

}  // namespace tovra
