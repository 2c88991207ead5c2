// The outputs of one run, checked as a whole before anything is written: no two of them may be
// the same file (by name, through a symbolic link, or as hard links of one inode), and none may
// be named after a rule file that is not a regular file (a device such as /dev/null).
#pragma once

#include <array>
#include <cstddef>

#include "driver/program.h"

namespace tovra {

enum class RunOutputsResult {
  kDone = 0,        // every output is its own file
  kSameFile,        // two outputs would replace each other
  kNotRegularRule,  // an output would be named after a rule file that is not a regular file
  kCount,
};

inline constexpr std::array<const char*, static_cast<size_t>(RunOutputsResult::kCount)> kRunOutputsMessages{{
    "",
    "the %s would replace the %s %s, another output of this run; nothing was written",
    "the rule file is not a regular file, so the %s cannot be named after it%s; nothing was written",
}};
static_assert(kRunOutputsMessages.size() == static_cast<size_t>(RunOutputsResult::kCount), "one message per result");

// The outputs the settings name, with the log unless the run is a dry one or has its log
// already: when two share an identity, the later is refused with its diagnostic (counted as an
// error) and the run ends with exit code 1 before it opens anything.
RunOutputsResult refuseSharedOutputs(Run& run);

// Once the output names are derived (settings.midiFileName holds the MIDI file's): an output
// named after the rule file (the MIDI file without -f,
// the mutated rules with -m, the production file) is refused when the rule file, links
// followed, is not a regular file; the diagnostic says so and the run ends with exit code 1.
RunOutputsResult refuseOutputsOfDevice(Run& run);

}  // namespace tovra
