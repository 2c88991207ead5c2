// The two interpretation passes and the reports that end the program when interpretation fails.
#pragma once

#include "interpret/interpreter.h"

namespace tovra {

// What the run does after the interpretation.
constexpr int kInterpretationGoOn = 0;   // save the MIDI file (also after "No objects")
constexpr int kInterpretationEndRun = 1;  // a failure was reported: end with status 0, no file

// Measuring pass, then, when a move sounds, the emitting pass into the channel lists.
// basicAngleDegrees and seed come from the rule set and the settings.
int runInterpretation(Interpretation& run, float basicAngleDegrees, int32_t seed);

// "Last Turtle State:..." with the fifteen values of the state.
void showStateReport(Console& console, const TurtleState& state);

}  // namespace tovra
