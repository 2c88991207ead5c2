// Rule file reader.
#include "lsystem/rules.h"

#include <new>

#include "base/files.h"
#include "base/numbers.h"
#include "driver/terminal.h"

namespace tovra {
void clearRules(RuleSet& rules) {
  for (std::string& rule : rules.rules) rule.clear();
}

void freeRules(RuleSet& rules) {
  for (std::string& rule : rules.rules) std::string().swap(rule);
}

std::string& cleanLine(std::string& text) {
  size_t out = 0;
  for (size_t in = 0; in < text.size(); ++in) {
    char c = text[in];
    if (c == kCommentChar || c == '\n' || c == '\0') break;
    if (isWhiteSpace(c)) continue;
    text[out++] = c;
  }
  text.resize(out);
  return text;
}

char* cleanLine(char* text) {
  size_t out = 0;
  for (size_t in = 0; text[in] != '\0'; ++in) {
    char c = text[in];
    if (c == kCommentChar || c == '\n') break;
    if (isWhiteSpace(c)) continue;
    text[out++] = c;
  }
  text[out] = '\0';
  return text;
}

bool isNumberLine(const char* text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(text[0])) return true;
  if (text[0] == '+' || text[0] == '-' || text[0] == '.') {
    if (digit(text[1])) return true;
    if (text[1] == '^' && digit(text[2])) return true;
  }
  return false;
}

int32_t readRules(Console& console, RuleSet& rules, std::FILE* file) {
  freeRules(rules);
  rules.ruleCount = 0;
  int numberLines = 0;
  bool haveAxiom = false;
  bool reportedOverflow = false;
  int32_t depth = 0;
  std::string line;
  while (readTextLine(file, kRuleLineLength, line)) {
    cleanLine(line);
    if (!line.empty() && line[0] == '@') break;
    if (line.empty()) continue;
    if (isNumberLine(line.c_str())) {
      ++numberLines;
      if (numberLines == 1) {
        depth = parseInt(line.c_str());
        if (depth < 0) depth = 0;
      } else if (numberLines == 2) {
        rules.basicAngle = static_cast<float>(parseReal(line.c_str()));
      } else if (numberLines == 3) {
        rules.initialThickness = static_cast<float>(parseReal(line.c_str()));
      }
    } else if (!haveAxiom) {
      rules.axiom = line;
      haveAxiom = true;
    } else if (rules.ruleCount < kMaxRules) {
      try {
        rules.rules[rules.ruleCount] = line;
      } catch (const std::bad_alloc&) {
        std::fputs("\nmemory allocation error\nExiting...\n", stdout);
        endProgram(0);
      }
      ++rules.ruleCount;
    } else if (!reportedOverflow) {
      showMessage(console, "\nToo many rules: only the first 100 are kept\n");
      reportedOverflow = true;
    }
  }
  return depth;
}

int loadRuleFile(Console& console, RuleSet& rules, Settings& settings) {
  std::string& name = settings.ruleFileName;
  cleanLine(name);
  if (name.empty()) return -1;
  clearRules(rules);
  std::FILE* file = openForReading(name, "r");
  if (file == nullptr) {
    showMessage(console, "\n%s not found\n", name.c_str());
    return -1;
  }
  int32_t depth = readRules(console, rules, file);
  if (settings.recursionDepth == -1) settings.recursionDepth = depth;
  rules.mutated = false;
  rules.recursionDepthText = std::to_string(settings.recursionDepth);
  std::fclose(file);
  deriveOutputNames(settings);

  showMessage(console, "\nFile:            %s\n", name.c_str());
  showMessage(console, "recursion depth: %d\n", settings.recursionDepth);
  showMessage(console, "basic angle:     %3.2f\n", static_cast<double>(rules.basicAngle));
  showMessage(console, "axiom:           %s\n", rules.axiom.c_str());
  showMessage(console, "transformation rules (%d)\n", rules.ruleCount);
  for (int i = 0; i < rules.ruleCount; ++i) {
    showMessage(console, "\t%d)   %s\n", i + 1, rules.rules[i].c_str());
  }
  return 0;
}

}  // namespace tovra
