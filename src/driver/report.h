// What the run tells the user on standard error beyond the classic screen text: the one-line
// summary of a written MIDI file, the option that repeats the run, and why a file could not be
// opened or written.
#pragma once

#include <cstdint>
#include <string>

#include "base/numbers.h"
#include "engine/engine.h"
#include "midi/scan.h"

namespace tovra {

// "109 bytes", "12.3 kB", "3.1 MB".
std::string fileSize(uint64_t bytes);

// "wrote bush.mid: 390,625 notes on 1 channel (program 0 acoustic grand piano), 54:15 at 120 bpm, 3.1 MB; repeat with
// --seed=888" ("would write" for a dry run).
std::string summaryLine(const std::string& fileName, const MidiFacts& facts, uint64_t bytes, int32_t bpm,
                        const std::string& repeat, bool dryRun);

// The --seed option that starts the generator from a whole state: "--seed=0x...,M" (without M
// when the map file gives the interpretation's seed).
std::string stateOption(uint64_t state, int32_t interpretationSeed, bool interpretationSeedFromMap);
// "--seed=N" or "--seed=N,M": the option that gives the run the same seeds again. The
// interpretation seed is named only when it came from the clock or --seed and differs from N.
std::string repeatOption(int32_t ruleSeed, int32_t interpretationSeed, bool interpretationSeedFromMap);

// The option that repeats a finished run: its starting state when it started from one, else
// its seeds.
std::string repeatOption(const EngineRun& run);
// The option that plays the run's mutated rules to the same notes: the state the production
// started from.
std::string replayOption(const EngineRun& run);

// Why name cannot be read or written: the system's words for errorNumber, or for the state of
// the path when the failure left no error number (a folder where a file should be).
std::string fileProblem(const std::string& name, int errorNumber);

}  // namespace tovra
