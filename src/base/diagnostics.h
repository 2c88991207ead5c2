// Diagnostics: what went wrong in the user's input and what was done instead, one line each on
// standard error in the GNU form "tovra: FILE:LINE: what happened; what was done instead".
// They never reach the screen text or TOVRA.LOG, which stay as they are.
#pragma once

#include <cstdio>
#include <string>

namespace tovra {

// A receiver of the diagnostics' text in place of the stream (the engine's host).
struct DiagnosticsSink {
  void (*write)(void* context, const char* text, size_t size) = nullptr;
  void* context = nullptr;
};

struct Diagnostics {
  std::FILE* stream = stderr;  // tests point it at a memory stream
  DiagnosticsSink sink;        // when set, everything goes here instead of the stream
  bool quiet = false;          // --quiet: warnings and summaries are not written (errors are);
                               // the counts are still kept
  bool summaries = true;       // false (--check): warnings and errors only, no summary lines
  int warnings = 0;            // input taken with a guess (--strict turns these into failures)
  int errors = 0;              // input that could not be used at all
};

// A place in the input: "FILE:LINE", "FILE" when line is 0, "" when file is empty.
std::string placeOf(const std::string& file, long line = 0);

// Writes "tovra: PLACE: TEXT" (or "tovra: TEXT" without a place) and counts a warning.
void warn(Diagnostics& diagnostics, const std::string& place, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same, counted as an error: what made the run fail. Written also when quiet, so that a
// failing run never ends without a word.
void complain(Diagnostics& diagnostics, const std::string& place, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A line that is neither (the run summary): written unless quiet, not counted.
void inform(Diagnostics& diagnostics, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line on standard error that a long step rewrites in place ("\rtovra: TEXT"), ended with a
// line feed once it was shown. Nothing is shown when quiet.
class ProgressLine {
 public:
  explicit ProgressLine(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}
  void show(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void end();  // the line feed behind a line that was shown
  bool shown() const { return shown_; }

 private:
  Diagnostics& diagnostics_;
  bool shown_ = false;
};

// text with its "{}" replaced by detail (the place of a file name or a reason in a message table).
std::string withDetail(std::string text, const std::string& detail);

// The candidate closest to word by edit distance, or "" when none is within a third of the
// word's length (at least 2 edits): the "did you mean" of a misspelt key or option.
std::string nearestWord(const std::string& word, const char* const* candidates, int count);

}  // namespace tovra
