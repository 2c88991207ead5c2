// The rule-file stage of a run: the command line's name cleaned, the file read, the effective
// recursion depth settled (-r wins over the file), the output names derived and the summary
// shown; and the save of the mutated rules with its messages.
#pragma once

#include <string>

#include "base/console.h"
#include "driver/settings.h"
#include "lsystem/rules.h"

namespace tovra {

enum class RuleStageResult {
  kRead,      // the rule set and the settings are ready for the run
  kNoName,    // the name was empty once cleaned; nothing shown
  kNotFound,  // "\n%s not found\n" was shown
  kNoMemory,  // the reader ran out of memory; the driver shows the reader's message
};

// Cleans settings.ruleFileName, reads the file into rules, settles settings.recursionDepth,
// derives the output file names and prints the summary.
// Diagnostics, when given, receive what the reader reports of the file's lines.
RuleStageResult loadRuleFile(Console& console, RuleSet& rules, Settings& settings,
                             Diagnostics* diagnostics = nullptr);

// Writes the mutated rule set to fileName and reports it: "\nSaving mutated rules to %s\n" once
// the file is open, "\nUnable to open mutation file for writing.\n" or "\nUnable to write
// mutation file %s\n" on failure. The run goes on either way.
WriteRulesResult saveMutatedRules(Console& console, const RuleSet& rules, const std::string& fileName);

}  // namespace tovra
