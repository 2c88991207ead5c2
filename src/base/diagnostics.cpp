// Diagnostic lines on standard error.
#include "base/diagnostics.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

namespace tovra {
namespace {

void writeLine(Diagnostics& diagnostics, const std::string& place, const char* format, va_list args,
               bool evenWhenQuiet = false) {
  if ((diagnostics.quiet && !evenWhenQuiet) || diagnostics.stream == nullptr) return;
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
  if (place.empty()) {
    std::fprintf(diagnostics.stream, "tovra: %s\n", text.data());
  } else {
    std::fprintf(diagnostics.stream, "tovra: %s: %s\n", place.c_str(), text.data());
  }
  std::fflush(diagnostics.stream);
}

}  // namespace

std::string placeOf(const std::string& file, long line) {
  if (file.empty()) return "";
  return line > 0 ? file + ":" + std::to_string(line) : file;
}

void ProgressLine::show(const char* format, ...) {
  if (diagnostics_.quiet || diagnostics_.stream == nullptr) return;
  va_list args;
  va_start(args, format);
  std::fputs("\rtovra: ", diagnostics_.stream);
  std::vfprintf(diagnostics_.stream, format, args);
  va_end(args);
  std::fflush(diagnostics_.stream);
  shown_ = true;
}

void ProgressLine::end() {
  if (!shown_) return;
  std::fputc('\n', diagnostics_.stream);
  std::fflush(diagnostics_.stream);
  shown_ = false;
}

std::string withDetail(std::string text, const std::string& detail) {
  const size_t slot = text.find("{}");
  if (slot != std::string::npos) text.replace(slot, 2, detail);
  return text;
}

std::string nearestWord(const std::string& word, const char* const* candidates, int count) {
  auto distance = [](const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        size_t above = row[j];
        size_t change = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
        row[j] = std::min({change, above + 1, row[j - 1] + 1});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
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
