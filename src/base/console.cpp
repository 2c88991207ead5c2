// Message routine and progress marks.
#include "base/console.h"

#include <cstdarg>

namespace tovra {
namespace {

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, needed);
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(needed));
  return text;
}

void writeText(std::FILE* stream, const std::string& text) {
  if (stream != nullptr && !text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

// Gives the screen up once a write to it has failed (a closed pipe).
void noteScreenFailure(Console& console) {
  if (std::ferror(console.screen)) console.screenClosed = true;
}

void writeScreen(Console& console, const std::string& text) {
  if (console.screen == nullptr || console.screenClosed) return;
  writeText(console.screen, text);
  noteScreenFailure(console);
}

void writeLog(Console& console, const std::string& text) {
  if (console.log == nullptr || text.empty()) return;
  writeText(console.log, text);
  std::fflush(console.log);
}

}  // namespace

void consoleWrite(Console& console, const std::string& text, bool logged) {
  if (console.sink.write != nullptr) {
    if (!text.empty()) console.sink.write(console.sink.context, text.data(), text.size(), logged);
    return;
  }
  writeScreen(console, text);
  if (logged) writeLog(console, text);
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

void showMessage(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  consoleWrite(console, text, true);
}

void screenMessage(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  consoleWrite(console, text, false);
}

void progressMark(Console& console, char mark) {
  if (console.sink.write != nullptr) {
    console.sink.write(console.sink.context, &mark, 1, false);
    return;
  }
  if (console.screen == nullptr || console.screenClosed) return;
  std::fputc(mark, console.screen);
  // The mark shows at once, but flushes are spaced a few hundredths of a second apart: a user
  // cannot tell, and a long run makes no system call per mark.
  if (console.clock == nullptr) return;
  double now = console.clock();
  if (now - console.lastFlush >= 0.04) {
    std::fflush(console.screen);
    console.lastFlush = now;
    noteScreenFailure(console);
  }
}

}  // namespace tovra
