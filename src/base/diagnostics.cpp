// Diagnostic lines on standard error.
#include "base/diagnostics.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

namespace tovra {
namespace {

bool hasOutput(const Diagnostics& diagnostics) {
  return diagnostics.sink.write != nullptr || diagnostics.stream != nullptr;
}

// Measures first, then formats into a buffer of exactly that size, so a message has no length
// limit. The measuring pass runs on a copy because vsnprintf uses up the list it is given, and
// args is still needed for the second pass.
std::string formatArguments(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One byte more than the length, for the terminating zero vsnprintf writes. An empty or failed
  // format leaves a single zero byte and returns "".
  std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), length > 0 ? static_cast<size_t>(length) : 0);
}

// Hands text to the sink or writes it to the stream, flushed.
void emit(Diagnostics& diagnostics, const std::string& text) {
  if (diagnostics.sink.write != nullptr) {
    diagnostics.sink.write(diagnostics.sink.context, text.data(), text.size());
    return;
  }
  std::fwrite(text.data(), 1, text.size(), diagnostics.stream);
  std::fflush(diagnostics.stream);
}

void writeLine(Diagnostics& diagnostics, const std::string& place, const char* format, va_list args,
               bool evenWhenQuiet = false) {
  // Leaving here when there is no output also guards emit, which writes to the stream without
  // testing it for null.
  if ((diagnostics.quiet && !evenWhenQuiet) || !hasOutput(diagnostics)) return;
  const std::string text = formatArguments(format, args);
  emit(diagnostics, place.empty() ? "tovra: " + text + "\n" : "tovra: " + place + ": " + text + "\n");
}

}  // namespace

std::string placeOf(const std::string& file, long line) {
  if (file.empty()) return "";
  return line > 0 ? file + ":" + std::to_string(line) : file;
}

void ProgressLine::show(const char* format, ...) {
  if (diagnostics_.quiet || !hasOutput(diagnostics_)) return;
  va_list args;
  va_start(args, format);
  const std::string text = formatArguments(format, args);
  va_end(args);
  emit(diagnostics_, "\rtovra: " + text);
  // Marks the line as still open, so that end() knows a line feed is due.
  shown_ = true;
}

void ProgressLine::end() {
  if (!shown_) return;
  emit(diagnostics_, "\n");
  shown_ = false;
}

std::string withDetail(std::string text, const std::string& detail) {
  // Only the first "{}" is filled; text without one comes back unchanged.
  const size_t slot = text.find("{}");
  if (slot != std::string::npos) text.replace(slot, 2, detail);
  return text;
}

std::string nearestWord(const std::string& word, const char* const* candidates, int count) {
  // Edit distance kept in a single row: after pass i, row[j] is the cost of turning the first i
  // characters of a into the first j of b. "colr" to "color" costs 1.
  auto distance = [](const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        // Saved before row[j] is overwritten, since the next column needs it as its diagonal.
        size_t above = row[j];
        size_t change = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
        row[j] = std::min({change, above + 1, row[j - 1] + 1});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  // A 6-letter word allows 2 edits, a 12-letter word 4. Starting bestDistance one above the limit
  // lets a distance equal to it pass, and the strict comparison keeps the earliest candidate of a
  // tie.
  size_t limit = std::max<size_t>(2, word.size() / 3);
  std::string best;
  size_t bestDistance = limit + 1;
  for (int i = 0; i < count; ++i) {
    size_t d = distance(word, candidates[i]);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidates[i];
    }
  }
  return best;
}

void warn(Diagnostics& diagnostics, const std::string& place, const char* format, ...) {
  // Counted before writeLine can drop the text, so the count holds when quiet.
  ++diagnostics.warnings;
  va_list args;
  va_start(args, format);
  writeLine(diagnostics, place, format, args);
  va_end(args);
}

void complain(Diagnostics& diagnostics, const std::string& place, const char* format, ...) {
  ++diagnostics.errors;
  va_list args;
  va_start(args, format);
  writeLine(diagnostics, place, format, args, true);
  va_end(args);
}

void inform(Diagnostics& diagnostics, const char* format, ...) {
  if (!diagnostics.summaries) return;
  va_list args;
  va_start(args, format);
  writeLine(diagnostics, "", format, args);
  va_end(args);
}

}  // namespace tovra
