// What a rule file means, said where a typo would otherwise silently make a different piece:
// the reader hands each line to a RuleLint as it classifies it, and the lint tells on the
// diagnostics what the line became ("tovra: FILE:LINE: what; what was done"). The rule set
// itself is read exactly as without it.
//
// The brackets are looked at only when the production turned out unbalanced (a grammar may
// balance across rules): describeBrackets names the axiom and the successors that are
// unbalanced on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "base/random.h"
#include "base/stop.h"
#include "lsystem/rules.h"

namespace tovra {

class RuleLint {
 public:
  RuleLint(Diagnostics* diagnostics, const std::string& fileName) : diagnostics_(diagnostics), file_(fileName) {}

  // The whole text before its lines are read: UTF-16, a zero byte.
  void wholeText(std::string_view text);
  // The physical line as read (its byte-order mark already skipped), before the clean-up.
  void rawLine(int32_t lineNumber, const std::string& raw);
  // A number line: the cleaned text and its place among the number lines (1 the depth, 2 the
  // angle, 3 the thickness, later ones skipped).
  void numberLine(int32_t lineNumber, const std::string& cleaned, int place, bool afterAxiom);
  // The axiom or a rule line, cleaned; raw is the physical line.
  void axiom(int32_t lineNumber, const std::string& cleaned, const std::string& raw);
  void rule(int32_t lineNumber, const std::string& cleaned, const std::string& raw);
  // At the end of the file: what was counted, an axiom missing, probabilities that add up to more
  // than 1.
  void finish(const RuleSet& rules);

 private:
  struct Odd {  // characters outside printable ASCII, one record per kind
    uint32_t code;  // the code point, or 0x110000 + byte for a byte that is not UTF-8
    std::string place;
    int64_t count;
  };
  struct Chance {  // the probabilities of the rules for one predecessor and its contexts
    std::string key;
    double sum;
    std::vector<int> rules;
  };
  std::string at(int32_t line, size_t column = 0) const;
  void comma(int32_t lineNumber, const std::string& raw, size_t from);
  void keyValue(int32_t lineNumber, const std::string& raw, const std::string& cleaned, const char* readAs);

  Diagnostics* diagnostics_;
  std::string file_;
  bool sawText_ = false;  // a line that was not empty after the clean-up
  bool utf16_ = false;
  bool toldCarriageReturns_ = false;
  bool skipLine_ = false;  // the line's meaning follows from what was said of it (CR-only ends)
  std::vector<Odd> odd_;
  std::vector<Chance> chances_;
  int ruleIndex_ = 0;
};

// The column (from 1) in raw of the character that stands at index in raw after the clean-up.
size_t rawColumn(const std::string& raw, size_t index);

// Says which texts are unbalanced on their own when the production was: the axiom and each
// successor, with the line and column of the first close that nothing opened in it or of the first
// open never closed. stackEmpty: the interpretation failed on a close with nothing open (the texts
// that hold such a close are named as where it came from); otherwise opens were left at the end.
// sources: the raw lines of the axiom and the rules (empty when the rules were mutated).
// failingSource: from sourceOfFailingClose (-1: not known; the texts that hold such a close are
// then named as where it may have come from).
void describeBrackets(Diagnostics& diagnostics, const std::string& fileName, const RuleSet& rules, bool stackEmpty,
                      int64_t unclosed, int failingSource = -1);

// Which text the production's first close with nothing open came from: 0 the axiom, k rule k
// (from 1); -1 when it cannot be told. The production is run again, silently, from the generator
// as it stood before the production (random), with the closes of each text marked; a rule file
// whose rules match brackets or that holds bytes beyond ASCII cannot be marked. `levels`: those
// the production rewrote; `stop` ends the second production as Escape ends the first (-1).
int sourceOfFailingClose(const RuleSet& rules, const Random& random, int32_t levels, int64_t spaceSize,
                         StopCheck stop = {});

}  // namespace tovra
