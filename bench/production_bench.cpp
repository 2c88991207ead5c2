// Production speed: megabytes of final output per second for deterministic rules that fill the
// production space, with the level messages and progress marks going to a file.
#include <cstring>

#include "bench_common.h"

using namespace tovra;
using namespace tovra::bench;

namespace {

struct Case {
  const char* name;
  std::string axiom;
  std::vector<std::string> rules;
  int levels;
  int64_t space;
  int repeats;
};

// The same rewriting with no rule matching, no marks and no checks beyond the buffer size:
// how fast the copying alone can go on this machine.
double bareRewrite(const Case& c, size_t& finalLength) {
  const std::string& rule = c.rules.back();
  const char predecessor = rule[0];
  const std::string successor = rule.substr(rule.find('=') + 1);
  std::vector<char> a(static_cast<size_t>(c.space)), b(static_cast<size_t>(c.space));
  double start = now();
  char* source = a.data();
  char* target = b.data();
  std::memcpy(source, c.axiom.c_str(), c.axiom.size() + 1);
  size_t length = c.axiom.size();
  for (int level = 0; level < c.levels; ++level) {
    char* out = target;
    for (size_t i = 0; i < length; ++i) {
      if (source[i] == predecessor) {
        std::memcpy(out, successor.data(), successor.size());
        out += successor.size();
      } else {
        *out++ = source[i];
      }
    }
    *out = '\0';
    length = static_cast<size_t>(out - target);
    std::swap(source, target);
  }
  finalLength = length;
  return now() - start;
}

}  // namespace

int main() {
  const std::string bush = "F=F[+F]F[-F]F";
  std::vector<std::string> manyRules;
  // 99 rules whose predecessors never occur in the string, then the one that rewrites.
  for (int i = 0; i < 99; ++i) {
    char pred = static_cast<char>('A' + (i % 5));  // A..E never appear in the string
    manyRules.push_back(std::string(1, pred) + "<" + static_cast<char>('a' + i % 26) + "=GG");
  }
  manyRules.push_back(bush);

  const std::vector<Case> cases = {
      {"2 MB space, 1 rule", "FF", {bush}, 8, 2097152, 7},
      {"2 MB space, 99 idle rules + 1", "FF", manyRules, 8, 2097152, 7},
      {"64 MB space (-s65536), 1 rule", "FF", {bush}, 10, 65536LL * 1024, 3},
  };

  std::printf("Production (final output including progress marks to a file; target >= 100 MB/s)\n");
  std::printf("  %-32s %12s %10s %10s %10s %8s\n", "case", "output B", "best ms", "median ms", "MB/s", "target");
  bool allMet = true;
  for (const Case& c : cases) {
    RuleSet rules = makeRules(c.axiom, c.rules);
    Timings t;
    size_t length = 0;
    for (int r = 0; r < c.repeats; ++r) {
      FileConsole screen;
      Production production;
      double start = now();
      produce(production, screen.console, rules, c.space, c.levels);
      std::fflush(screen.console.screen);
      t.add(now() - start);
      length = production.length;
    }
    double rate = mb(static_cast<double>(length)) / t.best();
    bool met = rate >= 100;
    allMet = allMet && met;
    std::printf("  %-32s %12zu %10.2f %10.2f %10.1f %8s\n", c.name, length, t.best() * 1e3, t.median() * 1e3, rate,
                met ? "met" : "MISSED");
  }
  for (const Case& c : {cases[0], cases[2]}) {
    Timings t;
    size_t length = 0;
    for (int r = 0; r < c.repeats; ++r) t.add(bareRewrite(c, length));
    std::printf("  %-32s %12zu %10.2f %10.2f %10.1f %8s\n",
                (std::string("reference: bare loop, ") + (c.space > 2097152 ? "64 MB" : "2 MB")).c_str(), length,
                t.best() * 1e3, t.median() * 1e3, mb(static_cast<double>(length)) / t.best(), "-");
  }
  std::remove("bench_screen.txt");
  return allMet ? 0 : 2;
}
