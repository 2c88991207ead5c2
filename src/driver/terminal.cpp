// Terminal mode and signals. This file holds the program's one piece of process-wide mutable
// state: the terminal settings to give back, which signal handlers and the exit hook must reach.
#include "driver/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace tovra {
namespace {

struct TerminalState {
  bool active = false;  // the terminal is ours to restore
  termios saved{};
  termios raw{};
};
TerminalState gTerminal;  // reached from signal handlers; see the file comment

void applyRaw() {
  if (gTerminal.active) tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal.raw);
}

void restoreSaved() {
  if (gTerminal.active) tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal.saved);
}

void onTerminatingSignal(int sig) {
  restoreSaved();
  signal(sig, SIG_DFL);
  raise(sig);
}

void onSuspend(int) {
  restoreSaved();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops here until SIGCONT
}

void onContinue(int) {
  signal(SIGTSTP, onSuspend);
  applyRaw();
}

void install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

void restoreAtExit() { restoreSaved(); }

}  // namespace

void keyboardBegin() {
  if (gTerminal.active) return;
  if (!isatty(STDIN_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &gTerminal.saved) != 0) return;
  gTerminal.raw = gTerminal.saved;
  gTerminal.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C works
  gTerminal.raw.c_cc[VMIN] = 1;
  gTerminal.raw.c_cc[VTIME] = 0;
  gTerminal.active = true;
  std::atexit(restoreAtExit);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) install(sig, onTerminatingSignal);
  install(SIGTSTP, onSuspend);
  install(SIGCONT, onContinue);
  applyRaw();
}

void keyboardEnd() { restoreSaved(); }

bool keyWaiting() {
  if (!gTerminal.active) return false;
  pollfd request{STDIN_FILENO, POLLIN, 0};
  return poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0;
}

int readKey() {
  if (!gTerminal.active) return -1;
  unsigned char key = 0;
  return read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

bool EscapeWatch::pollNow() {
  while (keyWaiting()) {
    int key = readKey();
    if (key == 27) return true;
    if (key < 0) break;
  }
  return false;
}

void endProgram(int code) {
  std::fflush(stdout);
  restoreSaved();
  std::exit(code);
}

}  // namespace tovra
