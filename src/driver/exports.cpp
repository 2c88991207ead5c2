// The picture, the note list and the production text of a run.
#include "driver/exports.h"

#include "base/allocation.h"
#include "base/files.h"

#include <new>

#include <string>

#include "render/events.h"
#include "render/picture.h"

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

// Memory ran out for the picture or the note list (the MIDI file, written first, is kept).
ExportResult outOfMemory(Run& run, const std::string& path, const char* what) {
  complain(run.diagnostics, path, "not enough memory for the %s; no %s written", what, what);
  return ExportResult::Failed;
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

ExportResult picture(Run& run) {
  const LongOptions& asked = run.settings.extended;
  const std::string& path = asked.pictureFileName;
  if (!hasExtension(path, ".png") && !hasExtension(path, ".svg") && !hasExtension(path, ".pdf")) {
    complain(run.diagnostics, path, "%s", pictureMessage(PictureResult::BadExtension));
    return ExportResult::Failed;
  }
  if (refuseReplacingInput(run.diagnostics, run.inputs, path, "picture")) return ExportResult::Failed;
  if (asked.dryRun) {
    if (picturesAvailable()) return wouldWrite(run, path);
    complain(run.diagnostics, path, "%s", pictureMessage(PictureResult::NoCairo));
    return ExportResult::Failed;
  }
  if (run.trace.lost) return outOfMemory(run, path, "picture");
  PictureOptions options;
  options.path = path;
  options.width = asked.pictureWidth;
  options.height = asked.pictureHeight;
  options.tempoBpm = run.maps.tempo;
  std::string detail;
  PictureResult result = PictureResult::NotWritten;
  try {
    if (allocationRefused("picture")) throw std::bad_alloc();
    result = drawPicture(run.trace, options, detail);
  } catch (const std::bad_alloc&) {
    return outOfMemory(run, path, "picture");
  }
  switch (result) {
    case PictureResult::Done: inform(run.diagnostics, "wrote %s", path.c_str()); return ExportResult::Done;
    case PictureResult::NoCairo:
      complain(run.diagnostics, path, "%s", pictureMessage(result));
      // Built with Cairo, but the picture module could not be loaded: the detail says why.
      if (!detail.empty()) complain(run.diagnostics, "", "%s", detail.c_str());
      return ExportResult::Failed;
    case PictureResult::BadSize:
      complain(run.diagnostics, path, "%s (not %s)", pictureMessage(result), detail.c_str());
      return ExportResult::Failed;
    case PictureResult::BadExtension:
    case PictureResult::NotWritten: failed(run, path, pictureMessage(result), detail); return ExportResult::Failed;
  }
  return ExportResult::Failed;
}

ExportResult events(Run& run) {
  const LongOptions& asked = run.settings.extended;
  const std::string& path = asked.eventsFileName;
  if (!hasExtension(path, ".csv") && !hasExtension(path, ".json")) {
    complain(run.diagnostics, path, "%s", eventsMessage(EventsResult::BadExtension));
    return ExportResult::Failed;
  }
  if (refuseReplacingInput(run.diagnostics, run.inputs, path, "note list")) return ExportResult::Failed;
  if (asked.dryRun) return wouldWrite(run, path);
  if (run.trace.lost) return outOfMemory(run, path, "note list");
  std::string detail;
  EventsResult result = EventsResult::NotWritten;
  try {
    if (allocationRefused("events")) throw std::bad_alloc();
    result = writeEvents(run.trace, traceSettings(run), path, detail);
  } catch (const std::bad_alloc&) {
    return outOfMemory(run, path, "note list");
  }
  if (result != EventsResult::Done) {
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
  return !asked.dryRun && (!asked.pictureFileName.empty() || !asked.eventsFileName.empty());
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
  if (result != EventsResult::Done) {
    failed(run, path, "the production could not be written", detail);
    return ExportResult::Failed;
  }
  inform(run.diagnostics, "wrote %s (%zu symbols)", path.c_str(), run.production.length);
  return ExportResult::Done;
}

ExportResult exportTrace(Run& run) {
  const LongOptions& asked = run.settings.extended;
  ExportResult result = ExportResult::NotAsked;
  if (!asked.pictureFileName.empty()) result = combineExports(result, picture(run));
  if (!asked.eventsFileName.empty()) result = combineExports(result, events(run));
  return result;
}

}  // namespace tovra
