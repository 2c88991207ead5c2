// Shared pieces of the benchmark programs: a wall clock, repeated timing, a console whose screen
// output goes to a scratch file (as when standard output is redirected), and rule sets built in
// memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/random.h"
#include "lsystem/production.h"
#include "lsystem/rules.h"

namespace tovra::bench {

inline double now() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Seconds of repeated runs of one stage: the best run is the figure (least disturbed by the rest
// of the machine); the median shows how steady it was.
struct Timings {
  std::vector<double> seconds;
  void add(double s) { seconds.push_back(s); }
  double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// The screen of a run whose standard output is redirected to a file: progress marks and level
// messages land in a scratch file, never on a terminal.
struct FileConsole {
  Console console;
  explicit FileConsole(const char* path = "bench_screen.txt") {
    console.screen = std::fopen(path, "w");
    if (console.screen == nullptr) {
      std::perror(path);
      std::exit(1);
    }
  }
  ~FileConsole() { std::fclose(console.screen); }
  FileConsole(const FileConsole&) = delete;
  FileConsole& operator=(const FileConsole&) = delete;
};

inline RuleSet makeRules(const std::string& axiom, const std::vector<std::string>& texts, float basicAngle = 25.7f) {
  RuleSet rules;
  rules.axiom = axiom;
  for (size_t i = 0; i < texts.size() && i < static_cast<size_t>(kMaxRules); ++i) rules.rules[i] = texts[i];
  rules.ruleCount = static_cast<int32_t>(std::min<size_t>(texts.size(), kMaxRules));
  rules.basicAngle = basicAngle;
  return rules;
}

// Runs a production that must succeed; ends the benchmark otherwise.
inline void produce(Production& production, Console& console, const RuleSet& rules, int64_t space, int levels) {
  Random random;
  random.seed(1);
  ProductionOptions options;
  options.spaceSize = space;
  const ProductionResult result = runProduction(production, console, rules, random, options, levels);
  if (result != ProductionResult::kDone) {
    std::fprintf(stderr, "production failed (%d): %s\n", static_cast<int>(result), productionMessage(result));
    std::exit(1);
  }
}

inline double mb(double bytes) { return bytes / 1e6; }

}  // namespace tovra::bench
