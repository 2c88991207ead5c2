// Note parameters.
#include "mapping/notes.h"

#include <cmath>

#include "base/numbers.h"
#include "midi/format.h"

namespace tovra {
namespace {

struct Spread {
  double value;  // live value of the quantity
  double mid;
  double range;
};

Spread spreadOf(const Turtle& turtle, int variable) {
  const Range& r = turtle.ranges[variable];
  return Spread{turtle.value(variable), (static_cast<double>(r.minimum) + r.maximum) / 2,
                static_cast<double>(r.maximum) - r.minimum};
}

}  // namespace

int32_t notePitch(const NoteContext& context) {
  const CurrentMap& map = context.maps.current;
  const TurtleState& state = context.turtle.state;
  Spread s = spreadOf(context.turtle, map.pitch);
  int32_t c = 0;
  if (s.range > kRangeThreshold) {
    c = saturatingTruncate((s.value - s.mid) * static_cast<double>(map.pspread) * 30 / s.range);
  }
  int32_t f = map.scalefn(c, *map.scale);
  int32_t sum = wrapAdd(kBaseNote, state.transpose);
  sum = wrapAdd(sum, context.maps.records[state.map].transpose);
  return wrapAdd(sum, f);
}

bool noteDuration(const NoteContext& context, int32_t& ticks) {
  const CurrentMap& map = context.maps.current;
  Spread s = spreadOf(context.turtle, map.duration);
  double e = 0;
  if (s.range > kRangeThreshold) e = (s.value - s.mid) * static_cast<double>(map.dspread) / s.range;
  const double base = static_cast<double>(context.turtle.state.durationFactor) * map.dmultiplier * kDivision / 8;
  // 2 to the power 0 is exactly 1: a constant quantity needs no power.
  const double duration = (e == 0 ? 1.0 : std::pow(2.0, e)) * base;
  if (std::isnan(e) || std::isnan(duration)) return false;
  ticks = saturatingTruncate(duration);
  return true;
}

bool noteVelocity(const NoteContext& context, int32_t& velocity) {
  const CurrentMap& map = context.maps.current;
  Spread s = spreadOf(context.turtle, map.velocity);
  int32_t c = 64;
  if (s.range > kRangeThreshold) {
    double centred = (s.value - s.mid) * static_cast<double>(map.vspread) * 30 / s.range + 64;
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
