// The symbol interpreter: walks the production string and performs one action per symbol on the
// turtle. The measuring pass (0) records the ranges of the mappable quantities and counts the
// moves that sound; the emitting pass (1) retraces it exactly and turns every move into a note
// or a rest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/console.h"
#include "base/random.h"
#include "base/stop.h"
#include "interpret/checks.h"
#include "interpret/trace.h"
#include "mapping/maps.h"
#include "midi/lists.h"
#include "turtle/turtle.h"

namespace tovra {

// What one pass ended with.
enum class PassResult {
  kDone,
  kEscaped,     // Escape was pressed
  kStackFull,   // "[" or "{" found 2047 states on the stack
  kStackEmpty,  // "]" or "}" found the stack empty
  kInfinite,    // a coordinate, length or thickness (or a range width) became infinite
  kFault,       // an invalid arithmetic operation, or a signalled arithmetic fault
  kNoMemory,    // the channel lists could not grow
};

// The scaling factor of "'", '"', ":" and ";" without a parameter.
constexpr float kDefaultScalingFactor = 0.9f;

// The geometric quantities the maps read (position and directions), as the measuring pass left
// them after each move, in move order. The emitting pass retraces the same symbols from the same
// seed, so its turns and moves would compute exactly these values again: it takes them from here
// instead. Kept when no trace is asked for (the trace records every position) and the values fit
// kMoveTapeLimit floats.
struct MoveTape {
  std::unique_ptr<float[]> values;  // written as the pass goes: only what it writes is touched
  size_t capacity = 0;
  std::array<uint8_t, 12> ids{};  // the quantities kept; each move's values in this order
  int count = 0;
  bool complete = false;  // the last measuring pass kept every move's values
  TurtleState end;        // the state the measuring pass ended with: its geometry ends the emitting pass
};
constexpr size_t kMoveTapeLimit = size_t{16} << 20;  // 64 MiB

struct Interpretation {
  Interpretation(Console& c, Turtle& t, Maps& m, MidiNoteList& l, Random& r, const char* text = "",
                 float thickness = 10, StopCheck check = {})
      : console(c),
        turtle(t),
        maps(m),
        lists(l),
        random(r),
        production(text),
        initialThickness(thickness),
        stop(check) {}

  Console& console;
  Turtle& turtle;
  Maps& maps;
  MidiNoteList& lists;
  Random& random;
  const char* production = "";  // zero-terminated
  float angleRadians = 0;       // the rule set's basic angle, converted for this pass
  float initialThickness = 10;  // the rule set's
  float defaultScalingFactor = kDefaultScalingFactor;
  int64_t objects = 0;  // sounding moves counted by the measuring pass
  char lastSymbol = 0;  // the symbol whose action ran last
  StopCheck stop;       // asked once per symbol
  RunTrace* trace = nullptr;  // set: the emitting pass records its notes and moves here (--picture, --events)
  PlayChecks checks;          // what the emitting pass wrapped or clamped (interpret/checks.h)
  MoveTape moveTape;          // the measuring pass's geometry for the emitting pass
};

// Runs one pass (0 measuring, any other emitting) over the production as it stands; runPass in
// passes.h sets a pass up first.
PassResult interpret(Interpretation& run, int pass);

}  // namespace tovra
