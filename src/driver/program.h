// The program's run sequence around the engine: the command line, the log, the input files read
// into the engine's request, the engine run with the program's host (the screen, TOVRA.LOG,
// standard error and the output files), then the exports and the listening, and the exit code.
#pragma once

#include <cstdio>

#include "base/stop.h"
#include "driver/run.h"

namespace tovra {

constexpr const char* kLogFileName = "TOVRA.LOG";

// The help page of --help: the classic options and the long ones, one line each.
void showHelp(std::FILE* stream);

// Runs the whole program on the arguments; returns the exit code (0; 1 when the run did not
// write what it was asked to; 2 for a malformed long option). Opens TOVRA.LOG in the current
// folder unless run.console.log is already set, and closes what it opened on every way out.
// `stop` reaches production and interpretation.
int runTovra(Run& run, int argc, const char* const* argv, StopCheck stop = {});

}  // namespace tovra
