// --watch: run the program, then again after every save of the rule file or the map file, until
// Ctrl-C (or Escape while waiting). Each run has a fresh Run record and prints what it always
// prints; a run that fails (a half-saved file) shows its messages and the loop waits for the
// next save. While --play plays, a save stops the playback, and the new run plays again.
#pragma once

#include <array>
#include <cstddef>
#include <functional>

#include "driver/program.h"

namespace tovra {

// How long the files must stay quiet after a change before the run starts: an editor's save
// (write, rename, change of mode) arrives as a burst of events.
constexpr int kWatchQuietMilliseconds = 100;
// A file written without a pause that long still runs after this.
constexpr int kWatchBurstMilliseconds = 2000;

enum class WatchResult {
  Ended,         // Ctrl-C or Escape ended the loop
  CannotWatch,   // the folders could not be watched (the message names why)
  Stopped,       // a watched folder went away and did not come back
};

struct WatchMessage {
  WatchResult result;
  const char* text;
  int exitCode;  // -1: the exit code of the single run
};

inline constexpr std::array<WatchMessage, 3> kWatchMessages{{
    {WatchResult::Ended, "watch ended", 0},
    {WatchResult::CannotWatch, "cannot watch the files ({})", 1},
    {WatchResult::Stopped, "stopped watching: the folder went away and did not come back ({})", 1},
}};
static_assert(kWatchMessages.size() == static_cast<size_t>(WatchResult::Stopped) + 1,
              "one message per watch result");

// True when the command line holds --watch (read again by each run, which reports on it).
bool watchRequested(int argc, const char* const* argv);

// The loop. prepare sets up each fresh Run before it runs (the build-time switches). Returns
// the exit code: 0 when Ctrl-C or Escape ended the loop, 1 when the files cannot be watched,
// the single run's when there is nothing to watch.
int watchAndRun(int argc, const char* const* argv, const std::function<void(Run&)>& prepare);

}  // namespace tovra
