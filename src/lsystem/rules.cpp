// Rule file reader and writer.
#include "lsystem/rules.h"

#include <cmath>
#include <new>

#include "base/text.h"
#include "base/numbers.h"
#include "lsystem/lint.h"

namespace tovra {
namespace {

// "%f" prints an infinity as "inf", which the rule reader takes for the axiom; a number beyond
// the float range reads back as the same infinity and keeps the line a number line.
void appendReal(std::string& out, float value) {
  if (std::isinf(value)) {
    out += value > 0 ? "1e39\n" : "-1e39\n";
  } else {
    // A finite value gets six decimals, so 22.5 is written as "22.500000" and anything that rounds
    // to zero at that width reads back as 0.
    out += formatText("%f\n", static_cast<double>(value));
  }
}

}  // namespace

// Empties the texts only; ruleCount, the line numbers and the raw sources stay as they were.
void clearRules(RuleSet& rules) {
  for (std::string& rule : rules.rules) rule.clear();
}

void freeRules(RuleSet& rules) {
  // Swapping with a temporary hands the string's storage back, which clear() need not do.
  for (std::string& rule : rules.rules) std::string().swap(rule);
  for (std::string& source : rules.ruleSources) std::string().swap(source);
}

// Compacts the text in place: out never overtakes in, so no character is overwritten before it is
// read. "F = F + F" becomes "F=F+F", and a line of nothing but blanks or a comment becomes empty.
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

// Needs zero-terminated text: each later character is read only after the one before it matched,
// so an empty or one-character line is never read past its terminator.
bool isNumberLine(const char* text) {
  if (isDigit(text[0])) return true;
  if (text[0] == '+' || text[0] == '-' || text[0] == '.') {
    if (isDigit(text[1])) return true;
    // A sign or point followed by "^" and a digit also counts, so "-^2" is a number line and can
    // be neither axiom nor rule.
    if (text[1] == '^' && isDigit(text[2])) return true;
  }
  return false;
}

ReadRulesResult readRules(Console& console, RuleSet& rules, std::string_view text, Diagnostics* diagnostics,
                          const std::string& fileName) {
  // The axiom text, angle and thickness are not reset here; a file without those lines leaves
  // their earlier values standing.
  freeRules(rules);
  rules.ruleCount = 0;
  rules.ruleLines.fill(0);
  int numberLines = 0;
  bool haveAxiom = false;
  bool reportedOverflow = false;
  int32_t depth = 0;
  std::string line;
  size_t position = 0;
  int32_t lineNumber = 0;  // of the line just read
  int32_t firstIgnored = 0, lastIgnored = 0, ignored = 0;
  rules.axiomLine = 0;
  rules.axiomSource.clear();
  RuleLint lint(diagnostics, fileName);
  if (text.size() > kInputLimit) return ReadRulesResult::kTooLarge;
  lint.wholeText(text);
  while (nextTextLine(text, position, line)) {
    ++lineNumber;
    // A UTF-8 byte-order mark, which some editors put before the first line, is not text.
    if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    // Copied before cleanLine, which edits the line in place.
    const std::string raw = diagnostics != nullptr ? line : std::string();
    cleanLine(line);
    // Tested on the cleaned line, so blanks may precede the "@"; the end line itself is not shown
    // to the lint.
    if (!line.empty() && line[0] == '@') break;
    lint.rawLine(lineNumber, raw);
    if (line.empty()) continue;
    if (isNumberLine(line.c_str())) {
      ++numberLines;
      lint.numberLine(lineNumber, line, numberLines, haveAxiom);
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
      rules.axiomLine = lineNumber;
      rules.axiomSource = raw;
      haveAxiom = true;
      lint.axiom(lineNumber, line, raw);
    } else if (rules.ruleCount < kMaxRules) {
      try {
        // A rule without "=" takes an entry too, which keeps entries in file order; the production
        // skips it when it builds its index.
        rules.rules[rules.ruleCount] = line;
      } catch (const std::bad_alloc&) {
        rules.fileDepth = depth;
        return ReadRulesResult::kNoMemory;
      }
      rules.ruleLines[rules.ruleCount] = lineNumber;
      rules.ruleSources[rules.ruleCount] = raw;
      // Counted only after the text is stored, so a failed copy leaves ruleCount at the complete
      // rules.
      ++rules.ruleCount;
      lint.rule(lineNumber, line, raw);
      if (diagnostics != nullptr && line.find('=') == std::string::npos) {
        warn(*diagnostics, placeOf(fileName, lineNumber), "rule '%s' has no '='; it never applies", line.c_str());
      }
    } else {
      if (!reportedOverflow) {
        showMessage(console, "\nToo many rules: only the first 100 are kept\n");
        reportedOverflow = true;
      }
      if (ignored++ == 0) firstIgnored = lineNumber;
      lastIgnored = lineNumber;
    }
  }
  if (diagnostics != nullptr && ignored > 0) {
    if (ignored == 1) {
      warn(*diagnostics, placeOf(fileName, firstIgnored), "a rule beyond the 100th; ignored");
    } else {
      warn(*diagnostics, placeOf(fileName, firstIgnored), "%d rules beyond the 100th (lines %d to %d); ignored",
           ignored, static_cast<int>(firstIgnored), static_cast<int>(lastIgnored));
    }
  }
  rules.fileDepth = depth;
  lint.finish(rules);
  return ReadRulesResult::kDone;
}

// Depth, angle and thickness come first because readRules tells them apart by their order among
// the number lines.
std::string ruleFileText(const RuleSet& rules) {
  std::string out = rules.recursionDepthText + "\n";
  appendReal(out, rules.basicAngle);
  appendReal(out, rules.initialThickness);
  out += rules.axiom + "\n";
  for (int i = 0; i < rules.ruleCount; ++i) out += rules.rules[i] + "\n";
  out += '@';
  return out;
}

}  // namespace tovra
