// Rule mutation: exact results for fixed seeds, the deterministic edges of each kind, and the
// bounds on long rules.
#include <gtest/gtest.h>

#include "support.h"
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/random.h"
#include "driver/settings.h"
#include "lsystem/rules.h"
#include "mutation/mutation.h"

using namespace tovra;

namespace {

using tovra::testing::Capture;

using tovra::testing::makeRules;
using tovra::testing::seeded;
using tovra::testing::textsOf;

// The tables below write an attempt's outcome as 1 (changed), 0 (unchanged) or -1 (refused).
int code(MutationResult result) {
  // Only the outcome class matters to the tables, so both a set without rules and an append past
  // the length bound fall into the default and read as -1.
  switch (result) {
    case MutationResult::kDone: return 1;
    case MutationResult::kUnchanged: return 0;
    default: return -1;
  }
}

// The generator's state after `draws` draws from seed.
uint64_t stateAfter(int32_t seed, int draws) {
  // Works on its own generator, so a test can ask for the state after any number of draws without
  // moving the one it checks. Equal states then prove an exact draw count.
  Random random = seeded(seed);
  for (int i = 0; i < draws; ++i) random.draw();
  return random.state;
}

// Seeds spread over the whole 32-bit range: small seeds alone give small first draws, and so
// only the first kinds.
std::vector<int32_t> spreadSeeds(int count) {
  std::vector<int32_t> seeds;
  // The product wraps modulo 2^32, and because the multiplier is odd, different values of i give
  // different seeds. The cast makes about half of them negative: i = 1 gives -1640531535.
  for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) seeds.push_back(static_cast<int32_t>(i * 2654435761u));
  return seeds;
}

// The kind the next attempt from this seed will carry out.
int kindFor(int32_t seed) {
  // Relies on the kind being the first draw of mutateOnce, scaled to 0 to 5. The generator is a
  // throwaway, so callers must seed a second one for the attempt itself.
  Random random = seeded(seed);
  return randomIndex(random, 6);
}

// Example: seed 925 with n = 7 gives 355892732 * 7 / 2^31 = 1.16, so index 1. The row with n =
// 2147483647 has a product near 7.6e17, far past 32 bits, and its result lies one below the draw
// itself.
TEST(RandomIndex, ScalesADrawWithoutBias) {
  struct Case {
    int32_t seed;
    int32_t n;
    int32_t expected;  // floor(first draw * n / 2^31)
  };
  // First draws: seed 925 gives 355892732, seed 5841 gives 99834677, seed -1 gives 1718034707.
  const Case cases[] = {
      {925, 6, 0},  {925, 7, 1},  {925, 391, 64}, {5841, 6, 0},  {5841, 100, 4},
      {-1, 6, 4},   {-1, 2, 1},   {-1, 1, 0},     {-1, 780, 624}, {925, 2147483647, 355892731},
  };
  for (const Case& c : cases) {
    Random random = seeded(c.seed);
    EXPECT_EQ(randomIndex(random, c.n), c.expected) << "seed " << c.seed << " n " << c.n;
  }
}

// Expected texts computed by tests/e2e/mutation_oracle.py, an independent re-implementation of
// the generator and the six kinds: python3 mutation_oracle.py SEED COUNT RULE...
TEST(Mutation, FixedSeedsGiveKnownRules) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    int32_t seed;
    int count;
    std::vector<std::string> expected;
    uint64_t state;  // the generator after the mutations: the exact number of draws
  };
  const std::vector<std::string> plant = {"F=F+F-F", "X=F[+X]-X", "A=Z!B&F|f"};
  const std::vector<std::string> mixed = {"F=F+F", "B=", "G", "Y=[F]-F"};
  const std::vector<std::string> heads = {"B<A>C=F+F", "F(0.5)=F-F&F", "G", "X="};
  // Rows that share rules and seed are snapshots of one run at growing counts, so the first row to
  // fail tells between which two mutations the behaviour changed. The plant's first mutation puts
  // {F} into X, and its second turns the last F of rule F into Z.
  const std::vector<Case> cases = {
      {"plant, 1", plant, 925, 1, {"F=F+F-F", "X=F[{F}+X]-X", "A=Z!B&F|f"}, 0x5a25d6e8a5187f28ULL},
      {"plant, 2", plant, 925, 2, {"F=F+F-Z", "X=F[{F}+X]-X", "A=Z!B&F|f"}, 0xc53c8a9f14d3ec00ULL},
      {"plant, 3", plant, 925, 3, {"F=F+F-Z", "X=F[[Z]{F}+X]-X", "A=Z!B&F|f"}, 0xff20934e062c1ebfULL},
      {"plant, 6", plant, 925, 6, {"F=Z+F-Z", "X=F[[F]{F}+X]-X", "A=Z!B&F%f"}, 0x346e0f0db8b0887dULL},
      {"plant, 12",
       plant,
       925,
       12,
       {"F=Z+F-ZZ!B&F\\F/%f", "X=F[[F]{F[F]}+X]-XZ!B&F%fF[[F]{F[F]}+X]-XZ!B&F%f", "A=Z!B&Z%f"},
       0xf6475a5fb5d74cb6ULL},
      {"empty successor and no =, 1", mixed, 37, 1, {"F=F+F", "B=", "G", "Y=[F]-Z"}, 0x7fa3872623695011ULL},
      {"empty successor and no =, 4", mixed, 37, 4, {"F=F+FF+F", "B=", "G", "Y=[F]+F"}, 0x81c107f23457a460ULL},
      {"empty successor and no =, 10", mixed, 37, 10, {"F=F+FF+F", "B=", "G", "Y=[F]-F"}, 0x59af87edb37a5373ULL},
      {"contexts and probability, 8",
       heads,
       2024,
       8,
       {"B<A>C=F[[B]F]+Z", "F(0.5)=F[F{F}]-F&Z", "G", "X="},
       0xba83a2c168ab009bULL},
      {"contexts and probability, 20",
       heads,
       5841,
       20,
       {"B<A>C=F+FF[F]+{B}F", "F(0.5)=F[Z]+Z&[G]{Z}F", "G", "X="},
       0xee08a4ea79fd7df6ULL},
      {"F=F, 1", {"F=F"}, 5, 1, {"F=F[F]"}, 0x849a835b838da3f0ULL},
      {"F=F, 3", {"F=F"}, 5, 3, {"F=F[{F}Z]"}, 0x40d755495467c5dbULL},
      {"empty successors take by appending nothing", {"B=", "C="}, 7, 1, {"B=", "C="}, 0xe901d487f264899bULL},
      {"rules without = take by appending nothing", {"G", "H"}, 7, 2, {"G", "H"}, 0xd888e4be1340b462ULL},
  };
  for (const Case& c : cases) {
    RuleSet rules = makeRules(c.rules);
    // These fields are not rules. They get values here so that the checks below can show that
    // mutation leaves them alone.
    rules.axiom = "AX";
    rules.basicAngle = 33.0f;
    rules.initialThickness = 4.0f;
    rules.recursionDepthText = "3";
    Random random = seeded(c.seed);
    // One generator runs through all the mutations of a row; seeding it again for each would
    // repeat the same draws.
    for (int i = 0; i < c.count; ++i) mutateRules(rules, random);
    EXPECT_EQ(textsOf(rules), c.expected) << c.name;
    // Equal texts alone could hide a missing or extra draw, which would shift every later mutation
    // of the run.
    EXPECT_EQ(random.state, c.state) << c.name;
    // Holds even for the rows whose texts stay the same, since appending an empty successor counts
    // as a change made.
    EXPECT_TRUE(rules.mutated) << c.name;
    EXPECT_EQ(rules.ruleCount, static_cast<int32_t>(c.rules.size())) << c.name;
    EXPECT_EQ(rules.axiom, "AX") << c.name;
    EXPECT_EQ(rules.basicAngle, 33.0f) << c.name;
    EXPECT_EQ(rules.initialThickness, 4.0f) << c.name;
    EXPECT_EQ(rules.recursionDepthText, "3") << c.name;
  }
}

// Every outcome of one attempt on a one-rule set, by the kind the attempt drew.
struct KindOutcomes {
  // Written as code() gives it, and the same for every seed that draws this kind.
  int result;
  // Whole rule texts, head included. For a kind that changes nothing this is the input rule alone.
  std::set<std::string> texts;
};

// Checks both ways: each attempt must give a listed text, and by the end each listed text must
// have turned up. A missing variant fails just as an unexpected one does.
void checkOneRule(const char* name, const std::string& rule, const KindOutcomes (&byKind)[6]) {
  std::set<std::string> seen[6];
  // About 500 seeds fall to each kind, plenty for the two or three texts a kind can give here.
  for (int32_t seed : spreadSeeds(3000)) {
    int kind = kindFor(seed);
    RuleSet rules = makeRules({rule});
    Random random = seeded(seed);
    int result = code(mutateOnce(rules, random));
    ASSERT_EQ(result, byKind[kind].result) << name << " seed " << seed << " kind " << kind;
    ASSERT_TRUE(byKind[kind].texts.count(rules.rules[0]))
        << name << " seed " << seed << " kind " << kind << " gave " << rules.rules[0];
    seen[kind].insert(rules.rules[0]);
  }
  for (int kind = 0; kind < 6; ++kind)
    EXPECT_EQ(seen[kind], byKind[kind].texts) << name << ": kind " << kind << " did not give every outcome";
}

// The only position that can be drawn is 0, and the place is raised to at least 1, so the group
// cannot go in front of the first symbol.
TEST(Mutation, SingleSymbolSuccessorGetsTheGroupBehindIt) {
  const KindOutcomes byKind[6] = {
      {1, {"F=F[F]", "F=F{F}"}},
      {1, {"F=F[F]", "F=F{F}", "F=F\\F/"}},
      {0, {"F=F"}},  // both first symbols are F: no pair can be used
      {1, {"F=FF"}},
      {0, {"F=F"}},  // a single symbol is never flipped
      {0, {"F=F"}},
  };
  checkOneRule("F=F", "F=F", byKind);
}

// Positions 0 and 1 both end as place 1. The two symbols also show where the group's content comes
// from: kind 0 wraps the successor's first symbol, A, while kind 1 wraps the first character of
// the rule's text, F.
TEST(Mutation, TwoSymbolSuccessorGetsTheGroupBetweenThem) {
  const KindOutcomes byKind[6] = {
      {1, {"F=A[A]B", "F=A{A}B"}},
      {1, {"F=A[F]B", "F=A{F}B", "F=A\\F/B"}},
      {0, {"F=AB"}},
      {1, {"F=ABAB"}},
      {0, {"F=AB"}},
      {0, {"F=AB"}},
  };
  checkOneRule("F=AB", "F=AB", byKind);
}

// Kind 4 flips operators and kind 5 flips letters, both only from the third successor symbol on.
// In F=FF+F kind 4 can reach just the +, and kind 5 just the last F, which becomes Z.
TEST(Mutation, TheFirstTwoSuccessorSymbolsAreNeverFlipped) {
  struct Case {
    const char* name;
    std::string rule;
    int result4, result5;
    std::string after4, after5;
  };
  const Case cases[] = {
      {"operator first", "F=+F", 0, 0, "F=+F", "F=+F"},
      {"operator second", "F=F-", 0, 0, "F=F-", "F=F-"},
      {"flippable third", "F=FF+F", 1, 1, "F=FF-F", "F=FF+Z"},
      {"long head", "B<A>C(0.5)=+F-", 1, 0, "B<A>C(0.5)=+F+", "B<A>C(0.5)=+F-"},
      {"no = at all", "GF+F-F", 0, 0, "GF+F-F", "GF+F-F"},
  };
  // Counted so that the test cannot pass by skipping every seed.
  int tried4 = 0, tried5 = 0;
  for (const Case& c : cases) {
    for (int32_t seed : spreadSeeds(400)) {
      int kind = kindFor(seed);
      if (kind != 4 && kind != 5) continue;
      (kind == 4 ? tried4 : tried5)++;
      RuleSet rules = makeRules({c.rule});
      Random random = seeded(seed);
      int result = code(mutateOnce(rules, random));
      EXPECT_EQ(result, kind == 4 ? c.result4 : c.result5) << c.name << " seed " << seed;
      EXPECT_EQ(rules.rules[0], kind == 4 ? c.after4 : c.after5) << c.name << " seed " << seed;
      // Only successors of up to two symbols have a fixed draw count. The long head's successor
      // has three, so a failing kind 5 attempt is left out of this check.
      if (result == 0 && c.rule.find('=') != std::string::npos && c.rule.size() - c.rule.find('=') - 1 <= 2) {
        // 1000 tries, each drawing only the rule: no position is examined.
        EXPECT_EQ(random.state, stateAfter(seed, 1 + 1000)) << c.name << " seed " << seed;
      }
      // A rule without = has no successor to pick a position in, so its failed attempt costs the
      // same 1001 draws, however long the text is.
      if (c.rule.find('=') == std::string::npos) {
        EXPECT_EQ(random.state, stateAfter(seed, 1 + 1000)) << c.name << " seed " << seed;
      }
    }
  }
  EXPECT_GT(tried4, 0);
  EXPECT_GT(tried5, 0);
}

// With a single rule, source and target are the same one. The successor begins after the first =,
// so F=A=B appends A=B, later = included.
TEST(Mutation, AppendingARuleToItselfDoublesItsSuccessor) {
  struct Case {
    const char* name;
    std::string rule;
    std::string expected;
  };
  const Case cases[] = {
      {"F=FX", "F=FX", "F=FXFX"},
      {"successor with =", "F=A=B", "F=A=BA=B"},
      {"empty successor", "F=", "F="},
      {"no =", "G", "G"},
  };
  for (const Case& c : cases) {
    int tried = 0;
    for (int32_t seed : spreadSeeds(200)) {
      if (kindFor(seed) != 3) continue;
      ++tried;
      RuleSet rules = makeRules({c.rule});
      Random random = seeded(seed);
      // The result is 1 even where nothing is appended and the text stays as it was, which is why
      // a requested mutation can end on such an attempt.
      EXPECT_EQ(code(mutateOnce(rules, random)), 1) << c.name << " seed " << seed;
      EXPECT_EQ(rules.rules[0], c.expected) << c.name << " seed " << seed;
      EXPECT_EQ(random.state, stateAfter(seed, 3)) << c.name << ": kind, a and b are the only draws";
    }
    EXPECT_GT(tried, 0) << c.name;
  }
}

// The group of kinds 0 and 1 comes from chance tests against 0.33 and 0.5, each a new draw after
// the place was drawn. Draws just either side of each constant pin it down.
TEST(Mutation, GroupChancesUseTheirExactConstants) {
  // Index 0 counts draws just below the constant, index 1 those at or above it. Both sides must
  // occur, or a slightly different constant would go unnoticed.
  int nearThird[2] = {0, 0}, nearHalf[2] = {0, 0};
  // The windows are only 0.004 wide. About 66,700 of these seeds draw kind 1, and some 267 of them
  // land near 0.33.
  for (int32_t seed : spreadSeeds(400000)) {
    int kind = kindFor(seed);
    if (kind != 0 && kind != 1) continue;
    // A second generator from the same seed foretells the draws, leaving the one under test at its
    // start.
    Random predict = seeded(seed);
    for (int i = 0; i < 4; ++i) predict.draw();  // kind, j, k, place
    double first = predict.uniform();
    // Taken even when the attempt would not need it, which is harmless because only the predicting
    // generator moves.
    double second = predict.uniform();
    bool closeToThird = kind == 1 && std::abs(first - 0.33) < 0.002;
    // Kind 0 tests its first chance draw against 0.5. Kind 1 gets to that test only after its
    // first draw was 0.33 or more, and then uses the second.
    bool closeToHalf = std::abs((kind == 1 ? second : first) - 0.5) < 0.002 && (kind == 0 || first >= 0.33);
    if (!closeToThird && !closeToHalf) continue;
    std::string group;
    // The comparison is strict: a draw of exactly 0.33 goes on to the choice between brackets and
    // braces.
    if (kind == 1 && first < 0.33) {
      group = "\\F/";
    } else {
      group = (kind == 1 ? second : first) < 0.5 ? "[F]" : "{F}";
    }
    RuleSet rules = makeRules({"F=F"});
    Random random = seeded(seed);
    ASSERT_EQ(code(mutateOnce(rules, random)), 1) << "seed " << seed;
    EXPECT_EQ(rules.rules[0], "F=F" + group) << "seed " << seed << " kind " << kind << " draws " << first << " "
                                              << second;
    if (closeToThird) ++nearThird[first < 0.33 ? 0 : 1];
    if (closeToHalf) ++nearHalf[(kind == 1 ? second : first) < 0.5 ? 0 : 1];
  }
  EXPECT_GT(nearThird[0], 0);
  EXPECT_GT(nearThird[1], 0);
  EXPECT_GT(nearHalf[0], 0);
  EXPECT_GT(nearHalf[1], 0);
}

// A successor of 400 symbols: the group fits only where at most 390 symbols follow it, that is
// at places 10 to 399.
TEST(Mutation, InsertionNeedsAtMost390SymbolsBehindThePlace) {
  // The six characters of the head must not count towards the limit, and its first letter, B,
  // differs from the successor's F so that the group's source can be told apart.
  const std::string head = "B<A>C=";
  const std::string successor = "F" + std::string(399, 'G');
  std::set<int> places;
  for (int32_t seed : spreadSeeds(200000)) {
    // Four positions for each of two kinds make eight cases; the rest of the seeds are then not
    // needed.
    if (places.size() == 8) break;
    int kind = kindFor(seed);
    if (kind != 0 && kind != 1) continue;
    Random predict = seeded(seed);
    for (int i = 0; i < 3; ++i) predict.draw();  // kind, j, k
    int pos = randomIndex(predict, 400);
    bool interesting = pos == 0 || pos == 9 || pos == 10 || pos == 399;
    // Position and kind share one key, as in 399 * 10 + 1 = 3991. Kinds stay below 10, so keys
    // cannot collide.
    if (!interesting || places.count(pos * 10 + kind)) continue;
    places.insert(pos * 10 + kind);

    RuleSet rules = makeRules({head + successor});
    Random random = seeded(seed);
    int result = code(mutateOnce(rules, random));
    // A drawn 0 becomes place 1, as in the short successors above.
    int place = pos < 1 ? 1 : pos;
    // Place 9 leaves 391 symbols behind it and is refused; place 10 leaves 390 and is accepted.
    if (400 - place > 390) {
      EXPECT_EQ(result, 0) << "place " << place;
      EXPECT_EQ(rules.rules[0], head + successor) << "place " << place;
      EXPECT_EQ(random.state, stateAfter(seed, 4)) << "no group is drawn when it cannot go in";
    } else {
      EXPECT_EQ(result, 1) << "place " << place;
      const std::string& text = rules.rules[0];
      // Each form of the group is three characters long, so 400 symbols become 403.
      ASSERT_EQ(text.size(), head.size() + 403) << "place " << place;
      EXPECT_EQ(text.substr(0, head.size() + place), head + successor.substr(0, place)) << "place " << place;
      EXPECT_EQ(text.substr(head.size() + place + 3), successor.substr(place)) << "place " << place;
      // The symbol between the group's delimiters, which is at the same offset for all three
      // forms.
      char middle = text[head.size() + place + 1];
      EXPECT_EQ(middle, kind == 0 ? 'F' : 'B') << "place " << place;
    }
  }
  EXPECT_EQ(places.size(), 8u) << "places 0, 9, 10 and 399 for both kinds";
}

// Kind 2 looks at the first successor symbols of two drawn rules and cannot use a pair if they are
// equal, if a successor is empty, or where brackets, braces or parentheses come first, as in the
// second case.
TEST(Mutation, PairsThatCanNeverBeUsedFailAfterTheHundredAndFirstDraw) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
  };
  const Case cases[] = {
      {"same first symbol", {"F=A", "G=A+"}},
      {"brackets and parentheses", {"F=(A", "G=[B", "H={C", "I=)D", "J=]E", "K=}F"}},
      {"empty successors", {"F=", "G"}},
  };
  for (const Case& c : cases) {
    int tried = 0;
    for (int32_t seed : spreadSeeds(300)) {
      if (kindFor(seed) != 2) continue;
      ++tried;
      RuleSet rules = makeRules(c.rules);
      Random random = seeded(seed);
      EXPECT_EQ(code(mutateOnce(rules, random)), 0) << c.name << " seed " << seed;
      EXPECT_EQ(textsOf(rules), c.rules) << c.name << " seed " << seed;
      // One draw for the kind and two for each of 101 pairs, 203 in all.
      EXPECT_EQ(random.state, stateAfter(seed, 1 + 2 * 101)) << c.name << " seed " << seed;
    }
    EXPECT_GT(tried, 0) << c.name;
  }
}

// Kind 3 still reports a change, because appending nothing counts as done. The other five must
// report none, with a text such as H<X treated like one with an empty successor.
TEST(Mutation, SuccessorsThatAreEmptyOrMissingNeverChange) {
  const std::vector<std::string> texts = {"B=", "G", "C=", "H<X"};
  for (int32_t seed : spreadSeeds(400)) {
    RuleSet rules = makeRules(texts);
    Random random = seeded(seed);
    int kind = kindFor(seed);
    EXPECT_EQ(code(mutateOnce(rules, random)), kind == 3 ? 1 : 0) << "seed " << seed << " kind " << kind;
    EXPECT_EQ(textsOf(rules), texts) << "seed " << seed;
  }
}

// With one rule of empty successor only kind 3 takes. These seeds were found by searching the
// whole seed range for runs of attempts without kind 3; the expected states and draw counts come
// from tests/e2e/mutation_oracle.py.
TEST(Mutation, ARequestedMutationMakesAtMost101Attempts) {
  struct Case {
    const char* name;
    int32_t seed;
    bool takes;
    uint64_t state;
    // Large because failed attempts are dear: one of kind 4 or 5 alone takes 1001 draws here, and
    // one of kind 2 takes 203.
    int draws;
  };
  // An attempt misses kind 3 with chance 5/6, so a hundred misses in a row have a chance of about
  // 1.2e-8. Ordinary seeds would never get near the limit.
  const Case cases[] = {
      {"takes at the 101st attempt", 347556109, true, 0x5b207d27f54a7a0fULL, 44802},
      {"takes at the 101st attempt, another seed", 980460304, true, 0x760d1e1218c826ceULL, 42214},
      {"fails 101 times", 1050794443, false, 0xecf458a17daccf90ULL, 41807},
      {"fails 101 times, another seed", 103945738, false, 0x7d83fe5f379f4160ULL, 40206},
  };
  for (const Case& c : cases) {
    RuleSet rules = makeRules({"B="});
    Random random = seeded(c.seed);
    mutateRules(rules, random);
    EXPECT_EQ(rules.mutated, c.takes) << c.name;
    // The text is B= whether the mutation took or not, so only the flag and the generator tell the
    // two outcomes apart.
    EXPECT_EQ(textsOf(rules), std::vector<std::string>{"B="}) << c.name;
    EXPECT_EQ(random.state, c.state) << c.name;
    EXPECT_EQ(random.state, stateAfter(c.seed, c.draws)) << c.name;
  }
}

TEST(Mutation, NoRulesMeansNoAttemptAndNoDraw) {
  RuleSet rules;
  Random random = seeded(925);
  EXPECT_EQ(code(mutateOnce(rules, random)), -1);
  // The seed is itself the starting state, so a state of 925 shows that not even the kind was
  // drawn.
  EXPECT_EQ(random.state, 925u);
  for (int i = 0; i < 3; ++i) mutateRules(rules, random);
  EXPECT_FALSE(rules.mutated);
  EXPECT_EQ(random.state, 925u);
}

// A requested mutation is a run of attempts that ends at the first one that did something.
TEST(Mutation, ARequestedMutationRepeatsFailedAttempts) {
  for (int32_t seed : spreadSeeds(300)) {
    // Single-symbol successors give kinds 4 and 5 nothing to flip, so about a third of the first
    // attempts fail and the repetition is really exercised.
    RuleSet byRequest = makeRules({"F=F", "G=G"});
    Random requestRandom = seeded(seed);
    mutateRules(byRequest, requestRandom);

    RuleSet byHand = makeRules({"F=F", "G=G"});
    Random handRandom = seeded(seed);
    int attempts = 0, result = 0;
    // The same rule written out by hand: go on while attempts leave the rules unchanged, but make
    // no more than 101.
    while (attempts < 101 && result == 0) {
      result = code(mutateOnce(byHand, handRandom));
      ++attempts;
    }
    EXPECT_EQ(textsOf(byRequest), textsOf(byHand)) << "seed " << seed;
    EXPECT_EQ(requestRandom.state, handRandom.state) << "seed " << seed;
    // The flag must follow the last attempt's outcome, not the fact that a mutation was asked for.
    EXPECT_EQ(byRequest.mutated, result == 1) << "seed " << seed;
  }
}

// ---- long rules: the generator's jump over draws whose values do not matter, and the bound on
// how long appending can make a rule

TEST(RandomSkip, LeavesTheStateThatTheDrawsWould) {
  // Zero steps must leave the state alone, and the mix of small, round and irregular counts is
  // tried from a zero, a positive and a negative seed.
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
  // The loop has no bound of its own, so kind must be from 0 to 5. Small seeds give small first
  // draws, so the higher kinds take a longer search.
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
  // Writing into the rules array does not set the count, and a count of zero would be refused for
  // having no rules, not for length.
  rules.ruleCount = 1;
  Random random;
  random.seed(seedForKind(3));
  // The doubled rule would have 1,200,002 characters, against a bound of 1,048,576. The outcome is
  // a refusal, distinct from an attempt that found nothing to change.
  EXPECT_EQ(code(mutateOnce(rules, random)), -1);  // doubling would pass the bound: refused
  EXPECT_EQ(rules.rules[0], big);
}

TEST(MutationLimits, ManyMutationsOfADoublingRuleStayBounded) {
  RuleSet rules;
  rules.rules[0] = "F=FF";
  rules.rules[1] = "G=+F-G";
  rules.ruleCount = 2;
  Random random;
  random.seed(4242);
  // About one attempt in six appends, and appending can double a rule, so 600 requests would grow
  // far past a megabyte without the bound.
  for (int i = 0; i < 600; ++i) mutateRules(rules, random);
  EXPECT_TRUE(rules.mutated);
  size_t longest = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_LE(rules.rules[i].size(), size_t{1} << 20) << i;
    longest = std::max(longest, rules.rules[i].size());
    // The head must survive all the edits, since they work on the successor only.
    EXPECT_EQ(rules.rules[i][0], i == 0 ? 'F' : 'G');
  }
  EXPECT_GT(longest, size_t{1} << 19);  // the run did reach the bound's neighbourhood
}

}  // namespace
