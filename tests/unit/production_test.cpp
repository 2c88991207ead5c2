// The production engine: matching by predecessor, contexts across parameter lists, chance, the
// string limit, progress marks and level messages, seen through memory consoles.
#include <gtest/gtest.h>

#include "support.h"
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lsystem/production.h"

namespace tovra {
namespace {

// A console whose screen and log are memory streams.
using tovra::testing::MemoryConsole;
using tovra::testing::ScriptedStop;

// Runs the rewriting engine on small axioms and rule lists and compares what comes back: the
// result code, the string, the screen and log text, and the generator's state. produce() builds a
// fresh rule set, generator, console and production for each call, runs once and copies everything
// worth checking into an Outcome, which outlives those locals. Where chance decides, the expected
// string is built beside the run from ReferenceGenerator, which must draw in the same order as the
// engine. Tests that need a stop check, a closed screen or two runs on one Production call
// runProduction themselves.
struct Outcome {
  ProductionResult code = ProductionResult::kDone;
  // Tells an empty result from none at all: the rule "A=" leaves "" with this true, while a run
  // that is out of space or meets a badly formed rule leaves it false.
  bool haveString = false;
  std::string string;
  std::string error;
  std::string screen;
  std::string log;
  // State after the run. Comparing it shows how many numbers were drawn, even where an extra draw
  // would not have changed the string.
  uint64_t randomState = 0;
  int32_t failedLevel = 0;
  // Length the failed level would have had, which may be more than the space can hold.
  uint64_t neededLength = 0;
};

// The order of ruleTexts is the order in which rules are tried, so it matters as soon as two rules
// share a predecessor.
Outcome produce(const std::string& axiom, const std::vector<std::string>& ruleTexts, int32_t levels,
                int64_t spaceSize = 2097152, int32_t seed = 0, bool echo = false) {
  RuleSet rules;
  rules.axiom = axiom;
  for (size_t i = 0; i < ruleTexts.size(); ++i) rules.rules[i] = ruleTexts[i];
  rules.ruleCount = static_cast<int32_t>(ruleTexts.size());
  Random random;
  random.seed(seed);
  ProductionOptions options;
  options.spaceSize = spaceSize;
  options.echo = echo;
  MemoryConsole memory;
  Production production;
  Outcome out;
  out.code = runProduction(production, memory.console, rules, random, options, levels);
  // Must be tested before the string is read: after a failed run the pointer is null, and assign()
  // may not be given a null pointer.
  out.haveString = production.string != nullptr;
  if (out.haveString) {
    out.string.assign(production.string, production.length);
    // The terminating zero is not part of length. It is also why an axiom of 5 symbols needs a
    // space of 6.
    EXPECT_EQ(production.string[production.length], '\0');
  }
  out.error = productionMessage(out.code);
  out.screen = memory.screen();
  out.log = memory.log();
  out.randomState = random.state;
  out.failedLevel = production.failedLevel;
  out.neededLength = production.neededLength;
  return out;
}

// The generator written out again from its definition, so the expected outcome of chance does
// not come from the code under test.
struct ReferenceGenerator {
  // Wraps modulo 2 to the 64th, which is well defined for unsigned arithmetic and part of the
  // generator's definition.
  uint64_t state;
  double next() {
    state = state * 0x5DEECE66DULL + 11;
    // Takes 31 bits of the state and divides by 2 to the 31st, so the result is at least 0 and
    // below 1. Probability 1 therefore always passes and a negative one never does. From state 0
    // the next state is 11, whose bits above the lowest 16 are zero, so the first draw is exactly
    // 0.0.
    return static_cast<double>((state >> 16) & 0x7FFFFFFF) / 2147483648.0;
  }
};

// Gives the lines for levels 0 to last inclusive. The single "\n" that ends a completed run is
// left out, so callers add it for a run that finishes and omit it for one that fails.
std::string levelMessages(int last) {
  std::string text;
  for (int level = 0; level <= last; ++level) text += "\nRecursion level " + std::to_string(level) + "\n";
  return text;
}

struct RewriteCase {
  const char* name;
  std::string axiom;
  std::vector<std::string> rules;
  int32_t levels;
  std::string want;
};

// In a rule the predecessor comes first, then the neighbour wanted on its left after <, then the
// one on its right after >. "A<B>C=X" thus rewrites an A that stands between B and C: in BACBADCAC
// only the first A qualifies, the second being followed by D and the third preceded by C.
TEST(Production, RewritesByTheFirstRuleThatApplies) {
  // The successor starts after the first "=", even where that sign is also the context: "A<==X"
  // turns the A of "=A(" into "=X", which with the copied "=" and the Y for "(" gives "==XY".
  // Contexts come from the level being read: in AAA with "A<A=B" the last A still sees an A on its
  // left and gives ABB, where reading the output would give ABA.
  const std::vector<RewriteCase> cases = {
      {"plain rule, three levels", "F", {"F=F+F"}, 3, "F+F+F+F+F+F+F+F"},
      {"no levels keeps the axiom", "F[+F]", {"F=FF"}, 0, "F[+F]"},
      {"negative levels keep the axiom", "F", {"F=FF"}, -4, "F"},
      {"symbols without a rule are copied", "+[F]-", {"F=G"}, 1, "+[G]-"},
      {"first applicable rule wins", "FF", {"F=G", "F=H"}, 1, "GG"},
      {"a rule that does not apply hands on", "BA", {"A<C=Y", "A<B=X", "A=Z"}, 1, "BX"},
      {"left context", "BA", {"A<B=X"}, 1, "BX"},
      {"right context", "AB", {"A>B=X"}, 1, "XB"},
      {"both contexts", "BACBADCAC", {"A<B>C=X"}, 1, "BXCBADCAC"},
      {"contexts read the source, not the output", "AAA", {"A<A=B"}, 1, "ABB"},
      {"first symbol of a level has no left neighbour", "A", {"A<A=C", "A=AB"}, 2, "ABB"},
      {"last symbol has no right neighbour", "AA", {"A>A=X"}, 1, "XA"},
      {"right neighbour skips a parameter list", "A(1)B", {"A>B=X"}, 1, "X(1)B"},
      {"left neighbour skips a parameter list", "A(1)B", {"B<A=X"}, 1, "A(1)X"},
      {"left neighbour behind a nested list stops at the nearest (", "B(C(1)D)A", {"A<B=Y", "A<C=X"}, 1,
       "B(C(1)D)X"},
      {"right neighbour after a nested list is behind the first )", "A(B(1)C)D", {"A>D=Y", "A>C=X"}, 1,
       "X(B(1)C)D"},
      {"list opening the string leaves no left neighbour", "(1)A", {"A<(=X", "A<)=Y", "A<1=Z"}, 1, "(1)A"},
      {") with no ( before it leaves no left neighbour", "B)A", {"A<B=X", "A<)=Y"}, 1, "B)A"},
      {"the neighbour found behind a list is the same for every rule", "B)(1)A", {"A<Q=Y", "A<)=X"}, 1,
       "B)(1)X"},
      {"an unclosed list leaves no right neighbour", "A(1B", {"A>B=X", "A>(=Y", "A>1=Z"}, 1, "A(1B"},
      {"a list closing the string leaves no right neighbour", "A(1)", {"A>)=X", "A>(=Y"}, 1, "A(1)"},
      {"only one list is skipped", "A(1)(2)B", {"A>B=X", "A>(=Y"}, 1, "Y(1)(2)B"},
      {"a symbol that is not ( is the right neighbour even if it is )", "A)B", {"A>)=X"}, 1, "X)B"},
      {"= and ( are taken as contexts", "=A(", {"A<==X", "(<A=Y"}, 1, "==XY"},
      {"successor may hold =", "F", {"F=A=B"}, 1, "A=B"},
      {"rules without = are skipped", "AB", {"A", "A<B>", "B>", "A=X"}, 1, "XB"},
      {"context at the text's end never matches", "BAB", {"A<", "A>"}, 1, "BAB"},
      {"deleting rule empties the string", "A", {"A="}, 3, ""},
      {"deleting rule keeps what has no rule", "ABA", {"A="}, 1, "B"},
      {"probability 1 always applies", "FF", {"F(1)=FF"}, 2, "FFFFFFFF"},
      {"probability below 0 never applies", "FF", {"F(-0.5)=X"}, 3, "FF"},
      {"text between ) and = is not looked at", "F", {"F(1)junk=X"}, 1, "X"},
      {"a ) as long as the successor is well formed", "F", {"F(1=)F", "F=Q"}, 1, ")F"},
      {"a badly formed rule is not reported before it is tried", "G", {"F(1=X"}, 3, "G"},
      {"a badly formed rule whose test fails is not reported", "F", {"F(-1=X"}, 2, "F"},
      {"bytes above 127 are symbols like any other", "\xe9\xe9", {"\xe9>\xe9=\xfc"}, 1, "\xfc\xe9"},
  };
  for (const RewriteCase& c : cases) {
    // The seed matters only to the cases with a probability, and those use values that every draw
    // decides the same way.
    Outcome out = produce(c.axiom, c.rules, c.levels, 2097152, 7);
    EXPECT_EQ(out.code, ProductionResult::kDone) << c.name << ": " << out.error;
    EXPECT_TRUE(out.haveString) << c.name;
    EXPECT_EQ(out.string, c.want) << c.name;
    EXPECT_EQ(out.log, "") << c.name;  // progress goes to the screen alone
  }
}

// A malformed probability is reported only once the rule's predecessor and contexts match and its
// number passes the draw. Until then the rule counts as one that does not apply, as the cases with
// "F(1=X" and "F(-1=X" in the table of rewrites show.
TEST(Production, BadlyFormedStochasticRuleFailsWhenItPassesItsTest) {
  struct Case {
    const char* name;
    std::string axiom;
    std::vector<std::string> rules;
    int32_t levels;
  };
  // The ")" case marks a boundary: "F(1=X)" fails here, while "F(1=)F", with the ")" directly
  // after the "=", is accepted in the table of rewrites.
  const std::vector<Case> cases = {
      {"no ) after (", "GF", {"F(1=X"}, 1},
      {") inside the successor", "F", {"F(1=X)"}, 1},
      {"met only at the second level", "G", {"G=F", "F(1=FF"}, 2},
      {"behind an earlier rule that does not apply", "F", {"F<Q=Z", "F(2=X"}, 1},
  };
  for (const Case& c : cases) {
    Outcome out = produce(c.axiom, c.rules, c.levels, 2097152, 0);
    EXPECT_EQ(out.code, ProductionResult::kBadlyFormed) << c.name;
    EXPECT_EQ(out.error, "Badly formed stochastic rule") << c.name;
    EXPECT_FALSE(out.haveString) << c.name;
    // Nothing is printed for the failure itself: the run reports it.
    EXPECT_EQ(out.screen, levelMessages(c.levels)) << c.name;
  }
}

TEST(Production, SeveralStochasticRulesDrawOnceEachWhenTried) {
  const int32_t seed = 4711;
  const std::string axiom(40, 'A');
  // With two levels, each A left over from the first gets a second chance, while X and Y have no
  // rule and are copied without a draw.
  Outcome out = produce(axiom, {"A(0.5)=X", "A(0.5)=Y"}, 2, 2097152, seed);
  ASSERT_EQ(out.code, ProductionResult::kDone);

  ReferenceGenerator reference{static_cast<uint32_t>(seed)};
  std::string level = axiom;
  for (int n = 0; n < 2; ++n) {
    std::string next;
    for (char symbol : level) {
      if (symbol != 'A') {
        next += symbol;
      } else if (0.5 >= reference.next()) {
        next += 'X';
      } else if (0.5 >= reference.next()) {
        next += 'Y';
      } else {
        next += 'A';
      }
    }
    level = next;
  }
  // The seed gives all three outcomes, so the case shows the draws are not shared.
  for (char outcome : {'X', 'Y', 'A'}) ASSERT_NE(level.find(outcome), std::string::npos) << outcome;
  EXPECT_EQ(out.string, level);
  // Equal strings alone could hide a surplus draw after the last A; equal states cannot.
  EXPECT_EQ(out.randomState, reference.state);
}

TEST(Production, DrawsOnlyForRulesWhosePredecessorAndContextsMatch) {
  const int32_t seed = 99;
  const std::string axiom = "BACABAACAABCAGAB(2)ACA(3)ACBAC";
  // A rule without "=" draws nothing even though it has a probability.
  Outcome out = produce(axiom, {"A<B(0.3)=X", "A(0.4)", "A(0.6)=Y", "A>C(0.9)=Z", "G(0.5)=W"}, 1, 2097152, seed);
  ASSERT_EQ(out.code, ProductionResult::kDone);

  // The expected values go through float because the comparison is sensitive to it: 0.3f widened
  // to double is about 0.30000001, not 0.3. One half is exact in both types, so the G rule needs
  // no such step.
  const double p03 = static_cast<double>(0.3f);
  const double p06 = static_cast<double>(0.6f);
  const double p09 = static_cast<double>(0.9f);
  ReferenceGenerator reference{static_cast<uint32_t>(seed)};
  // Left neighbour by index, or -1 if there is none. For the A at index 19 the symbol before it is
  // ")" at 18; the search backwards from 17 finds "(" at 16, and the neighbour is the B at 15. The
  // axiom must not start with ")", since i - 2 would wrap below zero.
  auto leftOf = [&](size_t i) -> int {
    if (i == 0) return -1;
    if (axiom[i - 1] != ')') return axiom[i - 1];
    size_t open = axiom.rfind('(', i - 2);
    return open == std::string::npos || open == 0 ? -1 : axiom[open - 1];
  };
  // Mirror of leftOf. For the A at index 21 the next symbol is "(" at 22, its ")" is at 24, and
  // the neighbour is the A at 25.
  auto rightOf = [&](size_t i) -> int {
    if (i + 1 >= axiom.size()) return -1;
    if (axiom[i + 1] != '(') return axiom[i + 1];
    size_t close = axiom.find(')', i + 2);
    return close == std::string::npos || close + 1 >= axiom.size() ? -1 : axiom[close + 1];
  };
  std::string want;
  for (size_t i = 0; i < axiom.size(); ++i) {
    const char symbol = axiom[i];
    // Only the last rule has G as its predecessor, so a G costs exactly one draw wherever it
    // stands.
    if (symbol == 'G') {
      want += 0.5 >= reference.next() ? "W" : "G";
      continue;
    }
    if (symbol != 'A') {
      want += symbol;
      continue;
    }
    // The context is tested before the draw, and && keeps next() from running when it fails.
    // Swapping the two sides would use up a number for each A without a B on its left and shift
    // every later outcome. The first A, between B and C, may cost three draws: against 0.3, 0.6
    // and 0.9.
    if (leftOf(i) == 'B' && p03 >= reference.next()) {
      want += 'X';
    } else if (p06 >= reference.next()) {
      want += 'Y';
    } else if (rightOf(i) == 'C' && p09 >= reference.next()) {
      want += 'Z';
    } else {
      want += 'A';
    }
  }
  EXPECT_EQ(out.string, want);
  EXPECT_EQ(out.randomState, reference.state);
}

// A rewritten level may hold at most the space less ten, 1024 - 10 = 1014 symbols. The axiom is
// held to a looser rule, its length plus one, which is why ABCDE fits in a space of 6 when no
// level is rewritten.
TEST(Production, StringLimitIsTheSpaceLessTen) {
  struct Case {
    const char* name;
    std::string axiom;
    std::vector<std::string> rules;
    int32_t levels;
    int64_t space;
    bool fits;
    size_t length;  // when it fits
  };
  // One or two more symbols bring this to 1014, which just fits, or 1015, which does not.
  const std::string b1013(1013, 'B');
  // In the case with "C=A" and "B=" every level has 701 symbols. Three levels make 2103 in all, so
  // it passes only if the limit is applied to each level by itself.
  const std::vector<Case> cases = {
      {"1 KB holds 1014 symbols", "A", {"A=B" + b1013}, 1, 1024, true, 1014},
      {"1 KB cannot hold 1015", "A", {"A=BB" + b1013}, 1, 1024, false, 0},
      {"copied symbols count", "AC", {"A=" + b1013}, 1, 1024, true, 1014},
      {"one copied symbol too many", "ACC", {"A=" + b1013}, 1, 1024, false, 0},
      {"the limit holds for each level", "A", {"A=C" + std::string(700, 'B'), "C=A" + std::string(700, 'B'), "B="},
       3, 1024, true, 701},
      {"the level that outgrows the space fails", "A", {"A=AA"}, 20, 1024, false, 0},
      {"a space of the axiom plus one holds the axiom", "ABCDE", {"A=X"}, 0, 6, true, 5},
  };
  for (const Case& c : cases) {
    Outcome out = produce(c.axiom, c.rules, c.levels, c.space);
    if (c.fits) {
      EXPECT_EQ(out.code, ProductionResult::kDone) << c.name << ": " << out.error;
      EXPECT_EQ(out.string.size(), c.length) << c.name;
    } else {
      EXPECT_EQ(out.code, ProductionResult::kOutOfSpace) << c.name;
      EXPECT_EQ(out.error, "Ran out of string space") << c.name;
      EXPECT_FALSE(out.haveString) << c.name;
    }
  }
  // A=AA doubles: level 9 holds 512 symbols, level 10 would need 1024.
  Outcome doubling = produce("A", {"A=AA"}, 20, 1024);
  EXPECT_NE(doubling.screen.find("\nRecursion level 10\n"), std::string::npos);
  EXPECT_EQ(doubling.screen.find("\nRecursion level 11\n"), std::string::npos);
  // The level that failed is measured for the report, without progress marks of its own.
  EXPECT_EQ(doubling.failedLevel, 10);
  // The full length of the level, not the 1014 at which writing had to stop.
  EXPECT_EQ(doubling.neededLength, 1024u);
  const std::string nineLevels = produce("A", {"A=AA"}, 9, 1024).screen;  // ends with the run's last "\n"
  // The closing "\n" is cut off because a failed run does not print it. Levels 1 to 9 read 1 + 2 +
  // ... + 256 = 511 symbols, so the next marks are due at 600 to 1000. The limit is met at the
  // 508th symbol of level 10, the 1019th overall, which leaves exactly five marks.
  EXPECT_EQ(doubling.screen, nineLevels.substr(0, nineLevels.size() - 1) + "\nRecursion level 10\n*****");
}

TEST(Production, AFailedLevelIsMeasuredWithTheDrawsItWouldHaveMade) {
  // Every A grows by two with chance one half: the measured length follows the same draws.
  const std::string axiom(600, 'A');
  // A space of 700 allows 690 symbols, so the 600 of the axiom fit but the level stops partway
  // once enough of them have grown.
  Outcome out = produce(axiom, {"A(0.5)=AAA"}, 1, 700, 7);
  ASSERT_EQ(out.code, ProductionResult::kOutOfSpace);
  ReferenceGenerator reference{7};
  uint64_t want = 0;
  // One draw for each of the 600 symbols, counted from the seed. The measured length has to agree
  // with this whole sequence, including the symbols that come after the point where the room ran
  // out.
  for (size_t i = 0; i < axiom.size(); ++i) want += reference.next() <= 0.5 ? 3 : 1;
  EXPECT_EQ(out.failedLevel, 1);
  EXPECT_EQ(out.neededLength, want);
}

// The axiom is checked against the space even when no level is asked for: five symbols and the
// zero byte need 6, so a space of 5 fails with levels at 0.
TEST(Production, SpaceTooSmallForTheAxiomFailsAfterLevelZero) {
  struct Case {
    const char* name;
    int64_t space;
    int32_t levels;
  };
  const std::vector<Case> cases = {
      {"no space", 0, 2},
      {"negative space", -1024, 2},
      {"the axiom without its zero byte", 5, 0},
      {"one byte", 1, 1},
  };
  for (const Case& c : cases) {
    Outcome out = produce("ABCDE", {"A=B"}, c.levels, c.space);
    EXPECT_EQ(out.code, ProductionResult::kOutOfSpace) << c.name;
    EXPECT_EQ(out.error, "Ran out of string space") << c.name;
    EXPECT_FALSE(out.haveString) << c.name;
    // Level 0 is announced before the space is checked, and neither a level 1 line nor the closing
    // "\n" follows.
    EXPECT_EQ(out.screen, "\nRecursion level 0\n") << c.name;
  }
}

TEST(Production, ProgressMarksCountSymbolsReadOverAllLevels) {
  struct Case {
    const char* name;
    std::string axiom;
    std::vector<std::string> rules;
    int32_t levels;
    std::string screen;
  };
  // Marks count symbols read, not written: "F=F+F" over three levels reads 1 + 3 + 7 = 11 symbols,
  // although the last level writes 15. With 99 symbols a level, the 100th is the first of level 2
  // and the 200th is the second of level 3.
  const std::vector<Case> cases = {
      {"no mark before the 100th symbol", "F", {"F=F+F"}, 3, levelMessages(3) + "\n"},
      // Levels 1 to 7 read 127 symbols: the 100th is in level 7, the 200th in level 8.
      {"marks after the 100th and 200th symbol", "F", {"F=FF"}, 8,
       levelMessages(7) + "*\nRecursion level 8\n*\n"},
      // 99 symbols a level: a counter per level would never reach 100.
      {"the count runs on across levels", std::string(99, 'F'), {"F=F"}, 3,
       levelMessages(2) + "*\nRecursion level 3\n*\n"},
      {"a level of exactly 100 symbols", std::string(100, 'G'), {}, 2,
       levelMessages(1) + "*\nRecursion level 2\n*\n"},
  };
  for (const Case& c : cases) {
    Outcome out = produce(c.axiom, c.rules, c.levels);
    EXPECT_EQ(out.code, ProductionResult::kDone) << c.name;
    EXPECT_EQ(out.screen, c.screen) << c.name;
    EXPECT_EQ(out.log, "") << c.name;
  }
}

// After a level that no rule changed and that drew no number, the later levels are not
// rewritten; their lines and marks are those rewriting would show, whatever the depth.
TEST(Production, LevelsAfterAnUnchangedOneShowTheirLinesWithoutRewriting) {
  // Builds the screen by plain counting, with one mark for every 100 symbols and the remainder
  // carried into the next level. For 250 symbols, level 1 shows two marks and keeps 50, so level 2
  // shows three. It assumes that each level is as long as the first.
  auto expected = [](size_t length, int32_t levels, int start) {
    std::string text = "\nRecursion level 0\n";
    int progress = start;
    for (int32_t level = 1; level <= levels; ++level) {
      text += "\nRecursion level " + std::to_string(level) + "\n";
      for (size_t i = 0; i < length; ++i) {
        if (++progress == 100) {
          text += '*';
          progress = 0;
        }
      }
    }
    return text + "\n";
  };
  struct Case {
    const char* name;
    std::string axiom;
    std::vector<std::string> rules;
    int32_t levels;
  };
  // In the last case level 1 turns A into G and level 2 changes nothing, so levels 3 to 5 only
  // show their lines. The rule for F is never met. All its strings have length 1, which lets the
  // axiom's size stand for every level.
  const std::vector<Case> cases = {
      {"no rule for any symbol", std::string(250, 'G'), {"X=Y"}, 9},
      {"a short string", "GG", {}, 300},
      {"unchanged from the second level", "A", {"A=G", "F=FF"}, 5},
  };
  for (const Case& c : cases) {
    Outcome out = produce(c.axiom, c.rules, c.levels);
    EXPECT_EQ(out.code, ProductionResult::kDone) << c.name;
    EXPECT_EQ(out.screen, expected(c.axiom.size(), c.levels, 0))
        << c.name;
  }
  // A stochastic rule that draws and does not apply still changes the generator: every level
  // is rewritten, each drawing once per symbol.
  Outcome drawn = produce(std::string(5, 'A'), {"A(0.0)=X"}, 4, 2097152, 99);
  // The seed must not be 0 here: the first draw would then be exactly 0.0, which a probability of
  // 0.0 passes.
  ReferenceGenerator reference{99u};
  // Four levels of five symbols make 20 draws. Skipping the levels after the first would leave the
  // state 15 draws short.
  for (int i = 0; i < 20; ++i) reference.next();
  EXPECT_EQ(drawn.string, std::string(5, 'A'));
  EXPECT_EQ(drawn.randomState, reference.state);
  // The deepest depth ends, at once when the screen is closed.
  RuleSet rules;
  // Level 1 turns F into G and level 2 finds nothing to change. The remaining levels, over two
  // billion, must then cost no time, since with the screen closed there are no lines or marks to
  // print.
  rules.axiom = "F";
  rules.rules[0] = "F=G";
  rules.ruleCount = 1;
  Random random;
  MemoryConsole memory;
  memory.console.screenClosed = true;
  Production production;
  EXPECT_EQ(runProduction(production, memory.console, rules, random, ProductionOptions{}, 2147483647),
            ProductionResult::kDone);
  // The level reported is the depth asked for, here the largest int32_t, not the level at which
  // the string stopped changing.
  EXPECT_EQ(production.level, 2147483647);
  EXPECT_EQ(std::string(production.string, production.length), "G");
}

TEST(Production, EchoPrintsTheAxiomAndEachLevel) {
  Outcome out = produce("F", {"F=F+G", "G="}, 2, 2097152, 0, true);
  EXPECT_EQ(out.string, "F+G+");
  // An echoed string has no line end of its own; the "\n" that opens the next level's line, or the
  // one that closes the run, ends it. In level 2 the G is deleted, so F+G becomes F+G and a copied
  // "+".
  EXPECT_EQ(out.screen, "\nRecursion level 0\nF\nRecursion level 1\nF+G\nRecursion level 2\nF+G+\n");
}

// A level cut short is thrown away as a whole: Escape during level 1 leaves the axiom F, not part
// of FF. The run also ends without its closing "\n", whereas the case that never presses Escape
// has it.
TEST(Production, EscapeKeepsTheLastCompleteLevel) {
  RuleSet rules = tovra::testing::makeRules({"F=FF"});
  rules.axiom = "F";
  struct Case {
    int pressAt;  // the look at which Escape is pressed
    ProductionResult result;
    std::string string;
    std::string screen;
  };
  const Case cases[] = {
      {1, ProductionResult::kEscaped, "F", "\nRecursion level 0\n\nRecursion level 1\n"},
      {0, ProductionResult::kDone, "FFFF",
       "\nRecursion level 0\n\nRecursion level 1\n\nRecursion level 2\n\n"},
  };
  for (const Case& c : cases) {
    ScriptedStop keys{c.pressAt};
    Random random;
    MemoryConsole memory;
    Production production;
    EXPECT_EQ(runProduction(production, memory.console, rules, random, ProductionOptions{}, 2, keys.check()),
              c.result)
        << c.pressAt;
    // ASSERT rather than EXPECT, since the next line reads through the pointer. An escaped run,
    // unlike a failed one, must still hold a string.
    ASSERT_NE(production.string, nullptr) << c.pressAt;
    EXPECT_EQ(std::string(production.string, production.length), c.string) << c.pressAt;
    EXPECT_EQ(memory.screen(), c.screen) << c.pressAt;
    EXPECT_EQ(memory.log(), "") << c.pressAt << ": progress goes to the screen alone";
  }
}

TEST(Production, TheKeyboardIsLookedAtEveryFewThousandSymbols) {
  RuleSet rules = tovra::testing::makeRules({"F=F"});
  rules.axiom = std::string(10000, 'F');
  ScriptedStop keys;
  Random random;
  MemoryConsole memory;
  Production production;
  StopCheck stop = keys.check(StopCheck::kInterval);
  ASSERT_EQ(runProduction(production, memory.console, rules, random, ProductionOptions{}, 2, stop),
            ProductionResult::kDone);
  // Two levels of 10000 symbols are counted as one stretch of 20000, and the integer division
  // drops the last unfinished interval.
  EXPECT_EQ(keys.looks, 20000 / StopCheck::kInterval);
}

TEST(Production, ASecondRunStartsAfresh) {
  RuleSet rules;
  rules.axiom = std::string(60, 'F');
  rules.rules[0] = "F=F";
  rules.ruleCount = 1;
  Random random;
  ProductionOptions options;
  MemoryConsole memory;
  Production production;
  ASSERT_EQ(runProduction(production, memory.console, rules, random, options, 1), ProductionResult::kDone);
  // Uses the same Production again. A progress count carried over from the first call would reach
  // 100 at the 40th symbol of this one and print a mark.
  ASSERT_EQ(runProduction(production, memory.console, rules, random, options, 1), ProductionResult::kDone);
  // 60 symbols read in each run: the progress counter starts at 0 on each call.
  EXPECT_EQ(memory.screen(), levelMessages(1) + "\n" + levelMessages(1) + "\n");
  // The second run starts from the axiom and replaces the earlier string, so the result has 60
  // symbols and not 120.
  EXPECT_EQ(std::string(production.string, production.length), rules.axiom);
}

TEST(Production, WritesTheProductionFile) {
  const tovra::testing::TempFolder temp("tovra-production");
  ASSERT_FALSE(temp.path.empty());
  const std::string& folder = temp.path;
  struct Case {
    const char* name;
    std::string file;
    bool written;
  };
  const std::vector<Case> cases = {
      {"a file in a folder that exists", folder + "/SONG.out", true},
      {"a folder that does not exist", folder + "/missing/SONG.out", false},
  };
  RuleSet rules;
  rules.axiom = "F";
  rules.rules[0] = "F=F[+F]";
  rules.ruleCount = 1;
  for (const Case& c : cases) {
    Random random;
    MemoryConsole memory;
    Production production;
    ASSERT_EQ(runProduction(production, memory.console, rules, random, ProductionOptions{}, 2), ProductionResult::kDone);
    // Taken after the run, so the later comparisons show that saving prints nothing, whether it
    // succeeds or fails.
    std::string before = memory.screen();
    // Only a view of the production's own characters, so the production must stay alive and
    // unchanged until the file is written.
    const std::string_view produced(production.string, production.length);
    EXPECT_EQ(tovra::testing::saveTextFile(c.file, produced) == SaveStatus::kWritten, c.written) << c.name;
    FILE* file = std::fopen(c.file.c_str(), "rb");
    if (c.written) {
      ASSERT_NE(file, nullptr) << c.name;
      char text[64] = {};
      size_t got = std::fread(text, 1, sizeof text, file);
      std::fclose(file);
      // Level 1 gives F[+F], and level 2 rewrites both F's of it. The 13 bytes fit in the buffer
      // with room to spare, so any extra byte in the file, such as a final newline, would show up
      // here.
      EXPECT_EQ(std::string(text, got), "F[+F][+F[+F]]") << c.name;
      EXPECT_EQ(memory.screen(), before) << c.name;
      std::remove(c.file.c_str());
    } else {
      EXPECT_EQ(file, nullptr) << c.name;
      // Reached with an open file only if the expectation above failed; EXPECT lets the test go
      // on, so the handle still has to be closed.
      if (file != nullptr) std::fclose(file);
      EXPECT_EQ(memory.screen(), before) << c.name;
    }
  }
}

}  // namespace
}  // namespace tovra
