// The score of a finished run: the request the score room needs, made from the run's records,
// so the program's --score and any other caller write the same document.
#pragma once

#include "engine/engine.h"
#include "score/score.h"

namespace tovra {

// The title (the rule file's base name), the tempo, the grid, the parts per instrument with -t
// (each program on the channel the MIDI file gives it) and each map's scale as the score spells
// it. REQUIRES: run is the record runEngine filled for request.
ScoreRequest scoreRequestFor(const EngineRequest& request, const EngineRun& run, ScoreGrid grid);

}  // namespace tovra
