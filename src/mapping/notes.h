// The numbers of a note from the turtle's state: pitch, duration and velocity from the quantities
// the current map names, each placed within the range that quantity covered in the measuring pass.
#pragma once

#include <array>

#include <cmath>
#include <cstdint>

#include "base/numbers.h"
#include "midi/format.h"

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
// measuring pass (over the whole piece, or while the map was current for a map with ranges of
// its own). They stay fixed through the emitting pass, so it computes them once per change
// of map instead of once per note, and with them what else of the map a note reads: where each
// quantity lives in the turtle, whether its range is wide enough to count, the spreads, the
// duration multiplier, the scale and its pitch function.
struct NoteSpreads {
  double pitchMid = 0, pitchRange = 0;
  double durationMid = 0, durationRange = 0;
  double velocityMid = 0, velocityRange = 0;
  const float* pitchValue = nullptr;
  const float* durationValue = nullptr;
  const float* velocityValue = nullptr;
  bool pitchVaries = false, durationVaries = false, velocityVaries = false;  // range above kRangeThreshold
  double pspread = 1, dspread = 1, vspread = 1, dmultiplier = 4;
  const Scale* scale = nullptr;
  PitchFunction scalefn = nullptr;
  // The pitch function's values for the offsets -kPitchTableReach to kPitchTableReach, when a
  // caller has them (a measured quantity gives offsets within 15 times the pitch spread of 0):
  // a note then looks its offset up instead of calling the function.
  const int32_t* pitchTable = nullptr;
  int32_t mapTranspose = 0;  // the transposition of the map the turtle's state names
};
constexpr int32_t kPitchTableReach = 64;
using PitchTable = std::array<int32_t, 2 * kPitchTableReach + 1>;
inline void fillPitchTable(const NoteSpreads& spreads, PitchTable& table) {
  for (int32_t offset = -kPitchTableReach; offset <= kPitchTableReach; ++offset) {
    table[static_cast<size_t>(offset + kPitchTableReach)] = spreads.scalefn(offset, *spreads.scale);
  }
}
NoteSpreads noteSpreads(const NoteContext& context);

// Note number before reduction to seven bits (integer sums wrap modulo 2^32).
inline int32_t notePitch(const NoteContext& context, const NoteSpreads& spreads) {
  const TurtleState& state = context.turtle.state;
  int32_t c = 0;
  if (spreads.pitchVaries) {
    const double value = *spreads.pitchValue;
    c = saturatingTruncate((value - spreads.pitchMid) * spreads.pspread * 30 / spreads.pitchRange);
  }
  const uint32_t index = static_cast<uint32_t>(c) + static_cast<uint32_t>(kPitchTableReach);
  const int32_t f = spreads.pitchTable != nullptr && index <= 2 * static_cast<uint32_t>(kPitchTableReach)
                        ? spreads.pitchTable[index]
                        : spreads.scalefn(c, *spreads.scale);
  int32_t sum = wrapAdd(kBaseNote, state.transpose);
  sum = wrapAdd(sum, spreads.mapTranspose);
  return wrapAdd(sum, f);
}

// Duration in ticks, saturating at the 32-bit limits. False on an invalid operation (0 times
// infinity from the factors), which is an arithmetic fault of the interpretation.
inline bool noteDuration(const NoteContext& context, const NoteSpreads& spreads, int32_t& ticks) {
  double e = 0;
  if (spreads.durationVaries) {
    const double value = *spreads.durationValue;
    e = (value - spreads.durationMid) * spreads.dspread / spreads.durationRange;
  }
  const double base = static_cast<double>(context.turtle.state.durationFactor) * spreads.dmultiplier * kDivision / 8;
  // 2 to the power 0 is exactly 1: a constant quantity needs no power.
  const double duration = (e == 0 ? 1.0 : std::pow(2.0, e)) * base;
  if (std::isnan(e) || std::isnan(duration)) return false;
  ticks = saturatingTruncate(duration);
  return true;
}

// Velocity before reduction to seven bits, at most 127; false on an invalid operation.
inline bool noteVelocity(const NoteContext& context, const NoteSpreads& spreads, int32_t& velocity) {
  int32_t c = 64;
  if (spreads.velocityVaries) {
    const double value = *spreads.velocityValue;
    double centred = (value - spreads.velocityMid) * spreads.vspread * 30 / spreads.velocityRange + 64;
    if (std::isnan(centred)) return false;
    c = saturatingTruncate(centred);
  }
  const double scaled = static_cast<double>(context.turtle.state.velocityFactor) * c;
  if (std::isnan(scaled)) return false;
  int32_t d = saturatingTruncate(scaled);
  if (d > 127) d = 127;
  velocity = d;
  return true;
}

}  // namespace tovra
