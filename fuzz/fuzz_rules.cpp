// Fuzz target: the rule file reader, the rule mutation and the production engine.
//
// The input is a rule file. Its first byte also picks a few run settings, so the corpus needs no
// separate header: the low two bits give a mutation count of 0 to 3, bit 6 turns on the echo of
// the production, and bit 7 shrinks the production space to 64 to 127 bytes so the
// out-of-space edge is reached often. Otherwise the space is 64 KB. The depth the file asks for
// is capped so that a rule set that never grows (F=F with depth 10^9) still ends quickly.
//
// A mutated rule set is also saved as a mutated rule file and read back: the file must give the
// same depth, axiom and rules, and the angle and thickness as their six-decimal text reads.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "driver/numbers.h"
#include "fuzz/fuzz_support.h"
#include "lsystem/production.h"
#include "lsystem/rules.h"
#include "mutation/mutation.h"

namespace {

constexpr int32_t kDepthCap = 12;

// A private folder for the mutated rule file, removed when the process ends.
const std::string& mutatedFileName() {
  static std::string folder = [] {
    char pattern[] = "/tmp/tovra-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    return std::string(pattern);
  }();
  static std::string name = folder + "/rules.mx";
  static const bool cleanup = [] {
    std::atexit([] {
      unlink(name.c_str());
      rmdir(folder.c_str());
    });
    return true;
  }();
  (void)cleanup;
  return name;
}

// What a number line written with "%f" gives back.
float readBackReal(float value) {
  return static_cast<float>(tovra::parseReal(tovra::formatText("%f", static_cast<double>(value)).c_str()));
}

void checkRoundTrip(tovra::Console& console, const tovra::RuleSet& rules) {
  using namespace tovra;
  // An infinite angle or thickness is written as "inf", which the reader takes for the axiom;
  // that case has its own regression test, so the check here goes on with finite numbers.
  if (!std::isfinite(rules.basicAngle) || !std::isfinite(rules.initialThickness)) return;
  // A rule line longer than one physical line of the reader cannot come back as one rule.
  if (rules.axiom.size() > kRuleLineLength) return;
  for (int i = 0; i < rules.ruleCount; ++i) {
    if (rules.rules[i].size() > kRuleLineLength) return;
  }
  const std::string& name = mutatedFileName();
  if (saveMutatedRules(console, rules, name) != 0) tovra_fuzz::fail("mutated rule file not written");
  std::FILE* file = std::fopen(name.c_str(), "r");
  if (file == nullptr) tovra_fuzz::fail("mutated rule file missing");
  RuleSet back;
  clearRules(back);
  const int32_t depth = readRules(console, back, file);
  std::fclose(file);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovra;
  static tovra_fuzz::MemoryFile ruleFile;
  const uint8_t flags = size > 0 ? data[0] : 0;

  Console console = tovra_fuzz::silentConsole();
  Settings settings;
  settings.ruleFileName = ruleFile.write(std::string_view(reinterpret_cast<const char*>(data), size));
  settings.recursionDepth = -1;
  RuleSet rules;
  clearRules(rules);
  if (loadRuleFile(console, rules, settings) != 0) tovra_fuzz::fail("an existing rule file was not read");
  if (rules.ruleCount < 0 || rules.ruleCount > kMaxRules) tovra_fuzz::fail("rule count out of range");
  if (settings.recursionDepth < 0) tovra_fuzz::fail("negative recursion depth from the file");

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
  const int32_t levels = settings.recursionDepth < kDepthCap ? settings.recursionDepth : kDepthCap;
  const int code = runProduction(production, console, rules, random, options, levels);
  switch (code) {
    case kProductionDone:
      if (production.string == nullptr) tovra_fuzz::fail("no production string after success");
      if (std::strlen(production.string) != production.length) tovra_fuzz::fail("production length mismatch");
      if (static_cast<int64_t>(production.length) >= options.spaceSize) tovra_fuzz::fail("production overflows its space");
      break;
    case kProductionFailed:
      if (production.errorText != "Ran out of string space" && production.errorText != "Badly formed stochastic rule") {
        tovra_fuzz::fail("unknown production failure");
      }
      break;
    default:
      tovra_fuzz::fail("unexpected production result (no key can be pressed here)");
  }
  freeRules(rules);
  return 0;
}
