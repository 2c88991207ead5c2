// The engine: one run of Tovra from the rule file's and the map file's text to the MIDI file's
// bytes. The screen text, the diagnostics and every output are handed to a host as the run
// makes them, in the order the program shows and writes them. The engine opens no file, reads no
// terminal or clock and installs no signal handler: the host gives the texts, the clock readings
// and the stop check, and decides what becomes of each output (a file, a download, nothing).
//
// The command-line program, the fuzz targets, the benchmarks, the tests and the browser build
// all run through runEngine.
#pragma once

#include <csignal>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/diagnostics.h"
#include "base/random.h"
#include "interpret/trace.h"
#include "lsystem/production.h"
#include "lsystem/rules.h"
#include "mapping/maps.h"
#include "midi/lists.h"
#include "midi/save.h"
#include "turtle/turtle.h"

namespace tovra {

// What one run reads.
struct EngineRequest {
  // The rule file's bytes and the name it was given by: the name appears in the screen text and
  // the MIDI file's text event, and the output names are derived from it.
  // An empty name gives the usage text; ruleFileFound false gives "NAME not found".
  std::string ruleText;
  std::string ruleFileName;
  bool ruleFileFound = true;
  // The map file's bytes; without a map (haveMap false) the built-in maps stand.
  bool haveMap = false;
  std::string mapText;
  std::string mapFileName = "tovra.ini";  // named in the MIDI file's text event

  // The classic options.
  std::string midiFileName;               // -f as typed; empty: the rule file's name
  int32_t recursionDepth = -1;            // -r; -1: the rule file's depth
  int32_t mutationCount = 0;              // -m
  int64_t productionSpaceSize = 2097152;  // -s, in bytes
  bool splitTracks = false;               // -t

  // The seeds: --seed's N and M when seedGiven; otherwise the generator starts from
  // clockSeeds[0] and the interpretation (unless the map file gives a seed) from clockSeeds[1],
  // two readings of the host's clock taken a moment apart.
  bool seedGiven = false;
  int32_t ruleSeed = 0;
  int32_t interpretationSeed = 0;
  int32_t clockSeeds[2] = {0, 0};
  // --seed's N as a whole generator state (seedGiven too): the generator starts from it.
  bool seedIsState = false;
  uint64_t seedState = 0;

  bool quiet = false;                // --quiet: no warnings or summaries among the diagnostics
  bool keepTrace = false;            // the emitting pass records its notes and moves (EngineRun::trace)
  bool echoProduction = false;       // the build switch that prints the string while it is built
  bool writeProductionFile = false;  // the build switch that saves the string as RULEFILE.out
  // --strict: the mutated rules, the production file and productionDone wait until the checks
  // after the interpretation have passed (continueAfterChecks); their screen text keeps its place.
  bool deferWrites = false;
};

// The records of one run, owned by the caller so that it can look at them once the run is over
// (or between stages, from the host's hooks); a fresh one for every run.
struct EngineRun {
  Random random;
  RuleSet rules;
  Production production;
  Maps maps;
  std::unique_ptr<Turtle> turtle = std::make_unique<Turtle>();
  MidiNoteList lists;
  RunTrace trace;  // when the request keeps it

  // What the run settled.
  int32_t ruleSeed = 0;            // what the generator started from
  int32_t interpretationSeed = 0;  // the map file's seed, --seed's M or the clock's
  uint64_t startState = 0;         // the generator's whole state at the start
  bool startedFromState = false;   // a whole state was given
  uint64_t productionState = 0;    // the generator's state when the production began (after -m)
  int32_t depth = 0;               // the effective recursion depth
  int32_t tempoMicroseconds = 500000;
  std::string midiFileName;  // the output names derived from the rule file's name and -f
  std::string mutatedFileName;
  std::string productionFileName;
  int warnings = 0;  // diagnostics counted as warnings, as errors
  int errors = 0;
  bool outputFailed = false;  // an output could not be written and the run went on (exit 1)
};

// Where the run's output goes. Every member has a default that drops what it is given, so a host
// overrides only what it wants.
// What became of an output the host was handed.
enum class SaveStatus {
  kWritten = 0,   // complete
  kNotOpened,     // it could not be opened at all; nothing was written, the run goes on
  kNotCompleted,  // writing failed part way; the target is as it was, the run goes on
  kRefused,       // the host refused the name (it would replace an input): the run ends here
  kCount
};

class EngineHost {
 public:
  virtual ~EngineHost() = default;

  // Screen text in order. `logged` is false for what only the screen shows (progress marks,
  // the interpretation's dots); the program also writes logged text to TOVRA.LOG.
  virtual void screen(std::string_view text, bool logged) { (void)text, (void)logged; }
  // One whole diagnostic line, "tovra: ...\n", as the program writes it to standard error.
  virtual void diagnostic(std::string_view line) { (void)line; }
  // Asked every few thousand symbols of the production and the interpretation: true stops the
  // stage as the Escape key does.
  virtual bool stopRequested() { return false; }
  // True when nothing given to screen() can be seen any more (standard output is a closed pipe
  // or /dev/null): the production then leaves out the level lines of levels it need not rewrite.
  virtual bool screenDiscarded() { return false; }
  // Seconds from any fixed point, for pacing the progress shown during long loops.
  virtual double clockSeconds() { return 0; }
  // Asked once the output names are derived, before the rule file's summary is shown: false ends
  // the run there (the host said why: a MIDI file name that is a folder).
  virtual bool acceptOutputNames(const EngineRun& run) {
    (void)run;
    return true;
  }
  // Asked once the map and rule files are read, before anything is mutated or written: false
  // ends the run there (the program's --strict with a warning).
  virtual bool continueAfterReading(const EngineRun& run) {
    (void)run;
    return true;
  }
  // Right after the production stage, with the string in run.production (after the checks of the
  // interpretation when the request defers its writes).
  virtual void productionDone(const EngineRun& run) { (void)run; }
  // Once the checks after the interpretation are told (the brackets, the values that wrapped, the
  // keys struck again), before any deferred write and the MIDI file: false ends the run there.
  virtual bool continueAfterChecks(const EngineRun& run) {
    (void)run;
    return true;
  }
  // Around the interpretation: the flag returned (or null) is raised when an arithmetic fault
  // was signalled, and the interpretation then stops with its fault report.
  virtual const volatile std::sig_atomic_t* interpretationBegins() { return nullptr; }
  virtual void interpretationEnds() {}
  // After the MIDI file, before "Exiting Tovra": the run's records are complete.
  virtual void beforeExit(EngineRun& run) { (void)run; }

  // The outputs, each at the point of the run where the program writes it. A false return means
  // it could not be written: the engine shows the text the program shows for that and goes on.
  virtual SaveStatus saveMutatedRules(const std::string& name, std::string_view text) {
    (void)name, (void)text;
    return SaveStatus::kWritten;
  }
  virtual SaveStatus saveProductionFile(const std::string& name, std::string_view text) {
    (void)name, (void)text;
    return SaveStatus::kWritten;
  }
  // The MIDI file: begin, then the header chunk and each track chunk whole, in order (false: the
  // write failed), then commit (false: the file could not be completed). Nothing is committed
  // after a failure.
  virtual SaveStatus beginMidiFile(const std::string& name) {
    (void)name;
    return SaveStatus::kWritten;
  }
  virtual bool midiBytes(std::string_view chunk) {
    (void)chunk;
    return true;
  }
  // What the file holds, as the writer counted it, just before it is committed.
  virtual void midiFileTally(const MidiTally& tally) { (void)tally; }
  virtual bool commitMidiFile() { return true; }
};

// What the run ended with.
enum class EngineResult {
  kDone = 0,          // the MIDI file was handed over whole
  kNoObjects,         // nothing sounds: "No objects"; the (empty) file was still handed over
  kUsage,             // no rule file was named: the usage text was shown
  kRuleFileNotFound,  // "NAME not found"
  kStoppedByHost,     // the host ended the run (acceptOutputNames, continueAfterReading, kRefused)
  kRulesTooLarge,     // the rule text is larger than the input bound
  kMapTooLarge,       // the map text is larger than the input bound
  kNoMemory,          // memory ran out reading the rules or building the production space
  kOutOfSpace,        // the production did not fit its space
  kBadlyFormed,       // a badly formed stochastic rule stopped the production
  kEscaped,           // stopped in the interpretation's measuring pass
  kInterpretFailed,   // the interpretation failed (stack, fault, infinity, memory)
  kMidiNotOpened,     // saveMidiStage alone: the host could not open the MIDI file
  kMidiFailed,        // the MIDI file could not be completed: "Error writing MIDI file"
  kCount
};
inline constexpr const char* kEngineMessages[] = {
    "the MIDI file was written",
    "nothing sounds; the MIDI file holds no notes",
    "no rule file was named",
    "the rule file was not found",
    "the run was ended by its host",
    "the rule file is larger than 64 MiB",
    "the map file is larger than 64 MiB",
    "not enough memory",
    "the production does not fit its space",
    "a badly formed stochastic rule",
    "stopped",
    "the interpretation failed",
    "the MIDI file could not be opened",
    "the MIDI file could not be written",
};
static_assert(std::size(kEngineMessages) == static_cast<size_t>(EngineResult::kCount), "one message per engine result");

// Runs one whole run into `run` (REQUIRES: a fresh record). An output the host could not write
// (SaveStatus kNotOpened or kNotCompleted, the MIDI file's included) lets the run go on to its
// end and sets run.outputFailed.
EngineResult runEngine(const EngineRequest& request, EngineHost& host, EngineRun& run);

// The stages a caller may want on their own (a checker of rule files, the tests).
//
// The rule stage: the rule text read into run.rules, the effective depth settled (-r wins over
// the file), the output names derived and the summary shown on the console. kDone, or the
// result that ended it (kRuleFileNotFound, kNoMemory, kRulesTooLarge, kStoppedByHost).
EngineResult readRuleStage(Console& console, Diagnostics& diagnostics, const EngineRequest& request, EngineRun& run,
                           EngineHost& host);
// The output names from the rule file's name and -f: RULE.out, RULE.mid or F.mid, RULE.mx.
void deriveOutputNames(const EngineRequest& request, EngineRun& run);
// The MIDI file's save: its screen text, the file encoded track by track into the host. kDone,
// kMidiNotOpened ("Unable to open file for writing."), kMidiFailed (the writer's result in
// `failure` when given) or kStoppedByHost. Memory for a track that runs out while the lists'
// relief can give some back is tried once more.
EngineResult saveMidiStage(Console& console, const MidiNoteList& lists, const MidiFileRequest& request,
                           EngineHost& host, MidiWriteResult* failure = nullptr);
// The screen text of the mutated rules' save.
void showMutatedRulesSave(Console& console, SaveStatus status, const std::string& name);

}  // namespace tovra
