// One run of Tovra: the records the run owns and the fixed order of its stages
// (map file, rule file, mutations, production, interpretation, MIDI file).
#pragma once

#include <functional>  // listen: stopPlayback
#include <memory>

#include "base/console.h"
#include "base/files.h"
#include "base/random.h"
#include "base/stop.h"
#include "base/version.h"
#include "driver/settings.h"
#include "interpret/trace.h"
#include "lsystem/production.h"
#include "lsystem/rules.h"
#include "mapping/maps.h"
#include "midi/lists.h"
#include "turtle/turtle.h"

namespace tovra {

constexpr const char* kLogFileName = "TOVRA.LOG";

struct Run {
  Console console;
  Diagnostics diagnostics;
  RunInputs inputs;  // the rule and map files, by identity: no output may replace them
  Settings settings;
  ClockSource clock = systemClock;
  Random random;
  RuleSet rules;
  Production production;
  Maps maps;
  std::unique_ptr<Turtle> turtle = std::make_unique<Turtle>();
  MidiNoteList lists;
  int32_t ruleSeed = 0;  // what seeded the generator at the start: the clock, or --seed's N
  RunTrace trace;        // exports: the emitting pass's notes and moves, kept for --picture and --events
  std::function<bool()> stopPlayback;  // listen: polled while --play plays; true stops it (--watch: a save)
  bool keepOutputsWithoutNotes = false;  // watch: a re-run whose piece has no notes writes nothing
};

// The help page of --help: the classic options and the long ones, one line each.
void showHelp(std::FILE* stream);

// The build date as "Mmm dd yyyy".
const char* buildDate();

// Runs the whole program on the arguments; returns the exit code (0, or 1 after a failure of the
// MIDI side: the lists could not grow, or the file could not be written). Opens TOVRA.LOG in the
// current folder unless run.console.log is already set. `stop` reaches production and
// interpretation; its fault flag is filled in here while the interpretation runs.
int runTovra(Run& run, int argc, const char* const* argv, StopCheck stop = {});

}  // namespace tovra
