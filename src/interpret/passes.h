// The interpretation stage: the measuring pass, then, when a move sounds, the emitting pass into
// the channel lists. Every caller (the run, the benchmarks, the fuzz targets, the tests) wires an
// Interpretation and goes through runPass or runInterpretation, so each pass starts alike.
#pragma once

#include <iterator>

#include "interpret/interpreter.h"

namespace tovra {

// What the interpretation stage ended with.
enum class InterpretResult {
  kDone,              // the lists hold the piece
  kNoObjects,         // nothing sounds; the file is still written
  kEscaped,           // Escape in the measuring pass
  kStackFull,         // in the measuring pass
  kStackEmpty,        // in the measuring pass
  kFault,             // an invalid arithmetic operation (either pass)
  kInfinite,          // an infinite value in the measuring pass
  kInfiniteEmitting,  // an infinite value (or range width) in the emitting pass
  kNoMemory,          // the channel lists could not grow: the run ends with exit code 1
  kCount
};

// The report of each result: a headline, then, when symbolLine is set, that line with the last
// symbol and the turtle's state.
struct InterpretReport {
  const char* headline;
  const char* symbolLine;
};
inline constexpr InterpretReport kInterpretReports[] = {
    {"", nullptr},
    {"\nNo objects. Done.\n", nullptr},
    {"\nInterpretation aborted\n", nullptr},
    {"\nInterpret failed. Stack full!\n", nullptr},
    {"\nInterpret failed. Pop from empty stack\n", nullptr},
    {"Arithmetic error while interpreting. Quitting", "\nLast symbol interpreted: %c\n"},
    {"Arithmetic error while interpreting. Have to quit", "\nLast Symbol Interpreted: %c\n"},
    {"\nArithmetic error while interpreting. Have to quit\n", "\nLast Symbol Interpreted: %c\n"},
    {"\nmidinotelist allocation error\n", nullptr},
};
static_assert(std::size(kInterpretReports) == static_cast<size_t>(InterpretResult::kCount),
              "one report per interpretation result");

// True when the run goes on to the MIDI file after this result.
inline bool interpretationGoesOn(InterpretResult result) {
  return result == InterpretResult::kDone || result == InterpretResult::kNoObjects;
}

// Sets up pass 0 (ranges and the count of sounding moves cleared) or pass 1 (lists emptied),
// converts the basic angle, seeds the generator, and runs the pass.
PassResult runPass(Interpretation& run, int pass, float basicAngleDegrees, int32_t seed);

// "\nInterpreting production\n", the measuring pass and, unless it failed or nothing sounds, the
// emitting pass. Prints nothing of the result: see showInterpretReport.
InterpretResult runInterpretation(Interpretation& run, float basicAngleDegrees, int32_t seed);

// Shows the report of a result (nothing for kDone) through console.
void showInterpretReport(Console& console, InterpretResult result, const Interpretation& run);

// "Last Turtle State:..." with the fifteen values of the state.
void showStateReport(Console& console, const TurtleState& state);

}  // namespace tovra
