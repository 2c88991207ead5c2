// The symbol interpreter: walks the production string and performs one action per symbol on the
// turtle. The measuring pass (0) records the ranges of the mappable quantities and counts the
// moves that sound; the emitting pass (1) retraces it exactly and turns every move into a note
// or a rest.
#pragma once

#include <cstdint>

#include "base/console.h"
#include "base/random.h"
#include "driver/terminal.h"
#include "mapping/maps.h"
#include "midi/lists.h"
#include "turtle/turtle.h"

namespace tovra {

// Result codes of interpret.
constexpr int kInterpretDone = 0;
constexpr int kInterpretEscaped = 2;
constexpr int kInterpretStackFull = 3;   // "[" or "{" found 2047 states on the stack
constexpr int kInterpretStackEmpty = 4;  // "]" or "}" found the stack empty
constexpr int kInterpretInfinite = -2;   // a coordinate, length or thickness (or a range width)
                                         // became infinite
constexpr int kInterpretFault = -3;      // an invalid arithmetic operation: the fault report

struct Interpretation {
  Interpretation(Console& c, Turtle& t, Maps& m, MidiNoteList& l, Random& r)
      : console(c), turtle(t), maps(m), lists(l), random(r) {}

  Console& console;
  Turtle& turtle;
  Maps& maps;
  MidiNoteList& lists;
  Random& random;
  const char* production = "";   // zero-terminated
  float angleRadians = 0;        // the rule set's basic angle, converted for this pass
  float initialThickness = 10;
  float defaultScalingFactor = 0.9f;
  int64_t objects = 0;     // sounding moves counted by the measuring pass
  char lastSymbol = 0;     // the symbol whose action ran last
  EscapeWatch escape;
};

// Runs one pass over the production. Returns one of the codes above.
int interpret(Interpretation& run, int pass);

}  // namespace tovra
