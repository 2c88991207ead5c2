// The score request of a run.
#include "engine/scores.h"

#include <vector>

#include "base/filenames.h"
#include "base/version.h"
#include "mapping/scales.h"
#include "midi/save.h"

namespace tovra {
namespace {

// The scale of a map record as the score spells it: the degrees within an octave above the
// root, the root moved by the map's transposition; the built-in major and minor name a key.
ScoreScale scoreScale(const MapRecord& record) {
  ScoreScale scale;
  scale.degrees.clear();
  if (record.scalefn == pitchIgnore) {
    for (int d = 0; d < 12; ++d) scale.degrees.push_back(d);  // semitones: no scale in use
  } else {
    const std::vector<int64_t>& degrees = record.scale->degrees;
    for (size_t i = 0; i + 1 < degrees.size(); ++i) {
      scale.degrees.push_back(static_cast<int>(((degrees[i] % 12) + 12) % 12));
    }
    if (record.scale == &builtinScale(kMajor)) scale.key = ScoreScale::Key::kMajor;
    if (record.scale == &builtinScale(kMinor)) scale.key = ScoreScale::Key::kMinor;
  }
  scale.root = static_cast<int>(((record.transpose % 12) + 12) % 12);
  return scale;
}

}  // namespace

ScoreRequest scoreRequestFor(const EngineRequest& request, const EngineRun& run, ScoreGrid grid) {
  ScoreRequest score;
  score.title = baseName(request.ruleFileName);
  score.software = std::string("Tovra ") + kVersion;
  score.tempoBpm = run.maps.tempo;
  score.grid = grid;
  score.perInstrument = request.splitTracks;
  if (score.perInstrument) {
    InstrumentTracks tables;
    countInstrumentTracks(run.lists, tables);
    for (int p = 0; p < 128; ++p) score.instrumentChannel[p] = tables.instrumentChannel[p] & 15;
  }
  for (int k = 0; k < kScoreMaps; ++k) score.scales[k] = scoreScale(run.maps.records[k]);
  return score;
}

}  // namespace tovra
