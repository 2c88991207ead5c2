// The rule-file stage and the mutated-rule save.
#include "driver/rule_stage.h"

#include "base/files.h"

namespace tovra {

RuleStageResult loadRuleFile(Console& console, RuleSet& rules, Settings& settings, Diagnostics* diagnostics) {
  std::string& name = settings.ruleFileName;
  cleanLine(name);
  if (name.empty()) return RuleStageResult::kNoName;
  clearRules(rules);
  std::FILE* file = openForReading(name, "r");
  if (file == nullptr) {
    showMessage(console, "\n%s not found\n", name.c_str());
    return RuleStageResult::kNotFound;
  }
  const ReadRulesResult read = readRules(console, rules, file, diagnostics, name);
  std::fclose(file);
  if (read == ReadRulesResult::kNoMemory) return RuleStageResult::kNoMemory;
  if (settings.recursionDepth == -1) settings.recursionDepth = rules.fileDepth;
  rules.mutated = false;
  rules.recursionDepthText = std::to_string(settings.recursionDepth);
  deriveOutputNames(settings);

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

WriteRulesResult saveMutatedRules(Console& console, const RuleSet& rules, const std::string& fileName) {
  const WriteRulesResult result = writeRuleFile(rules, fileName);
  if (result == WriteRulesResult::kNotOpened) {
    showMessage(console, "\nUnable to open mutation file for writing.\n");
    return result;
  }
  // The file was open, so this shows as it did before the bytes went out.
  showMessage(console, "\nSaving mutated rules to %s\n", fileName.c_str());
  if (result == WriteRulesResult::kNotCompleted) {
    showMessage(console, "\nUnable to write mutation file %s\n", fileName.c_str());
  }
  return result;
}

}  // namespace tovra
