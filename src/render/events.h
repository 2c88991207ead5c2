// The notes of a run as a table (CSV or JSON), and the production string as a text file. Both
// are written through a temporary file beside the target and renamed over it when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "interpret/trace.h"

namespace tovra {

enum class EventsResult {
  kDone = 0,
  kBadExtension,  // the note list's name ends neither in .csv nor in .json
  kNotWritten,    // the file could not be written; detail holds the path and the reason
  kNoMemory,      // an allocation failed while the list was made; nothing was written
  kCount
};

// One line of text per result, for the diagnostic on standard error.
const char* eventsMessage(EventsResult result);

// The seconds from the start of the piece to `tick` at `tempoMicroseconds` per quarter note.
double tickSeconds(uint64_t tick, int32_t tempoMicroseconds, int32_t division = kTraceDivision);

// The shortest text that reads back as the same value: the digits and the choice between fixed
// and scientific notation (the shorter; fixed on a tie) of the C++ library's shortest to_chars,
// "inf", "-inf", "nan", "-nan" for the values without digits. The portable forms are made with
// snprintf and strtod alone, so every C library gives the same bytes; shortestText uses the
// library's to_chars where it has one (the same bytes, sooner) and the portable form elsewhere.
std::string shortestText(double value);
std::string shortestText(float value);
std::string portableShortestText(double value);
std::string portableShortestText(float value);

// The General MIDI name of a note's instrument: its program's, or on channel 10 its drum's ("" for
// a key without a name).
std::string noteInstrument(const TracedNote& note);

// One row per note in time order (stable by start tick, so notes starting together keep the order
// in which the production made them): start tick, start seconds, duration ticks, channel (1-16),
// program, instrument (its General MIDI name), pitch, velocity, map, symbol index, x, y, z.
// The CSV has one header row; the JSON is an object {"settings": {...}, "notes": [{...}, ...]}.
// The extension decides the format (case does not matter). On failure, detail says why (with the
// path) and no file is left behind.
EventsResult writeEvents(const RunTrace& trace, const TraceSettings& settings, const std::string& path,
                         std::string& detail);

// Writes `length` bytes of the production string as they are.
EventsResult writeProductionText(const char* production, size_t length, const std::string& path,
                                 std::string& detail);

// The text as a JSON string literal: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 become U+FFFD, so the document stays valid.
std::string jsonString(const std::string& text);

// True when path ends in `extension` (given in lower case, with its dot), in any case.
bool hasExtension(const std::string& path, const char* extension);

}  // namespace tovra
