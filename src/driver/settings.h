// The settings of one run: what the command line, the rule file and the map file decide.
#pragma once

#include <cstdint>
#include <string>

#include "base/diagnostics.h"

namespace tovra {

enum class ScoreGrid;  // score/score.h

// What the long options ask for beyond the classic run. All off by default: a run without them
// behaves exactly as before.
struct LongOptions {
  bool help = false;     // --help
  bool version = false;  // --version
  bool quiet = false;    // --quiet: no diagnostics and no summary
  bool strict = false;   // --strict: every warning is a failure
  bool dryRun = false;   // --dry-run: everything but writing files
  bool check = false;    // --check: read, rewrite, interpret and report; no file, no summary
  bool seedGiven = false;               // --seed=N[,M]
  int32_t ruleSeed = 0;                 // N: the generator at the start
  int32_t interpretationSeed = 0;
  std::string wavFileName;        // --wav=FILE
  std::string soundFontName;      // --soundfont=FILE
  bool play = false;              // --play
  bool midiOut = false;           // --midi-out[=PORT]: PORT, or "" for the virtual port tovra:out
  std::string midiOutPort;
  bool midiClock = false;         // --midi-clock
  bool midiPorts = false;         // --midi-ports
  // --watch is acted on by main before the run (watchRequested).
  std::string pictureFileName;    // --picture=FILE
  int pictureWidth = 0;           // --picture-size=WxH; 0: the format's default
  int pictureHeight = 0;
  std::string eventsFileName;      // --events=FILE
  std::string productionOutName;   // --production=FILE
  std::string scoreFileName;       // --score=FILE
  ScoreGrid scoreGrid{};           // --score-grid=1/8|1/16|1/32|off; automatic when not given
  int variations = 0;              // --variations=N (driver/variations.h)
  bool usageError = false;  // the command line was malformed (reported); the run does not start
};

// A long option: --name, or --name=value when `value` names what it takes.
struct LongOption {
  const char* name;   // "seed"
  const char* value;  // "N[,M]"; null when the option takes no value; "[=PORT]" when it may be left out
  const char* help;   // its line of the help page
  // Sets the option from its value; false when the value is malformed (said to diagnostics, and
  // usageError set).
  bool (*apply)(LongOptions& options, const std::string& value, Diagnostics& diagnostics);
};
extern const LongOption kLongOptions[];
extern const int kLongOptionCount;

struct Settings {
  std::string ruleFileName;               // the command line's file argument, cleaned when read
  std::string mapFileName = "tovra.ini";  // -i
  bool mapFileNamed = false;              // -i was given: a map file that cannot be read is reported
  std::string midiFileName;               // -f, then derived with the extension "mid"
  std::string mutatedFileName;            // derived: extension "mx"
  std::string productionFileName;         // derived: extension "out"
  int32_t mutationCount = 0;              // -m
  int32_t recursionDepth = -1;            // -r; -1 until given, then the effective depth
  int64_t productionSpaceSize = 2097152;  // -s, kilobytes * 1024, in bytes
  bool splitTracks = false;               // -t
  int32_t interpretationSeed = 0;         // the map file's "seed", else read from the clock
  int32_t tempoMicroseconds = 500000;     // computed after the interpretation

  LongOptions extended;

  // Build-time switches, off in the normal build.
  bool writeProductionFile = false;
  bool echoProduction = false;
};

// Reads the arguments after the program's name into settings. Option letters are
// case-insensitive; file names and values keep the case the user typed. Arguments beginning
// with "--" are long options; "--" alone ends the options (every later argument is a file
// name). A lone -F -I -M -R -S takes the next argument as its value when that does not begin
// with "-" (and is a whole number for -M -R -S) and another file argument stays for the rule
// file. Doubtful arguments (a missing value, an unknown option letter, a second rule file name)
// are reported to diagnostics; a value of -M -R -S that is not a whole number, an unknown or
// malformed long option are usage errors (usageError; only the first is told).
void parseCommandLine(Settings& settings, Diagnostics& diagnostics, int argc, const char* const* argv);
void parseCommandLine(Settings& settings, int argc, const char* const* argv);  // no diagnostics

// Warns when the production space asked for (twice -s) is more than the machine's memory, with
// the -s that would fit.
void warnAbsurdSpace(const Settings& settings, Diagnostics& diagnostics);

}  // namespace tovra
