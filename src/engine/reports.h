// What the engine says on the diagnostics about a stop by Escape, and the stop check that notes
// whether it stopped the run.
#pragma once

#include <cstdint>

#include "base/diagnostics.h"
#include "base/stop.h"
#include "lsystem/production.h"
#include "midi/lists.h"
#include "turtle/turtle.h"

namespace tovra {

// A stop check that notes whether it stopped the run: wraps another, which it asks in turn.
struct EscapeNotice {
  StopCheck inner;
  bool pressed = false;
};
StopCheck noticing(EscapeNotice& notice);

// The diagnostics after an Escape: what the run kept. The production reached `level` of
// `levels` (its string is the last complete level); the interpretation's playing pass kept the
// notes now in the lists, or the measuring pass kept nothing.
void reportProductionEscape(Diagnostics& diagnostics, const Production& production, int32_t levels);
void reportInterpretationEscape(Diagnostics& diagnostics, const MidiNoteList& lists, bool playingPass);

// A piece whose time passed the tick clock's 32-bit limit: from which note on the order is the
// wrapped one (the clock keeps its wrap; the line is a diagnostic, on standard error only).
void reportClockWrap(Diagnostics& diagnostics, const Turtle::NoteClock& clock, const MidiNoteList& lists);

}  // namespace tovra
