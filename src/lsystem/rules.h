// The rule file and the rule set in memory: the reader and the writer of the format, so a rule
// set written and read back is the same rule set.
//
// A rule file is read line by line, each line whole (a zero byte ends its text); each line is cleaned (comment and white space removed) and
// classified: empty lines are skipped, "@" ends the file, number lines give the recursion depth,
// the basic angle and the initial thickness in that order, the first other line is the axiom and
// each later one a transformation rule.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/diagnostics.h"

namespace tovra {

constexpr int kMaxRules = 100;
constexpr char kCommentChar = '#';

struct RuleSet {
  // Rule texts in file order, packed from the first entry; an empty text is an empty entry.
  std::array<std::string, kMaxRules> rules;
  int32_t ruleCount = 0;  // entries 0 to ruleCount - 1 hold the rules; every later one is empty
  std::string axiom;
  float basicAngle = 10.0f;  // degrees
  float initialThickness = 10.0f;
  int32_t fileDepth = 0;           // the file's recursion depth (0 when none)
  std::string recursionDepthText;  // the effective depth as "%d"
  bool mutated = false;            // a requested mutation took effect
  std::array<int32_t, kMaxRules> ruleLines{};  // the file line each rule came from (0: none)
  // The physical lines of the axiom and the rules as read, for the columns of diagnostics.
  int32_t axiomLine = 0;
  std::string axiomSource;
  std::array<std::string, kMaxRules> ruleSources;
};

// Empties all entries (start-up and before a file is read).
void clearRules(RuleSet& rules);

// Releases every rule text and empties its entry.
void freeRules(RuleSet& rules);

// Cuts the text at "#" or a line feed and removes every white-space character. Returns text.
std::string& cleanLine(std::string& text);

// True when text begins with a digit, or with "+", "-" or "." followed by a digit or by "^"
// and a digit.
bool isNumberLine(const char* text);

// What readRules ended with.
enum class ReadRulesResult {
  kDone,      // the rule set holds the file; fileDepth its recursion depth
  kNoMemory,  // a rule text could not be stored; the rule set is incomplete
  kTooLarge,  // the file holds more than kInputLimit bytes (or never ends); the rule set is empty
  kCount
};
// The screen text of kNoMemory; the diagnostic of kTooLarge (the driver adds the file's name).
inline constexpr const char* kReadRulesMessages[] = {"", "\nmemory allocation error\nExiting...\n",
                                                     "larger than 64 MiB, or it never ends; not read"};
static_assert(std::size(kReadRulesMessages) == static_cast<size_t>(ReadRulesResult::kCount),
              "one message per reader result");

// Reads a rule file's text into the rule set. Rule lines after the 100th are not stored; the
// first such line is reported once through the console. When diagnostics are given, rule lines
// that can never apply (no "=") and the lines beyond the 100th rule are reported there too, as
// places in fileName. A file larger than kInputLimit (base/files.h) is refused and the rule set
// left empty.
ReadRulesResult readRules(Console& console, RuleSet& rules, std::string_view text,
                          Diagnostics* diagnostics = nullptr, const std::string& fileName = {});

// The rule set in the rule-file format: depth, angle, thickness, axiom, the rules, then "@" with
// no line end. Read back, it gives the same rule set.
std::string ruleFileText(const RuleSet& rules);

}  // namespace tovra
