// --score=FILE: the notes the emitting pass recorded (run.trace) as a MusicXML score, written once
// the MIDI file is, with the MIDI file's parts and channels; --score-grid picks the grid the
// onsets and ends are moved to. Everything said goes to standard error.
#pragma once

#include "driver/exports.h"
#include "driver/run.h"

namespace tovra {

// True when the run asks for a score.
bool scoreAsked(const Run& run);

// Writes the score (.musicxml or .xml as text, .mxl zipped), or says why not.
ExportResult exportScore(Run& run);

}  // namespace tovra
