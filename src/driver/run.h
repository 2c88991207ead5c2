// One run of the program: the records it owns. The engine's records (rules, production, maps,
// turtle, lists, trace) live in `engine`; the names beside it are views of them for the stages
// of the program that read them once the engine is done (the exports, the listening, --watch).
#pragma once

#include <functional>  // listen: stopPlayback

#include "base/console.h"
#include "base/diagnostics.h"
#include "base/files.h"
#include "base/random.h"
#include "driver/settings.h"
#include "engine/engine.h"

namespace tovra {

struct Run {
  Console console;
  Diagnostics diagnostics;
  RunInputs inputs;  // the rule and map files, by identity: no output may replace them
  Settings settings;
  ClockSource clock = systemClock;
  EngineRun engine;

  RuleSet& rules = engine.rules;
  Production& production = engine.production;
  Maps& maps = engine.maps;
  MidiNoteList& lists = engine.lists;
  RunTrace& trace = engine.trace;      // exports: the emitting pass's notes and moves (--picture, --events)
  int32_t& ruleSeed = engine.ruleSeed;  // what seeded the generator: the clock, or --seed's N
  std::function<bool()> stopPlayback;  // listen: polled while --play plays; true stops it (--watch: a save)
  bool keepOutputsWithoutNotes = false;  // watch: a re-run whose piece has no notes writes nothing
};

}  // namespace tovra
