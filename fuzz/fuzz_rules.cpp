// Fuzz target: the rule file reader, the rule mutation and the production engine.
//
// The input is a rule file. Its first byte also picks a few run settings, so the corpus needs no
// separate header: the low two bits give a mutation count of 0 to 3, bit 6 turns on the echo of
// the production, and bit 7 shrinks the production space to 64 to 127 bytes so the
// out-of-space edge is reached often. Otherwise the space is 64 KB. The depth the file asks for
// is capped so that a rule set that never grows (F=F with depth 10^9) still ends quickly.
//
// The production is compared with a plain reference rewriter that follows the matching rules
// literally: a linear scan over the rules per symbol, neighbours looked up afresh each time.
//
// A mutated rule set is also saved as a mutated rule file and read back: the file must give the
// same depth, axiom and rules, and the angle and thickness as their six-decimal text reads.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "engine/engine.h"
#include "fuzz/fuzz_support.h"
#include "lsystem/lint.h"
#include "lsystem/production.h"
#include "lsystem/rules.h"
#include "mutation/mutation.h"

namespace {

constexpr int32_t kDepthCap = 12;

// What a number line of the mutated rule file gives back: the value as "%f" prints it, and an
// infinity as itself.
float readBackReal(float value) {
  if (std::isinf(value)) return value;
  return static_cast<float>(tovra::parseReal(tovra::formatText("%f", static_cast<double>(value)).c_str()));
}

void checkRoundTrip(tovra::Console& console, const tovra::RuleSet& rules) {
  using namespace tovra;
  // Lines are read whole: every rule set comes back, however long its rules.
  const std::string text = ruleFileText(rules);
  RuleSet back;
  clearRules(back);
  if (readRules(console, back, text) != ReadRulesResult::kDone) tovra_fuzz::fail("mutated rule file not read");
  const int32_t depth = back.fileDepth;
  if (std::to_string(depth) != rules.recursionDepthText) tovra_fuzz::fail("mutated rule file: depth differs");
  if (back.axiom != rules.axiom) tovra_fuzz::fail("mutated rule file: axiom differs");
  if (back.ruleCount != rules.ruleCount) tovra_fuzz::fail("mutated rule file: rule count differs");
  for (int i = 0; i < rules.ruleCount; ++i) {
    if (back.rules[i] != rules.rules[i]) tovra_fuzz::fail("mutated rule file: a rule differs");
  }
  auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  if (!same(back.basicAngle, readBackReal(rules.basicAngle))) tovra_fuzz::fail("mutated rule file: angle differs");
  if (!same(back.initialThickness, readBackReal(rules.initialThickness))) {
    tovra_fuzz::fail("mutated rule file: thickness differs");
  }
}

// The reference rewriter. Returns the production's result code; fills text or error.
struct Reference {
  tovra::ProductionResult code = tovra::ProductionResult::kDone;
  std::string text;
};

struct ParsedRule {
  char predecessor = 0;
  bool usable = true;  // has "=" and no context letter missing
  bool hasLeft = false, hasRight = false, stochastic = false, wellFormed = true;
  char left = 0, right = 0;
  float probability = 0;
  std::string successor;
};

ParsedRule parseRule(const std::string& t) {
  ParsedRule r;
  r.predecessor = t[0];
  const size_t equals = t.find('=');
  if (equals == std::string::npos) {
    r.usable = false;
    return r;
  }
  r.successor = t.substr(equals + 1);
  size_t i = 1;
  if (i < t.size() && t[i] == '<') {
    if (i + 1 >= t.size())
      r.usable = false;
    else
      r.hasLeft = true, r.left = t[i + 1];
    i += 2;
  }
  if (r.usable && i < t.size() && t[i] == '>') {
    if (i + 1 >= t.size())
      r.usable = false;
    else
      r.hasRight = true, r.right = t[i + 1];
    i += 2;
  }
  if (r.usable && i < t.size() && t[i] == '(') {
    r.stochastic = true;
    r.probability = static_cast<float>(tovra::parseReal(t.c_str() + i + 1));
    const size_t close = t.find(')', i + 1);
    // q runs from that ")" to the end of the text; shorter than the successor means the ")"
    // stands inside it.
    r.wellFormed = close != std::string::npos && t.size() - close >= r.successor.size();
  }
  return r;
}

Reference referenceProduction(const tovra::RuleSet& rules, tovra::Random random, int64_t space, int32_t levels) {
  Reference out;
  if (space < static_cast<int64_t>(rules.axiom.size()) + 1) {
    out.code = tovra::ProductionResult::kOutOfSpace;
    return out;
  }
  // Only a rule whose predecessor is the symbol can apply, so each symbol scans just those,
  // still in file order.
  std::vector<ParsedRule> bySymbol[256];
  for (int i = 0; i < tovra::kMaxRules && !rules.rules[i].empty(); ++i) {
    ParsedRule r = parseRule(rules.rules[i]);
    bySymbol[static_cast<unsigned char>(r.predecessor)].push_back(r);
  }
  const int64_t limit = space - 10;
  std::string source = rules.axiom;
  for (int32_t level = 1; level <= levels; ++level) {
    std::string target;
    // closeFrom[k]: the first ")" at or after k; lastOpen: the last "(" before the symbol.
    std::vector<size_t> closeFrom(source.size() + 1, std::string::npos);
    for (size_t k = source.size(); k-- > 0;) closeFrom[k] = source[k] == ')' ? k : closeFrom[k + 1];
    size_t lastOpen = std::string::npos;
    for (size_t i = 0; i < source.size(); ++i) {
      const char symbol = source[i];
      // Left neighbour: the previous symbol; behind ")" the symbol before the nearest "(" further
      // back, none when that "(" opens the string or there is none.
      int left = i == 0 ? -1 : static_cast<unsigned char>(source[i - 1]);
      if (left == ')') {
        left = (lastOpen == std::string::npos || lastOpen == 0) ? -1 : static_cast<unsigned char>(source[lastOpen - 1]);
      }
      if (symbol == '(') lastOpen = i;
      // Right neighbour: the next symbol; behind a "(" the symbol after the first ")" that follows.
      int right = -1;
      if (i + 1 < source.size()) {
        right = static_cast<unsigned char>(source[i + 1]);
        if (source[i + 1] == '(') {
          const size_t close = closeFrom[i + 2 <= source.size() ? i + 2 : source.size()];
          right = (close == std::string::npos || close + 1 >= source.size())
                      ? -1
                      : static_cast<unsigned char>(source[close + 1]);
        }
      }
      const ParsedRule* applied = nullptr;
      for (const ParsedRule& r : bySymbol[static_cast<unsigned char>(symbol)]) {
        if (!r.usable) continue;
        if (r.hasLeft && left != static_cast<unsigned char>(r.left)) continue;
        if (r.hasRight && right != static_cast<unsigned char>(r.right)) continue;
        if (r.stochastic) {
          if (static_cast<double>(r.probability) < random.uniform()) continue;
          if (!r.wellFormed) {
            out.code = tovra::ProductionResult::kBadlyFormed;
            return out;
          }
        }
        applied = &r;
        break;
      }
      const size_t grows = applied != nullptr ? applied->successor.size() : 1;
      if (static_cast<int64_t>(target.size() + grows) > limit) {
        out.code = tovra::ProductionResult::kOutOfSpace;
        return out;
      }
      if (applied != nullptr)
        target += applied->successor;
      else
        target += symbol;
    }
    source.swap(target);
  }
  out.text = source;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovra;
  const uint8_t flags = size > 0 ? data[0] : 0;

  Console console = tovra_fuzz::silentConsole();
  Diagnostics diagnostics;
  diagnostics.stream = nullptr;
  EngineRequest request;
  request.ruleFileName = "fuzz.l";
  request.ruleText.assign(reinterpret_cast<const char*>(data), size);
  EngineRun run;
  EngineHost host;
  if (readRuleStage(console, diagnostics, request, run, host) != EngineResult::kDone)
    tovra_fuzz::fail("a rule file was not read");
  RuleSet& rules = run.rules;
  if (rules.ruleCount < 0 || rules.ruleCount > kMaxRules) tovra_fuzz::fail("rule count out of range");
  if (run.depth < 0) tovra_fuzz::fail("negative recursion depth from the file");

  Random random;
  random.seed(static_cast<int32_t>(size));
  const int mutations = flags & 3;
  // A rule without "=" may take any text behind it when mutated, a number included, and then
  // reads back as a number line; the round trip is checked only for rules that have one.
  bool everyRuleHasSuccessor = true;
  for (int i = 0; i < rules.ruleCount; ++i) everyRuleHasSuccessor &= rules.rules[i].find('=') != std::string::npos;
  for (int i = 0; i < mutations; ++i) mutateRules(rules, random);
  if (rules.ruleCount < 0 || rules.ruleCount > kMaxRules) tovra_fuzz::fail("rule count out of range after mutation");
  if (rules.mutated && everyRuleHasSuccessor) checkRoundTrip(console, rules);

  ProductionOptions options;
  options.spaceSize = (flags & 0x80) ? 64 + (flags & 0x3F) : 65536;
  options.echo = (flags & 0x40) != 0;
  Production production;
  const int32_t levels = run.depth < kDepthCap ? run.depth : kDepthCap;
  const Random beforeProduction = random;
  const Reference expected = referenceProduction(rules, random, options.spaceSize, levels);
  const ProductionResult code = runProduction(production, console, rules, random, options, levels);
  if (code != expected.code) tovra_fuzz::fail("production result differs from the reference");
  switch (code) {
    case ProductionResult::kDone:
      if (std::string(production.string, production.length) != expected.text) {
        tovra_fuzz::fail("production string differs from the reference");
      }
      if (production.string == nullptr) tovra_fuzz::fail("no production string after success");
      {  // the brackets told as for an unbalanced production, its failing close traced
        const int source = sourceOfFailingClose(rules, beforeProduction, levels, options.spaceSize);
        if (source < -1 || source > rules.ruleCount) tovra_fuzz::fail("a failing close from no text");
        describeBrackets(diagnostics, "f", rules, true, 0, source);
      }
      if (std::strlen(production.string) != production.length) tovra_fuzz::fail("production length mismatch");
      if (static_cast<int64_t>(production.length) >= options.spaceSize)
        tovra_fuzz::fail("production overflows its space");
      break;
    case ProductionResult::kOutOfSpace:
    case ProductionResult::kBadlyFormed:
      if (production.string != nullptr) tovra_fuzz::fail("a production string after a failure");
      break;
    default: tovra_fuzz::fail("unexpected production result (no key can be pressed here)");
  }
  freeRules(rules);
  return 0;
}
