// What the interpretation did to values it could not play as written: counted while the emitting
// pass runs, in plain integers (the first case of each kind kept for the report), and told once
// per kind after it. Also the keys struck again while they still sound, counted from the lists.
#pragma once

#include <cstdint>
#include <string>

#include "base/diagnostics.h"
#include "midi/lists.h"

namespace tovra {

// One kind of value that wrapped or was clamped: how often, and the first time it happened.
struct WrapCount {
  int64_t count = 0;
  int64_t value = 0;    // the value as written or computed
  int32_t became = 0;   // what was played instead
  uint64_t symbol = 0;  // the place in the production (from 0)
  char letter = 0;      // the symbol there
};

struct PlayChecks {
  const char* production = "";  // the string interpreted
  const char* move = "";        // the move being played: set by the emitting pass before each note
  WrapCount pitch;      // a note whose transposition alone (60 + t/T + the map's) lies beyond 0..127
  WrapCount program;    // an instrument above 127 (c(n)), taken modulo 127
  WrapCount map;        // m(n) beyond 0..9, taken modulo 10
  WrapCount channel;    // a channel beyond 16 (*n, {n, \n, or braces counting past 16), modulo 16
  WrapCount drums;      // a voice that landed on channel 10 without naming it

  // Counts one case of kind; the first is kept with the symbol at `at` in the production.
  [[gnu::cold]] void record(WrapCount& kind, int64_t value, int32_t became, const char* at) {
    if (kind.count++ == 0) {
      kind.value = value;
      kind.became = became;
      kind.symbol = static_cast<uint64_t>(at - production);
      kind.letter = *at;
    }
  }
};

// Notes struck on a key of a channel while an earlier note of that key still sounds there (at
// one moment the note-offs come first).
struct Restrikes {
  int64_t count = 0;
  uint32_t firstTick = 0;
  int firstChannel = 0;  // from 0
  int firstKey = 0;
};
Restrikes countRestrikes(const MidiNoteList& lists);

// Tells each kind that happened, once with its count, as warnings at fileName. percussionUsed:
// notes were played on channel 10 (a voice that only passed through it is not told). Returns the
// number of warnings told.
int reportPlayChecks(Diagnostics& diagnostics, const std::string& fileName, const PlayChecks& checks,
                     const Restrikes& restrikes, bool percussionUsed);

// "C4" for 60 (MIDI numbering, 12 is C0).
std::string noteName(int key);

}  // namespace tovra
