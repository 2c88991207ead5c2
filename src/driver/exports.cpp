// The picture, the note list and the production text of a run.
#include "driver/exports.h"

#include "base/allocation.h"
#include "base/files.h"

#include <array>
#include <new>
#include <string>
#include <vector>

#include "mapping/notes.h"
#include "midi/save.h"
#include "render/events.h"
#include "render/picture.h"
#include "driver/score_export.h"

namespace tovra {
namespace {

// The system's reason of a failure whose detail reads "PATH: reason".
std::string reasonOf(const std::string& detail, const std::string& path) {
  const std::string prefix = path + ": ";
  return detail.compare(0, prefix.size(), prefix) == 0 ? detail.substr(prefix.size()) : detail;
}

void failed(Run& run, const std::string& path, const char* message, const std::string& detail) {
  const std::string reason = reasonOf(detail, path);
  if (reason.empty() || reason == path) {
    complain(run.diagnostics, path, "%s", message);
  } else {
    complain(run.diagnostics, path, "%s (%s)", message, reason.c_str());
  }
}

ExportResult wouldWrite(Run& run, const std::string& path) {
  inform(run.diagnostics, "would write %s", path.c_str());
  return ExportResult::DryRun;
}

TraceSettings traceSettings(const Run& run) {
  const Settings& settings = run.settings;
  TraceSettings trace;
  trace.ruleFile = settings.ruleFileName;
  trace.mapFile = settings.mapFileName;
  trace.depth = settings.recursionDepth;
  trace.tempoBpm = run.maps.tempo;
  trace.tempoMicroseconds = settings.tempoMicroseconds;
  trace.interpretationSeed = settings.interpretationSeed;
  trace.interpretationSeedFromMap = run.maps.haveSeed;
  trace.generatorSeed = run.ruleSeed;
  return trace;
}

// The pitches of the scales the pitched notes were bent onto, for the roll's shaded rows: each
// map in use lays its scale from middle C and the map's transposition, period after period (a
// map that ignores its scale, all twelve).
std::vector<bool> scalePitches(const Run& run) {
  std::vector<bool> pitches(128, false);
  std::array<bool, kMapCount> used{};
  for (const TracedNote& note : run.trace.notes) {
    if (note.channel != kPercussionChannel) used[note.map % kMapCount] = true;
  }
  for (int m = 0; m < kMapCount; ++m) {
    if (!used[m]) continue;
    const MapRecord& map = run.maps.records[m];
    const bool twelve = map.scalefn == pitchIgnore || map.scale == nullptr || map.scale->n() <= 0;
    const int64_t base = kBaseNote + static_cast<int64_t>(map.transpose);
    const int64_t period = twelve ? 1 : map.scale->octave();
    const int64_t first = period > 0 ? -((base + 127) / period + 1) : 0, last = period > 0 ? (127 - base) / period + 1 : 0;
    for (int64_t k = first; k <= last; ++k) {
      for (int64_t d = 0; d < (twelve ? 1 : map.scale->n()); ++d) {
        const int64_t pitch = base + k * period + (twelve ? 0 : map.scale->degrees[static_cast<size_t>(d)]);
        if (pitch >= 0 && pitch < 128) pitches[static_cast<size_t>(pitch)] = true;
      }
    }
  }
  return pitches;
}

ExportResult picture(Run& run) {
  const LongOptions& asked = run.settings.extended;
  const std::string& path = asked.pictureFileName;
  if (!hasExtension(path, ".png") && !hasExtension(path, ".svg") && !hasExtension(path, ".pdf")) {
    complain(run.diagnostics, path, "%s", pictureMessage(PictureResult::kBadExtension));
    return ExportResult::Failed;
  }
  if (refuseReplacingInput(run.diagnostics, run.inputs, path, "picture")) return ExportResult::Failed;
  if (asked.dryRun) {
    if (picturesAvailable()) return wouldWrite(run, path);
    complain(run.diagnostics, path, "%s", pictureMessage(PictureResult::kNoCairo));
    return ExportResult::Failed;
  }
  if (run.trace.lost) {  // the notes could not be kept, or gave their memory to the MIDI file
    complain(run.diagnostics, path, "%s", pictureMessage(PictureResult::kNoMemory));
    return ExportResult::Failed;
  }
  PictureOptions options;
  options.path = path;
  options.width = asked.pictureWidth;
  options.height = asked.pictureHeight;
  options.tempoBpm = run.maps.tempo;
  options.scalePitches = scalePitches(run);
  std::string detail;
  PictureResult result = PictureResult::kNoMemory;
  try {
    if (!allocationRefused("picture")) result = drawPicture(run.trace, options, detail);
  } catch (const std::bad_alloc&) {
    result = PictureResult::kNoMemory;
  }
  switch (result) {
    case PictureResult::kDone: inform(run.diagnostics, "wrote %s", path.c_str()); return ExportResult::Done;
    case PictureResult::kNoCairo:
      complain(run.diagnostics, path, "%s", pictureMessage(result));
      // Built with Cairo, but the picture module could not be loaded: the detail says why.
      if (!detail.empty()) complain(run.diagnostics, "", "%s", detail.c_str());
      return ExportResult::Failed;
    case PictureResult::kBadSize:
      complain(run.diagnostics, path, "%s (not %s)", pictureMessage(result), detail.c_str());
      return ExportResult::Failed;
    case PictureResult::kBadExtension:
    case PictureResult::kNotWritten: failed(run, path, pictureMessage(result), detail); return ExportResult::Failed;
    case PictureResult::kNoMemory:
    case PictureResult::kCount: complain(run.diagnostics, path, "%s", pictureMessage(result)); return ExportResult::Failed;
  }
  return ExportResult::Failed;
}

ExportResult events(Run& run) {
  const LongOptions& asked = run.settings.extended;
  const std::string& path = asked.eventsFileName;
  if (!hasExtension(path, ".csv") && !hasExtension(path, ".json")) {
    complain(run.diagnostics, path, "%s", eventsMessage(EventsResult::kBadExtension));
    return ExportResult::Failed;
  }
  if (refuseReplacingInput(run.diagnostics, run.inputs, path, "note list")) return ExportResult::Failed;
  if (asked.dryRun) return wouldWrite(run, path);
  if (run.trace.lost) {  // the notes could not be kept, or gave their memory to the MIDI file
    complain(run.diagnostics, path, "%s", eventsMessage(EventsResult::kNoMemory));
    return ExportResult::Failed;
  }
  std::string detail;
  EventsResult result = EventsResult::kNoMemory;
  try {
    if (!allocationRefused("events")) result = writeEvents(run.trace, traceSettings(run), path, detail);
  } catch (const std::bad_alloc&) {
    result = EventsResult::kNoMemory;
  }
  if (result == EventsResult::kNoMemory) {
    complain(run.diagnostics, path, "%s", eventsMessage(result));
    return ExportResult::Failed;
  }
  if (result != EventsResult::kDone) {
    failed(run, path, "the note list could not be written", detail);
    return ExportResult::Failed;
  }
  inform(run.diagnostics, "wrote %s (%zu notes)", path.c_str(), run.trace.notes.size());
  return ExportResult::Done;
}

}  // namespace

ExportResult combineExports(ExportResult first, ExportResult second) {
  if (first == ExportResult::Failed || second == ExportResult::Failed) return ExportResult::Failed;
  if (first == ExportResult::NotAsked) return second;
  if (second == ExportResult::NotAsked) return first;
  return first == ExportResult::DryRun || second == ExportResult::DryRun ? ExportResult::DryRun : ExportResult::Done;
}

bool runNeedsTrace(const Run& run) {
  const LongOptions& asked = run.settings.extended;
  return !asked.dryRun && (!asked.pictureFileName.empty() || !asked.eventsFileName.empty() || scoreAsked(run));
}

ExportResult exportProduction(Run& run) {
  const LongOptions& asked = run.settings.extended;
  const std::string& path = asked.productionOutName;
  if (path.empty()) return ExportResult::NotAsked;
  if (refuseReplacingInput(run.diagnostics, run.inputs, path, "production")) return ExportResult::Failed;
  if (asked.dryRun) return wouldWrite(run, path);
  const char* text = run.production.string != nullptr ? run.production.string : "";
  std::string detail;
  const EventsResult result = writeProductionText(text, run.production.length, path, detail);
  if (result != EventsResult::kDone) {
    failed(run, path, "the production could not be written", detail);
    return ExportResult::Failed;
  }
  inform(run.diagnostics, "wrote %s (%zu symbols)", path.c_str(), run.production.length);
  return ExportResult::Done;
}

// With -t the MIDI file gives each instrument of a channel list a channel of its own: the trace
// takes the channel each note has in the file (a sounding move is its note's).
void useWrittenChannels(Run& run) {
  if (!run.settings.splitTracks || run.trace.lost) return;
  InstrumentTracks tables;
  countInstrumentTracks(run.lists, tables);
  TracedNotes& notes = run.trace.notes;
  for (size_t i = 0; i < notes.size(); ++i) {
    const TracedNote note = notes[i];
    if (note.channel != kPercussionChannel && tables.instrumentChannel[note.program] < 16) {
      notes.setChannel(i, tables.instrumentChannel[note.program]);
    }
  }
  size_t next = 0, i = 0;
  for (const TracedMove& move : run.trace.moves) {
    if (move.channel >= 0 && next < notes.size()) {
      run.trace.moves.setChannel(i, static_cast<int8_t>(notes[next++].channel));
    }
    ++i;
  }
}

ExportResult exportTrace(Run& run) {
  const LongOptions& asked = run.settings.extended;
  ExportResult result = ExportResult::NotAsked;
  // --score: before the channels are rewritten, since its parts follow the file's tracks (a
  // channel list and a program each) and it finds each program's channel itself.
  if (scoreAsked(run)) result = combineExports(result, exportScore(run));
  useWrittenChannels(run);
  if (!asked.pictureFileName.empty()) result = combineExports(result, picture(run));
  if (!asked.eventsFileName.empty()) result = combineExports(result, events(run));
  return result;
}

}  // namespace tovra
