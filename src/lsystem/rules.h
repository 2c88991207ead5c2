// The rule file and the rule set in memory.
//
// A rule file is read line by line; each line is cleaned (comment and white space removed) and
// classified: empty lines are skipped, "@" ends the file, number lines give the recursion depth,
// the basic angle and the initial thickness in that order, the first other line is the axiom and
// each later one a transformation rule.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/console.h"
#include "driver/settings.h"

namespace tovra {

constexpr int kMaxRules = 100;
constexpr char kCommentChar = '#';
constexpr size_t kRuleLineLength = 199;  // a longer physical line is read as several lines

struct RuleSet {
  // Rule texts in file order, packed from the first entry; an empty text is an empty entry.
  std::array<std::string, kMaxRules> rules;
  int32_t ruleCount = 0;
  std::string axiom;
  float basicAngle = 10.0f;  // degrees
  float initialThickness = 10.0f;
  std::string recursionDepthText;  // the effective depth as "%d"
  bool mutated = false;            // a requested mutation took effect
};

// Empties all entries (start-up and before a file is read).
void clearRules(RuleSet& rules);

// Releases every rule text and empties its entry.
void freeRules(RuleSet& rules);

// Cuts the text at "#" or a line feed and removes every white-space character. Returns text.
std::string& cleanLine(std::string& text);
// The same in place on a zero-terminated buffer.
char* cleanLine(char* text);

// True when text begins with a digit, or with "+", "-" or "." followed by a digit or by "^"
// and a digit.
bool isNumberLine(const char* text);

// Reads an open rule file into the rule set; returns the recursion depth found (0 when none).
// Rule lines after the 100th are not stored; the first such line is reported once.
int32_t readRules(Console& console, RuleSet& rules, std::FILE* file);

// The whole rule-file step of a run: cleans settings.ruleFileName, reads the file, settles the
// effective recursion depth, derives the output file names and prints the summary.
// Returns 0 when the rule set was read, -1 when it was not (an empty name, a missing file).
int loadRuleFile(Console& console, RuleSet& rules, Settings& settings);

}  // namespace tovra
