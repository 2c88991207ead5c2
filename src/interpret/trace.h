// What the emitting pass records when a run asks for a picture or a note list: one record per
// sounding note and one per move of the turtle, in the order the pass made them. The records are
// plain values; the pass only appends to them and never reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midi/format.h"

namespace tovra {

constexpr int32_t kTraceDivision = kDivision;  // ticks per quarter note, as in the MIDI file

// A note that made events: a program change and a note-on at startTick, a note-off at
// startTick + durationTicks (both on the 32-bit tick clock of the channel lists; the end may pass
// 2^32, the MIDI file then wraps it). Notes whose pitch reduces to 0 make no events and have no
// record.
struct TracedNote {
  uint32_t startTick = 0;
  uint32_t durationTicks = 0;
  uint8_t channel = 0;   // 0 to 15
  uint8_t program = 0;   // 0 to 126
  uint8_t pitch = 0;     // 1 to 127
  uint8_t velocity = 0;  // 0 to 127
  uint8_t map = 0;       // 0 to 9: the map in force
  uint64_t symbolIndex = 0;  // offset of the move's symbol in the production string
  float x = 0, y = 0, z = 0;  // the turtle's position where the note starts (before the move)
};

// One move of the turtle, from (x0, y0, z0) to (x1, y1, z1).
struct TracedMove {
  float x0 = 0, y0 = 0, z0 = 0;
  float x1 = 0, y1 = 0, z1 = 0;
  float thickness = 0;
  int8_t channel = -1;  // 0 to 15 for a move that sounded; -1 for a rest or a silent move
};

struct RunTrace {
  std::vector<TracedNote> notes;
  std::vector<TracedMove> moves;
  bool lost = false;  // the records could not grow, or gave their memory to the lists: none kept
};

// Gives up the records and their memory; the trace is lost.
inline void dropTrace(RunTrace& trace) {
  trace.lost = true;
  std::vector<TracedNote>().swap(trace.notes);
  std::vector<TracedMove>().swap(trace.moves);
}

// The settings of the run, for the header of a note list.
struct TraceSettings {
  std::string ruleFile;
  std::string mapFile;
  int32_t depth = 0;                   // the effective recursion depth
  int32_t tempoBpm = 120;              // quarter notes per minute, from the map file
  int32_t tempoMicroseconds = 500000;  // per quarter note, as written to the MIDI file
  int32_t interpretationSeed = 0;      // the map file's seed, else the clock's
  bool interpretationSeedFromMap = false;
  int32_t generatorSeed = 0;           // the clock seed the generator started from (mutations)
  int32_t division = kTraceDivision;
};

}  // namespace tovra
