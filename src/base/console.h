// The program's message routine: every report goes to the screen and, while it is open, to the
// log file TOVRA.LOG. A few progress marks go to the screen alone.
//
// The log is flushed after each message, so it is complete up to the moment the run ends,
// however it ends (a signal, a kill). A screen that cannot be written (standard output is a
// closed pipe: EPIPE) is given up after the first failed write; the run, the log and the files
// go on as before.
#pragma once

#include <cstdio>
#include <string>

namespace tovra {

// A receiver of the console's text in place of the two streams: `logged` is false for what only
// the screen shows.
struct ConsoleSink {
  void (*write)(void* context, const char* text, size_t size, bool logged) = nullptr;
  void* context = nullptr;
  // True when nothing the screen is given can be seen any more (a closed pipe, /dev/null):
  // screen text of work skipped may then be left out. Null: always seen.
  bool (*discarded)(void* context) = nullptr;
};

// Where messages go: to the sink when one is set (the engine's host), else to the screen and
// log streams. Tests point the streams at memory (open_memstream) and compare the exact text.
struct Console {
  std::FILE* screen = stdout;
  std::FILE* log = nullptr;  // none until opened; messages are then screen-only
  ConsoleSink sink;
  // Seconds from a fixed point, for spacing the screen's flushes behind progress marks; null:
  // a mark never flushes (the sink or the stream's owner decides).
  double (*clock)() = nullptr;
  double lastFlush = 0;       // when a progress mark last flushed the screen
  bool screenClosed = false;  // a write to the screen failed; nothing more is written there
};

// Writes text unchanged to the screen and, when logged, to the log: what showMessage and
// screenMessage do once the text is formatted.
void consoleWrite(Console& console, const std::string& text, bool logged);

// Formats by the printf rules (no length limit) and writes the text unchanged to the screen and
// the log. The formatted text is never used as a format again.
void showMessage(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same formatting, to the screen alone (production progress, interpretation dots).
void screenMessage(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a std::string with no length limit.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a progress mark to the screen. The screen is flushed so a long run shows it is alive,
// at most every few hundredths of a second, which a user cannot tell from a flush per mark.
void progressMark(Console& console, char mark);

}  // namespace tovra
