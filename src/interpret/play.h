// A move turned into sound: a note placed on the channel lists, or a rest, at the turtle's time;
// either advances the time by the note's duration.
#pragma once

#include "interpret/checks.h"
#include "interpret/trace.h"
#include "mapping/notes.h"
#include "midi/lists.h"

namespace tovra {

enum class NoteResult {
  kPlaced,    // the note is on the lists (none for a pitch of 0 after reduction to seven bits)
  kFault,     // an invalid operation in the note's numbers: an arithmetic fault; nothing changed
  kNoMemory,  // the lists could not grow
};

// A program change, a note-on and a note-off on list `channel` at the turtle's time, then the
// time advanced by the duration. With `traced` set, a placed note's start, duration, channel,
// program, pitch and velocity are written into it (its pitch stays 0 when the note made no events).
// `spreads` are the current map's, from noteSpreads; the forms without work them out. With
// `checks` set, a pitch beyond 0..127 is counted there (at checks->symbol).
NoteResult playNote(const NoteContext& context, const NoteSpreads& spreads, MidiNoteList& lists, int channel,
                    TracedNote* traced = nullptr, PlayChecks* checks = nullptr);
inline NoteResult playNote(const NoteContext& context, MidiNoteList& lists, int channel, TracedNote* traced = nullptr) {
  return playNote(context, noteSpreads(context), lists, channel, traced);
}

// Advances the turtle's time by a duration computed as for a note. False on an arithmetic fault.
bool playRest(const NoteContext& context, const NoteSpreads& spreads);
inline bool playRest(const NoteContext& context) { return playRest(context, noteSpreads(context)); }

}  // namespace tovra
