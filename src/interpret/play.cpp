// Notes and rests.
#include "interpret/play.h"

namespace tovra {
namespace {

// True when a duration carried the time past 2^32 ticks (or, negative, back past 0).
inline bool wraps(uint32_t from, int32_t ticks) {
  return (static_cast<uint64_t>(static_cast<int64_t>(from) + ticks) >> 32) != 0;
}

// The clock's first wrap, and the first note placed at a wrapped time (this one when `placed`).
void noteWrap(Turtle::NoteClock& clock, const MidiNoteList& lists, bool wrapped, bool placed) {
  if (wrapped && clock.wrappedFrom == 0) clock.pending = true;
  if (clock.pending && placed) {
    clock.wrappedFrom = countMidiNotes(lists);
    clock.pending = false;
  }
}

// 60 plus the transpositions (t, T and the map's) beyond 0..127: the note wrapped for them.
[[gnu::cold, gnu::noinline]] void transposedBeyondKeys(PlayChecks& checks, int32_t pitch, uint8_t p) {
  if (static_cast<uint32_t>(pitch) > 127) checks.record(checks.pitch, pitch, p, checks.move);
}

}  // namespace

NoteResult playNote(const NoteContext& context, const NoteSpreads& spreads, MidiNoteList& lists, int channel,
                    TracedNote* traced, PlayChecks* checks) {
  TurtleState& state = context.turtle.state;
  const int32_t instrument = state.instrument;  // 0 to 126 as it is, else reduced into that range
  const int32_t program = static_cast<uint32_t>(instrument) < 127 ? instrument : ((instrument % 127) + 127) % 127;
  int32_t d = 0;
  int32_t velocity = 0;
  if (!noteDuration(context, spreads, d)) return NoteResult::kFault;
  const int32_t pitch = notePitch(context, spreads);
  if (!noteVelocity(context, spreads, velocity)) return NoteResult::kFault;
  const uint32_t t = static_cast<uint32_t>(state.time);
  const uint32_t end = t + static_cast<uint32_t>(d);
  const uint8_t p = static_cast<uint8_t>(pitch & 0x7F);
  // The pitch function works modulo 128 by design; a transposition that alone takes the note
  // beyond 0..127 is what turns a piece into another.
  if (checks != nullptr) {
    const int64_t transposed = int64_t{kBaseNote} + state.transpose + context.maps.records[state.map].transpose;
    if (transposed < 0 || transposed > 127) [[unlikely]] transposedBeyondKeys(*checks, pitch, p);
  }
  // A velocity below 1 would be a note-off and one above 127 is not a data byte: clamped, so a
  // diminuendo stays soft instead of wrapping round to loud.
  const uint8_t vel = static_cast<uint8_t>(velocity < 1 ? 1 : velocity > 127 ? 127 : velocity);
  if (p != 0 && !addNote(lists, channel, static_cast<uint8_t>(program), p, vel, t, end)) {
    return NoteResult::kNoMemory;
  }
  Turtle::NoteClock& clock = context.turtle.clock;
  const bool wrapped = wraps(t, d);
  if (wrapped || clock.pending) noteWrap(clock, lists, wrapped, p != 0);
  if (traced != nullptr && p != 0) {
    traced->startTick = t;
    traced->durationTicks = static_cast<uint32_t>(d);
    traced->channel = static_cast<uint8_t>(channel);
    traced->program = static_cast<uint8_t>(program);
    traced->pitch = p;
    traced->velocity = vel;
  }
  state.time = static_cast<int32_t>(end);
  return NoteResult::kPlaced;
}

bool playRest(const NoteContext& context, const NoteSpreads& spreads) {
  int32_t d = 0;
  if (!noteDuration(context, spreads, d)) return false;
  TurtleState& state = context.turtle.state;
  const uint32_t t = static_cast<uint32_t>(state.time);
  Turtle::NoteClock& clock = context.turtle.clock;
  if (wraps(t, d) && clock.wrappedFrom == 0) clock.pending = true;
  state.time = static_cast<int32_t>(t + static_cast<uint32_t>(d));
  return true;
}

}  // namespace tovra
