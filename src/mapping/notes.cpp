// Note parameters and note placement.
#include "mapping/notes.h"

#include <cmath>

#include "base/numbers.h"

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

int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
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
  const double base = static_cast<double>(context.turtle.state.durationfactor) * map.dmultiplier * 96 / 8;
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
  const double scaled = static_cast<double>(context.turtle.state.velocityfactor) * c;
  if (std::isnan(scaled)) return false;
  int32_t d = saturatingTruncate(scaled);
  if (d > 127) d = 127;
  velocity = d;
  return true;
}

bool playNote(const NoteContext& context, int channel) {
  TurtleState& state = context.turtle.state;
  MidiNoteList& lists = context.lists;
  const int32_t program = ((state.instrument % 127) + 127) % 127;
  int32_t d = 0;
  int32_t velocity = 0;
  if (!noteDuration(context, d)) return false;
  const int32_t pitch = notePitch(context);
  if (!noteVelocity(context, velocity)) return false;
  const uint8_t s = MidiNoteList::listChannel[channel];
  const uint32_t t = static_cast<uint32_t>(state.time);
  const uint32_t end = t + static_cast<uint32_t>(d);
  const uint8_t p = static_cast<uint8_t>(pitch & 0x7F);
  const uint8_t vel = static_cast<uint8_t>(velocity & 0x7F);
  if (p != 0) {
    MidiEvent* change = newMidiEvent(lists);
    MidiEvent* on = newMidiEvent(lists);
    change->status = static_cast<uint8_t>(0xC0 | s);
    change->data1 = static_cast<uint8_t>(program);
    on->status = static_cast<uint8_t>(0x90 | s);
    on->data1 = p;
    on->data2 = vel;
    change->next = on;
    on->prev = change;
    insertMidiChain(lists, channel, change, t);
    MidiEvent* off = newMidiEvent(lists);
    off->status = static_cast<uint8_t>(0x80 | s);
    off->data1 = p;
    insertMidiEvent(lists, channel, off, end);
    lists.lastNoteEnd[channel] = end;
    lists.channelUsed[channel] = true;
  }
  state.time = static_cast<int32_t>(end);
  return true;
}

bool playRest(const NoteContext& context, int channel) {
  (void)channel;
  int32_t d = 0;
  if (!noteDuration(context, d)) return false;
  TurtleState& state = context.turtle.state;
  state.time = static_cast<int32_t>(static_cast<uint32_t>(state.time) + static_cast<uint32_t>(d));
  return true;
}

}  // namespace tovra
