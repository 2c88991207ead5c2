// Note parameters.
#include "mapping/notes.h"

#include <cmath>

#include "base/numbers.h"
#include "midi/format.h"

namespace tovra {
namespace {

// Widened to double before adding, so two large floats cannot overflow the sum.
double midOf(const Range& r) { return (static_cast<double>(r.minimum) + r.maximum) / 2; }
double widthOf(const Range& r) { return static_cast<double>(r.maximum) - r.minimum; }

}  // namespace

// Has to be called again after a change of map: the numbers are copies, while the three value
// pointers are followed at each note and so give the turtle's present state.
NoteSpreads noteSpreads(const NoteContext& context) {
  const CurrentMap& map = context.maps.current;
  const Turtle& turtle = context.turtle;
  const auto& ranges = map.ranges != nullptr ? *map.ranges : turtle.ranges;
  const Range& p = ranges[map.pitch];
  const Range& d = ranges[map.duration];
  const Range& v = ranges[map.velocity];
  NoteSpreads spreads{midOf(p), widthOf(p), midOf(d), widthOf(d), midOf(v), widthOf(v)};
  spreads.pitchValue = turtle.valuePlace(map.pitch);
  spreads.durationValue = turtle.valuePlace(map.duration);
  spreads.velocityValue = turtle.valuePlace(map.velocity);
  // The note routines divide by a range only when its flag is set, so a constant quantity causes
  // no division by zero.
  spreads.pitchVaries = spreads.pitchRange > kRangeThreshold;
  spreads.durationVaries = spreads.durationRange > kRangeThreshold;
  spreads.velocityVaries = spreads.velocityRange > kRangeThreshold;
  spreads.pspread = static_cast<double>(map.pspread);
  spreads.dspread = static_cast<double>(map.dspread);
  spreads.vspread = static_cast<double>(map.vspread);
  spreads.dmultiplier = static_cast<double>(map.dmultiplier);
  spreads.scale = map.scale;
  spreads.scalefn = map.scalefn;
  // Taken from the record the turtle's state names, since CurrentMap carries no transposition.
  spreads.mapTranspose = context.maps.records[static_cast<size_t>(turtle.state.map)].transpose;
  return spreads;
}

}  // namespace tovra
