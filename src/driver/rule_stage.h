// The rule-file stage of a run: the file named on the command line read, the effective
// recursion depth settled (-r wins over the file), the output names derived and the summary
// shown; and the save of the mutated rules with its messages.
#pragma once

#include <iterator>
#include <string>

#include "base/console.h"
#include "base/diagnostics.h"
#include "base/random.h"
#include "base/stop.h"
#include "driver/settings.h"
#include "lsystem/rules.h"

namespace tovra {

enum class RuleStageResult {
  kRead,          // the rule set and the settings are ready for the run
  kNoName,        // the name was empty; nothing shown
  kNotFound,      // "\n%s not found\n" was shown
  kNoMemory,      // the reader ran out of memory; the driver shows the reader's message
  kTooLarge,      // the file is larger than the input bound or never ends: a diagnostic, exit 1
  kFolderTarget,  // the -f name ends in "/" or names a folder: a diagnostic, exit 1
  kCount
};
// The diagnostic of each result, to follow "tovra: NAME: " (NAME the rule file, or the MIDI
// file for kFolderTarget); empty for the results that show their own text or none.
inline constexpr const char* kRuleStageDiagnostics[] = {
    "", "", "", "", "larger than 64 MiB, or it never ends; nothing was read or written",
    "is a folder, not a MIDI file name; nothing was written"};
static_assert(std::size(kRuleStageDiagnostics) == static_cast<size_t>(RuleStageResult::kCount),
              "one diagnostic per rule-stage result");

// Reads settings.ruleFileName (the name as typed) into rules, settles settings.recursionDepth,
// derives the output file names and prints the summary.
// Diagnostics, when given, receive what the reader reports of the file's lines.
RuleStageResult loadRuleFile(Console& console, RuleSet& rules, Settings& settings,
                             Diagnostics* diagnostics = nullptr);

// Applies `count` mutations to the rules. A loop that runs longer than a second shows its
// progress on the diagnostics stream (standard error; the screen text stays as it is) and
// answers Escape through stop: the mutations made so far are kept and a diagnostic says how
// many. Returns the number of mutations made.
int32_t runMutations(RuleSet& rules, Random& random, int32_t count, StopCheck& stop, Diagnostics& diagnostics);

// Writes the mutated rule set to fileName and reports it: "\nSaving mutated rules to %s\n" once
// the file is open, "\nUnable to open mutation file for writing.\n" or "\nUnable to write
// mutation file %s\n" on failure. The run goes on either way.
WriteRulesResult saveMutatedRules(Console& console, const RuleSet& rules, const std::string& fileName);

}  // namespace tovra
