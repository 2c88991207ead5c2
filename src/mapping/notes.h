// The numbers of a note from the turtle's state: pitch, duration and velocity from the quantities
// the current map names, each placed within the range that quantity covered in the measuring pass.
#pragma once

#include <cstdint>

#include "mapping/maps.h"
#include "turtle/turtle.h"

namespace tovra {

constexpr int kBaseNote = 60;
constexpr double kRangeThreshold = 0.00001;

struct NoteContext {
  Turtle& turtle;
  Maps& maps;
};

// The middle and the width of the ranges the current map's three quantities covered in the
// measuring pass. They stay fixed through the emitting pass, so it computes them once per change
// of map instead of once per note.
struct NoteSpreads {
  double pitchMid = 0, pitchRange = 0;
  double durationMid = 0, durationRange = 0;
  double velocityMid = 0, velocityRange = 0;
};
NoteSpreads noteSpreads(const NoteContext& context);

// Note number before reduction to seven bits (integer sums wrap modulo 2^32).
int32_t notePitch(const NoteContext& context, const NoteSpreads& spreads);

// Duration in ticks, saturating at the 32-bit limits. False on an invalid operation (0 times
// infinity from the factors), which is an arithmetic fault of the interpretation.
bool noteDuration(const NoteContext& context, const NoteSpreads& spreads, int32_t& ticks);

// Velocity before reduction to seven bits, at most 127; false on an invalid operation.
bool noteVelocity(const NoteContext& context, const NoteSpreads& spreads, int32_t& velocity);

}  // namespace tovra
