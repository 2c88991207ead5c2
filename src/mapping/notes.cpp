// Note parameters.
#include "mapping/notes.h"

#include <cmath>

#include "base/numbers.h"
#include "midi/format.h"

namespace tovra {
namespace {

double midOf(const Range& r) { return (static_cast<double>(r.minimum) + r.maximum) / 2; }
double widthOf(const Range& r) { return static_cast<double>(r.maximum) - r.minimum; }

}  // namespace

NoteSpreads noteSpreads(const NoteContext& context) {
  const CurrentMap& map = context.maps.current;
  const auto& ranges = map.ranges != nullptr ? *map.ranges : context.turtle.ranges;
  const Range& p = ranges[map.pitch];
  const Range& d = ranges[map.duration];
  const Range& v = ranges[map.velocity];
  return NoteSpreads{midOf(p), widthOf(p), midOf(d), widthOf(d), midOf(v), widthOf(v)};
}

int32_t notePitch(const NoteContext& context, const NoteSpreads& spreads) {
  const CurrentMap& map = context.maps.current;
  const TurtleState& state = context.turtle.state;
  int32_t c = 0;
  if (spreads.pitchRange > kRangeThreshold) {
    const double value = context.turtle.value(map.pitch);
    c = saturatingTruncate((value - spreads.pitchMid) * static_cast<double>(map.pspread) * 30 / spreads.pitchRange);
  }
  int32_t f = map.scalefn(c, *map.scale);
  int32_t sum = wrapAdd(kBaseNote, state.transpose);
  sum = wrapAdd(sum, context.maps.records[state.map].transpose);
  return wrapAdd(sum, f);
}

bool noteDuration(const NoteContext& context, const NoteSpreads& spreads, int32_t& ticks) {
  const CurrentMap& map = context.maps.current;
  double e = 0;
  if (spreads.durationRange > kRangeThreshold) {
    const double value = context.turtle.value(map.duration);
    e = (value - spreads.durationMid) * static_cast<double>(map.dspread) / spreads.durationRange;
  }
  const double base = static_cast<double>(context.turtle.state.durationFactor) * map.dmultiplier * kDivision / 8;
  // 2 to the power 0 is exactly 1: a constant quantity needs no power.
  const double duration = (e == 0 ? 1.0 : std::pow(2.0, e)) * base;
  if (std::isnan(e) || std::isnan(duration)) return false;
  ticks = saturatingTruncate(duration);
  return true;
}

bool noteVelocity(const NoteContext& context, const NoteSpreads& spreads, int32_t& velocity) {
  const CurrentMap& map = context.maps.current;
  int32_t c = 64;
  if (spreads.velocityRange > kRangeThreshold) {
    const double value = context.turtle.value(map.velocity);
    double centred = (value - spreads.velocityMid) * static_cast<double>(map.vspread) * 30 / spreads.velocityRange + 64;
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
