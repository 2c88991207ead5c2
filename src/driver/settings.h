// The settings of one run: what the command line, the rule file and the map file decide.
#pragma once

#include <cstdint>
#include <string>

namespace tovra {

struct Settings {
  std::string ruleFileName;               // the command line's file argument, cleaned when read
  std::string mapFileName = "tovra.ini";  // -i
  std::string midiFileName;               // -f, then derived with the extension "mid"
  std::string mutatedFileName;            // derived: extension "mx"
  std::string productionFileName;         // derived: extension "out"
  int32_t mutationCount = 0;              // -m
  int32_t recursionDepth = -1;            // -r; -1 until given, then the effective depth
  int64_t productionSpaceSize = 2097152;  // -s, kilobytes * 1024, in bytes
  bool splitTracks = false;               // -t
  int32_t interpretationSeed = 0;         // the map file's "seed", else read from the clock
  int32_t tempoMicroseconds = 500000;     // computed after the interpretation

  // Build-time switches, off in the normal build.
  bool writeProductionFile = false;
  bool echoProduction = false;
};

// Reads the arguments after the program's name into settings. Option letters are
// case-insensitive; file names and values keep the case the user typed.
void parseCommandLine(Settings& settings, int argc, const char* const* argv);

// Derives the production, MIDI and mutated-rule file names from the (cleaned) rule file name.
void deriveOutputNames(Settings& settings);

}  // namespace tovra
