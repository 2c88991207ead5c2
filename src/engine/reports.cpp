// The Escape reports and the noticing stop check.
#include "engine/reports.h"

#include "base/numbers.h"
#include "base/version.h"
#include "midi/format.h"

namespace tovra {

// Wraps a stop check so that a stop it answers stays on record, and words the diagnostics for a
// production or interpretation that was stopped and for tick times that wrapped. The reports
// change none of the records they are given.
const char* buildDate() { return __DATE__; }

// The returned check keeps a pointer to `notice`, which must outlive it and stay in place. Without
// an inner callback the check comes back unchanged and never raises the flag.
StopCheck noticing(EscapeNotice& notice) {
  StopCheck stop = notice.inner;
  if (notice.inner.escapePressed == nullptr) return stop;
  stop.context = &notice;
  stop.escapePressed = [](void* context) {
    EscapeNotice& n = *static_cast<EscapeNotice*>(context);
    const bool pressed = n.inner.escapePressed(n.inner.context);
    // Only ever raised here, so a later false answer can't erase an earlier stop.
    if (pressed) n.pressed = true;
    return pressed;
  };
  return stop;
}

// With production.level 3 and levels 5, this tells of a stop at level 4 of 5 and a run going on
// with level 3.
void reportProductionEscape(Diagnostics& diagnostics, const Production& production, int32_t levels) {
  inform(diagnostics,
         "production stopped by Escape at recursion level %d of %d; the run goes on with level %d (%zu symbols)",
         production.level + 1, levels, production.level, production.length);
}

void reportClockWrap(Diagnostics& diagnostics, const Turtle::NoteClock& clock, const MidiNoteList& lists) {
  // Zero stands for no wrap.
  if (clock.wrappedFrom == 0) return;
  inform(diagnostics,
         "the piece is longer than the tick clock's 2^32 ticks: from note %s of %s on, its times have wrapped "
         "round to the start, and those notes are placed among the earliest ones",
         groupedCount(clock.wrappedFrom).c_str(), groupedCount(countMidiNotes(lists)).c_str());
}

void reportInterpretationEscape(Diagnostics& diagnostics, const MidiNoteList& lists, bool playingPass) {
  if (!playingPass) {
    inform(diagnostics, "interpretation stopped by Escape in the measuring pass; no notes were kept");
    return;
  }
  // The cast matches %lld, since a variadic argument must have the type its format names.
  const long long notes = static_cast<long long>(countMidiNotes(lists));
  inform(diagnostics,
         "interpretation stopped by Escape in the playing pass; the MIDI file keeps the %lld notes played so far",
         notes);
}

}  // namespace tovra
