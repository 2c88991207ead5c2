// The engine: one run of Tovra from the rule file's and the map file's text to the MIDI file's
// bytes. The screen text, the diagnostics and every output are handed to a host as the run
// makes them, in the order the program shows and writes them. The engine opens no file, reads no
// terminal or clock and installs no signal handler: the host gives the texts, the clock readings
// and the stop check, and decides what becomes of each output (a file, a download, nothing).
//
// The command-line program, the fuzz targets, the benchmarks, the tests and the browser build
// all run through runEngine.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "interpret/trace.h"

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

  bool keepTrace = false;       // hand the emitting pass's notes and moves to the host
  bool keepProduction = false;  // hand the production string to the host
  bool echoProduction = false;  // the build switch that prints the string while it is built
  bool writeProductionFile = false;  // the build switch that writes RULEFILE.out
};

// Where the run's output goes. Every member has a default that drops what it is given, so a host
// overrides only what it wants.
// What became of an output the host was handed.
enum class SaveStatus {
  kWritten = 0,   // complete
  kNotOpened,     // it could not be opened at all; nothing was written
  kNotCompleted,  // writing failed part way; the target is as it was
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
  // Seconds from any fixed point, for pacing the progress shown during long loops.
  virtual double clockSeconds() { return 0; }
  // Asked once the map and rule files are read, before anything is mutated or written: false
  // ends the run there (the program's --strict with a warning).
  virtual bool continueAfterReading() { return true; }
  // Raised by the host while the interpretation runs when an arithmetic fault was signalled.
  virtual const volatile int* faultFlag() { return nullptr; }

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
  // The MIDI file: begin (false: "Unable to open file for writing."), then the header chunk and
  // each track chunk whole, in order (false: the write failed), then commit (false: the file
  // could not be completed). Nothing is committed after a failure.
  virtual bool beginMidiFile(const std::string& name) {
    (void)name;
    return true;
  }
  virtual bool midiBytes(std::string_view chunk) {
    (void)chunk;
    return true;
  }
  virtual bool commitMidiFile() { return true; }
};

// What the run ended with.
enum class EngineResult {
  kDone = 0,          // the MIDI file was handed over whole
  kNoObjects,         // nothing sounds: "No objects"; the (empty) file was still handed over
  kUsage,             // no rule file was named: the usage text was shown
  kRuleFileNotFound,  // "NAME not found"
  kStoppedAfterReading,  // the host's continueAfterReading said no
  kRulesTooLarge,     // the rule text is larger than the input bound
  kMapTooLarge,       // the map text is larger than the input bound
  kNoMemory,          // memory ran out reading the rules or building the production space
  kOutOfSpace,        // the production did not fit its space
  kBadlyFormed,       // a badly formed stochastic rule stopped the production
  kEscaped,           // stopped in the interpretation's measuring pass
  kInterpretFailed,   // the interpretation failed (stack, fault, infinity, memory)
  kMidiNotOpened,     // the host could not open the MIDI file; the run went on to its end
  kMidiFailed,        // the MIDI file could not be completed
  kCount
};
inline constexpr const char* kEngineMessages[] = {
    "the MIDI file was written",
    "nothing sounds; the MIDI file holds no notes",
    "no rule file was named",
    "the rule file was not found",
    "stopped after reading the rule and map files",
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
static_assert(std::size(kEngineMessages) == static_cast<size_t>(EngineResult::kCount),
              "one message per engine result");

// What the host may want to know after the run.
struct EngineOutcome {
  EngineResult result = EngineResult::kDone;
  bool mutated = false;          // the mutations took
  bool mutatedRulesFailed = false;
  bool productionFileFailed = false;
  int32_t ruleSeed = 0;          // what the generator started from
  int32_t interpretationSeed = 0;
  bool seedFromMap = false;      // the map file gave the interpretation seed
  int32_t tempoBpm = 120;        // the map's tempo
  int32_t tempoMicroseconds = 500000;
  int32_t depth = 0;             // the effective recursion depth
  std::string midiFileName;      // the derived names
  std::string mutatedFileName;
  std::string production;        // when keepProduction
  RunTrace trace;                // when keepTrace
};

// Runs one whole run. REQUIRES: host outlives the call.
EngineOutcome runEngine(const EngineRequest& request, EngineHost& host);

}  // namespace tovra
