// The score of a run: what the score room needs from the run (tempo, the MIDI file's channels,
// the maps' scales), its document written through a temporary file.
#include "driver/score_export.h"

#include <cerrno>
#include <string>

#include "base/filenames.h"
#include "base/files.h"
#include "base/version.h"
#include "driver/outputs.h"
#include "driver/report.h"
#include "engine/scores.h"
#include "mapping/scales.h"
#include "midi/save.h"
#include "render/events.h"
#include "score/score.h"

namespace tovra {
namespace {

// The request of the program's run: its rule file's name and -t, the grid asked for.
ScoreRequest scoreRequest(const Run& run) {
  EngineRequest asked;
  asked.ruleFileName = run.settings.ruleFileName;
  asked.splitTracks = run.settings.splitTracks;
  return scoreRequestFor(asked, run.engine, run.settings.extended.scoreGrid);
}

}  // namespace

bool scoreAsked(const Run& run) { return !run.settings.extended.scoreFileName.empty(); }

ExportResult exportScore(Run& run) {
  const LongOptions& asked = run.settings.extended;
  const std::string& path = asked.scoreFileName;
  const bool archive = hasExtension(path, ".mxl");
  // The name is checked ahead of the dry-run branch, as is the clash with an input below, so a dry
  // run reports both as a real run would.
  if (!archive && !hasExtension(path, ".musicxml") && !hasExtension(path, ".xml")) {
    complain(run.diagnostics, path, "a score's name ends in .musicxml, .xml or .mxl");
    return ExportResult::Failed;
  }
  if (refuseReplacingInput(run.diagnostics, run.inputs, path, "score")) return ExportResult::Failed;
  if (asked.dryRun) {
    inform(run.diagnostics, "would write %s", path.c_str());
    return ExportResult::DryRun;
  }
  // Some notes are missing from the trace, and a score made from it would be silently incomplete;
  // it is refused instead.
  if (run.trace.lost) {
    complain(run.diagnostics, path, "not enough memory to keep the notes for the score; no score written");
    return ExportResult::Failed;
  }
  std::string document;
  ScoreSummary summary;
  ScoreResult result = writeScore(run.trace, scoreRequest(run), run.diagnostics, document, &summary);
  // Two limits share this result: the length in measures, and the measures multiplied over the
  // staves. The summary tells them apart, since writeScore fills in the measure count for this
  // result too.
  if (result == ScoreResult::kTooLong) {
    if (summary.measures > kScoreMaxMeasures) {
      complain(run.diagnostics, path, "%s (%llu measures of 4/4; at most %llu); no score written", scoreMessage(result),
               static_cast<unsigned long long>(summary.measures), static_cast<unsigned long long>(kScoreMaxMeasures));
    } else {
      // The count shown falls back to the parts when the summary has no staves, so the message
      // does not speak of 0 staves.
      complain(run.diagnostics, path, "%s (%llu measures on %zu staves; at most %llu staff measures); no score written",
               scoreMessage(result), static_cast<unsigned long long>(summary.measures),
               summary.staves > 0 ? summary.staves : summary.parts,
               static_cast<unsigned long long>(kScoreMaxPartMeasures));
    }
    return ExportResult::Failed;
  }
  if (result == ScoreResult::kDone && archive) {
    // The archive's score member is named after the file, with the uncompressed extension.
    std::string inner;
    // For a path of out/song.mxl the member is song.musicxml: the directory is dropped first, then
    // the extension replaced.
    replaceExtension(baseName(path), inner, "musicxml");
    std::string packed;
    result = packScoreArchive(document, inner, packed);
    // After the swap document holds the bytes to write in both cases, so the saving code below
    // need not know about archives.
    document.swap(packed);
  }
  // Catches a failure of writeScore as well as one of packScoreArchive, since both leave their
  // outcome in result.
  if (result != ScoreResult::kDone) {
    complain(run.diagnostics, path, "%s; no score written", scoreMessage(result));
    return ExportResult::Failed;
  }
  AtomicFile file;
  // Cleared so that a failure which sets no errno is not explained by an error left over from
  // earlier work.
  errno = 0;
  bool written = file.open(path);
  if (written) written = std::fwrite(document.data(), 1, document.size(), file.stream()) == document.size();
  // The target name is taken over at commit, so a failed open or a short write leads to discard
  // and not to a half-written score under that name.
  if (written) written = file.commit();
  if (!written) {
    // The reason is worked out before discard, whose own system calls may change errno.
    const std::string problem = outputProblem(path, errno);
    file.discard();
    complain(run.diagnostics, path, "the score could not be written (%s)", problem.c_str());
    return ExportResult::Failed;
  }
  inform(run.diagnostics, "wrote %s (%zu %s, %llu measures)", path.c_str(), summary.parts,
         summary.parts == 1 ? "part" : "parts", static_cast<unsigned long long>(summary.measures));
  return ExportResult::Done;
}

}  // namespace tovra
