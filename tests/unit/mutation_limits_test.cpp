// Mutation on long rules: the generator's jump over draws whose values do not matter, and the
// bound on how long appending can make a rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/random.h"
#include "lsystem/rules.h"
#include "mutation/mutation.h"

namespace tovra {
namespace {

TEST(RandomSkip, LeavesTheStateThatTheDrawsWould) {
  for (uint64_t steps : {0ull, 1ull, 2ull, 3ull, 7ull, 1000ull, 12345ull, 65536ull}) {
    for (int32_t seed : {0, 925, -1}) {
      Random drawn, jumped;
      drawn.seed(seed);
      jumped.seed(seed);
      for (uint64_t i = 0; i < steps; ++i) drawn.draw();
      jumped.skip(steps);
      EXPECT_EQ(jumped.state, drawn.state) << steps << " steps from " << seed;
    }
  }
}

// A seed whose first mutation is of the given kind.
int32_t seedForKind(int kind) {
  for (int32_t seed = 0;; ++seed) {
    Random probe;
    probe.seed(seed);
    if (randomIndex(probe, 6) == kind) return seed;
  }
}

TEST(MutationLimits, AppendingStopsShortOfAMegabyteRule) {
  RuleSet rules;
  const std::string big = "F=" + std::string(600000, 'F');
  rules.rules[0] = big;
  rules.ruleCount = 1;
  Random random;
  random.seed(seedForKind(3));
  EXPECT_EQ(mutateOnce(rules, random), -1);  // doubling would pass the bound: refused
  EXPECT_EQ(rules.rules[0], big);
}

TEST(MutationLimits, ManyMutationsOfADoublingRuleStayBounded) {
  RuleSet rules;
  rules.rules[0] = "F=FF";
  rules.rules[1] = "G=+F-G";
  rules.ruleCount = 2;
  Random random;
  random.seed(4242);
  for (int i = 0; i < 600; ++i) mutateRules(rules, random);
  EXPECT_TRUE(rules.mutated);
  size_t longest = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_LE(rules.rules[i].size(), size_t{1} << 20) << i;
    longest = std::max(longest, rules.rules[i].size());
    EXPECT_EQ(rules.rules[i][0], i == 0 ? 'F' : 'G');
  }
  EXPECT_GT(longest, size_t{1} << 19);  // the run did reach the bound's neighbourhood
}

}  // namespace
}  // namespace tovra
