// The rule-file stage and the mutated-rule save.
#include "driver/rule_stage.h"

#include <sys/stat.h>

#include <ctime>

#include "base/files.h"
#include "mutation/mutation.h"

namespace tovra {
namespace {

// Reads the monotonic clock, so setting the system time during a run does not disturb the result.
// The nanosecond part may be negative and still sums correctly: from 1.9 s to 2.1 s gives 1 +
// (-0.8) = 0.2.
double secondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

RuleStageResult loadRuleFile(Console& console, RuleSet& rules, Settings& settings, Diagnostics* diagnostics) {
  // The name is used as typed: spaces, "#" and all are part of a file name.
  const std::string& name = settings.ruleFileName;
  if (name.empty()) return RuleStageResult::kNoName;
  // Taken before deriveOutputNames runs, so that a derived name is not mistaken for one given with
  // -f.
  const bool midiNameGiven = !settings.midiFileName.empty();  // -f
  if (midiNameGiven && settings.midiFileName.back() == '/') return RuleStageResult::kFolderTarget;
  // The returns above leave the caller's rule set untouched; from here on its old contents are
  // gone, even when the file cannot be opened.
  clearRules(rules);
  std::FILE* file = openForReading(name, "r");
  if (file == nullptr) {
    showMessage(console, "\n%s not found\n", name.c_str());
    return RuleStageResult::kNotFound;
  }
  const ReadRulesResult read = readRules(console, rules, file, diagnostics, name);
  std::fclose(file);
  if (read == ReadRulesResult::kNoMemory) return RuleStageResult::kNoMemory;
  if (read == ReadRulesResult::kTooLarge) return RuleStageResult::kTooLarge;
  // -1 means that no depth was given, so the file's depth applies; any other value stays and
  // overrides the file.
  if (settings.recursionDepth == -1) settings.recursionDepth = rules.fileDepth;
  rules.mutated = false;
  rules.recursionDepthText = std::to_string(settings.recursionDepth);
  deriveOutputNames(settings);
  struct stat target {};
  // Tests the name as deriveOutputNames left it. A path that does not exist makes stat fail and
  // passes, since the file is still to be created.
  if (midiNameGiven && stat(settings.midiFileName.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    return RuleStageResult::kFolderTarget;
  }

  showMessage(console, "\nFile:            %s\n", name.c_str());
  showMessage(console, "recursion depth: %d\n", settings.recursionDepth);
  showMessage(console, "basic angle:     %3.2f\n", static_cast<double>(rules.basicAngle));
  showMessage(console, "axiom:           %s\n", rules.axiom.c_str());
  showMessage(console, "transformation rules (%d)\n", rules.ruleCount);
  for (int i = 0; i < rules.ruleCount; ++i) {
    showMessage(console, "\t%d)   %s\n", i + 1, rules.rules[i].c_str());
  }
  return RuleStageResult::kRead;
}

int32_t runMutations(RuleSet& rules, Random& random, int32_t count, StopCheck& stop, Diagnostics& diagnostics) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  double nextLook = 0.1;  // the keyboard and the clock for the progress line, ten times a second
  ProgressLine progress(diagnostics);
  int32_t done = 0;
  bool escaped = false;
  for (; done < count; ++done) {
    // Reads the clock only when done is a multiple of 64 (0, 64, 128), which keeps its cost out of
    // most rounds.
    if ((done & 63) == 0) {
      const double elapsed = secondsSince(start);
      if (elapsed >= nextLook) {
        // Counts from the present reading, not from the missed mark, so a slow batch causes no
        // burst of looks: one at 0.35 s puts the next at 0.45 s.
        nextLook = elapsed + 0.1;
        if (stop.escapePressed != nullptr && stop.escapePressed(stop.context)) {
          escaped = true;
          // Leaves before mutateRules, so done counts finished mutations only.
          break;
        }
        if (elapsed > 1.0) progress.show("mutation %d of %d", done, count);
      }
    }
    mutateRules(rules, random);
  }
  // Brings a line already on show up to the final count, which the last timed look may have
  // missed.
  if (progress.shown()) progress.show("mutation %d of %d", done, count);
  progress.end();
  if (escaped) {
    inform(diagnostics, "mutations stopped by Escape after %d of %d; the rules keep those %d and the run goes on",
           done, count, done);
  }
  return done;
}

WriteRulesResult saveMutatedRules(Console& console, const RuleSet& rules, const std::string& fileName) {
  const WriteRulesResult result = writeRuleFile(rules, fileName);
  if (result == WriteRulesResult::kNotOpened) {
    showMessage(console, "\nUnable to open mutation file for writing.\n");
    return result;
  }
  // The file was open, so this shows as it did before the bytes went out.
  showMessage(console, "\nSaving mutated rules to %s\n", fileName.c_str());
  // Here both messages appear, the saving line first and then the failure.
  if (result == WriteRulesResult::kNotCompleted) {
    showMessage(console, "\nUnable to write mutation file %s\n", fileName.c_str());
  }
  return result;
}

}  // namespace tovra
