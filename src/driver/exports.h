// Seeing the piece and taking it elsewhere: --production writes the rewritten string right after
// the production stage; --picture and --events write the notes and moves the emitting pass
// recorded (run.trace) once the MIDI file is written. Everything said here goes to standard error
// through the run's diagnostics; the screen text and TOVRA.LOG stay as they are.
#pragma once

#include <array>
#include <cstddef>

#include "driver/run.h"

namespace tovra {

enum class ExportResult {
  NotAsked,  // none of the three options
  Done,      // every file asked for is written
  DryRun,    // --dry-run: said what would be written
  Failed,    // at least one file is not written; a diagnostic says why
};

struct ExportMessage {
  ExportResult result;
  const char* text;
  int exitCode;
};

inline constexpr std::array<ExportMessage, 4> kExportMessages{{
    {ExportResult::NotAsked, "nothing to export", 0},
    {ExportResult::Done, "done", 0},
    {ExportResult::DryRun, "nothing written (dry run)", 0},
    {ExportResult::Failed, "failed", 1},
}};
static_assert(kExportMessages.size() == static_cast<size_t>(ExportResult::Failed) + 1,
              "one message per export result");

inline int exportExitCode(ExportResult result) { return kExportMessages[static_cast<size_t>(result)].exitCode; }

// The result of two export steps together: a failure of either is a failure.
ExportResult combineExports(ExportResult first, ExportResult second);

// True when the emitting pass must keep a trace: --picture or --events, and not a dry run.
bool runNeedsTrace(const Run& run);

// --production=FILE: the production string as it stands after the production stage.
ExportResult exportProduction(Run& run);

// --picture=FILE (at --picture-size) and --events=FILE, from run.trace.
ExportResult exportTrace(Run& run);

}  // namespace tovra
