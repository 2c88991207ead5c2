// The rule file: line clean-up, number lines, the reader and the summary the rule stage prints;
// the writer of mutated rule sets and the round trip through it.
#include <gtest/gtest.h>

#include "support.h"
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/console.h"
#include "lsystem/rules.h"
#include "mutation/mutation.h"

using namespace tovra;

namespace {

using tovra::testing::Capture;
using tovra::testing::loadRuleFile;
using tovra::testing::saveMutatedRules;
using tovra::testing::writeRuleFile;
using tovra::testing::makeRules;
using tovra::testing::seeded;
using tovra::testing::textsOf;

// A fresh folder for rule files, removed with its files afterwards.
class RuleFiles : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test writes its files to a
  // path built on an empty folder name.
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }
  std::string write(const std::string& name, const std::string& bytes) { return temp_.write(name, bytes); }
  // Loads path with the given command-line depth; returns the result and fills screen/log.
  EngineResult load(const std::string& path, int32_t depth = -1) {
    Console console;
    console.screen = screen_.stream;
    console.log = log_.stream;
    // The settings start from their defaults on every call, so names or a depth from an earlier
    // load cannot pass for results of this one. The rule set and the two captures are not reset
    // here and carry over between calls.
    settings_ = Settings();
    settings_.ruleFileName = path;
    settings_.recursionDepth = depth;
    return loadRuleFile(console, rules_, settings_);
  }
  tovra::testing::TempFolder temp_{"tovra-rules"};
  // Initialised from temp_, so it must stay declared after it: members are constructed in order of
  // declaration.
  std::string folder_ = temp_.path;
  Capture screen_, log_;
  Settings settings_;
  RuleSet rules_;
};

// Builds the block the loader is expected to print. Rules count from 1, so one rule "F=FF" gives
// "transformation rules (1)" and then a tab and "1)   F=FF". The angle comes in as text, which
// makes each caller spell out the rounding to two places instead of repeating the program's own
// formatting.
std::string summary(const std::string& name, int depth, const char* angle, const std::string& axiom,
                    const std::vector<std::string>& rules) {
  std::string text = "\nFile:            " + name + "\nrecursion depth: " + std::to_string(depth) +
                     "\nbasic angle:     " + angle + "\naxiom:           " + axiom + "\ntransformation rules (" +
                     std::to_string(rules.size()) + ")\n";
  for (size_t i = 0; i < rules.size(); ++i) text += "\t" + std::to_string(i + 1) + ")   " + rules[i] + "\n";
  return text;
}

// The first "#" or line feed ends the text, and white space before that point is dropped, also
// inside the line. For example "  2   # depth" loses the comment and then its blanks, leaving "2".
TEST(CleanLine, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"blanks removed", "F = F + F", "F=F+F"},
      {"every white-space character", " \tF\v=\fF\r+F \r", "F=F+F"},
      {"comment cuts", "F=F#+F", "F=F"},
      {"comment first", "# only a comment", ""},
      {"line feed cuts", "F=F\nG=G", "F=F"},
      {"white space before the comment", "  2   # depth", "2"},
      {"carriage return and line feed", "F=FF\r\n", "F=FF"},
      {"empty", "", ""},
      {"only white space", " \t \r\n", ""},
      {"other characters stay", "F(0.5)=[&F]{|%'\"}", "F(0.5)=[&F]{|%'\"}"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // Compares addresses, not contents: cleanLine edits its argument in place and returns a
    // reference to that same string.
    EXPECT_EQ(&cleanLine(text), &text) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

// The first characters decide. A leading digit is enough, so "1=F" counts as a number line
// although it looks like a rule. A sign or a point needs a digit next, or a caret and a digit:
// "-^5" passes, "-^x" does not. A sign followed by a point is refused, so "+.5" is rule text while
// ".5" is a number.
TEST(IsNumberLine, Table) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"2", true},     {"30.5", true},  {"1=F", true},   {"-5F", true},   {"+5", true},    {".5", true},
      {".^2X", true},  {"-^5", true},   {"+^0", true},   {"+.5", false},  {"-.5", false},  {"-", false},
      {"+", false},    {".", false},    {"^5", false},   {"-^", false},   {"-^x", false},  {"F=F", false},
      {"", false},     {"a1", false},   {"--1", false},  {"..5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isNumberLine(c.text), c.expected) << "'" << c.text << "'";
}

// Number lines get their meaning from their order among the number lines, not from their place in
// the file: depth, angle, thickness, and further ones are dropped. In "F, 3, F=FF, 45.5, G=GG,
// 2.5, 7" the depth is 3, the angle 45.5, the thickness 2.5 and 7 is ignored. The first other line
// is the axiom and the rest are rules. Missing numbers give depth 0 and 10 for the other two.
TEST_F(RuleFiles, SummaryTable) {
  // 2 + 197 = 199 characters, the base for the cases around long lines.
  const std::string line199 = "A=" + std::string(197, 'B');
  // "F=F#" and 195 x make 199 characters, so "G=G" starts exactly at offset 199. A reader that
  // took lines in pieces of 199 characters would report it as a second rule; read whole, it is
  // part of the comment.
  const std::string longComment = "F=F#" + std::string(195, 'x') + "G=G" + std::string(48, 'y');
  struct Case {
    const char* name;
    std::string bytes;
    int depth;
    const char* angle;
    float thickness;
    std::string axiom;
    std::vector<std::string> rules;
  };
  // The case with a zero byte passes its length, 12, to the string constructor, because a plain
  // literal would end at that byte. In the case of number-like lines, "1=F" is the third number
  // and so sets the thickness to 1, "-5F" and ".^2X" are surplus numbers, and "+.5" becomes the
  // first rule.
  const std::vector<Case> cases = {
      {"the plant", "2\n30\nF\nF=F[+F]F\n", 2, "30.00", 10.0f, "F", {"F=F[+F]F"}},
      {"only @", "@\n2\nF\nF=FF\n", 0, "10.00", 10.0f, "", {}},
      {"empty file", "", 0, "10.00", 10.0f, "", {}},
      {"no number lines", "F\nF=FF\n", 0, "10.00", 10.0f, "F", {"F=FF"}},
      {"number lines in every position", "F\n3\nF=FF\n45.5\nG=GG\n2.5\n7\n", 3, "45.50", 2.5f, "F",
       {"F=FF", "G=GG"}},
      {"one before the axiom, one after the rules", "4\nX\nX=XF\n60\n", 4, "60.00", 10.0f, "X", {"X=XF"}},
      {"number-like lines are number lines", "1\n2\nX\n1=F\n-5F\n.^2X\n+.5\nA=B\n", 1, "2.00", 1.0f, "X",
       {"+.5", "A=B"}},
      {"depth 3.7 gives 3", "3.7\nF\n", 3, "10.00", 10.0f, "F", {}},
      {"negative depth gives 0", "-2\nF\n", 0, "10.00", 10.0f, "F", {}},
      {"caret depth gives 0", "-^5\n.5\n5.\nF\n", 0, "0.50", 5.0f, "F", {}},
      {"comments and white space", "# header\n  2 # depth\n\t30\n F F \nF = F # + F\n   # only\n\nF=F#+F\n", 2,
       "30.00", 10.0f, "FF", {"F=F", "F=F"}},
      {"CRLF line ends", "2\r\n30\r\nF\r\nF=F+F\r\nG=G\r\n", 2, "30.00", 10.0f, "F", {"F=F+F", "G=G"}},
      {"@ ends the file", "1\nF\nF=G\n@ rest\nG=H\n5\n", 1, "10.00", 10.0f, "F", {"F=G"}},
      {"@ after white space", "F\nF=G\n  @\nG=H\n", 0, "10.00", 10.0f, "F", {"F=G"}},
      {"@ not first is a rule", "F\nF=@\n", 0, "10.00", 10.0f, "F", {"F=@"}},
      {"no line end at the end", "2\n30\nF\nF=FF", 2, "30.00", 10.0f, "F", {"F=FF"}},
      {"rule without =", "F\nABC\n", 0, "10.00", 10.0f, "F", {"ABC"}},
      {"angle forms", "1\n1e2\nF\n", 1, "100.00", 10.0f, "F", {}},
      // Lines are read whole, however long.
      {"a 250-character line is one rule", "X\n" + line199 + std::string(49, 'C') + "D=\n", 0, "10.00", 10.0f,
       "X", {line199 + std::string(49, 'C') + "D="}},
      {"digits at the end of a long line stay in the rule", "X\n" + line199 + "30\n", 0, "10.00", 10.0f, "X",
       {line199 + "30"}},
      {"a comment reaches the end of a long line", "X\n" + longComment + "\n", 0, "10.00", 10.0f, "X", {"F=F"}},
      {"a long comment line is not the axiom", "# " + std::string(300, 'x') + "X\nF\n", 0, "10.00", 10.0f, "F",
       {}},
      {"a 100,000-character rule", "X\nA=" + std::string(100000, 'F') + "\n", 0, "10.00", 10.0f, "X",
       {"A=" + std::string(100000, 'F')}},
      {"199 characters and the line feed are one line", "X\n" + line199 + "\nF=G\n", 0, "10.00", 10.0f, "X",
       {line199, "F=G"}},
      {"a zero byte ends the line's text", std::string("F\nA=B\0C\nG=G\n", 12), 0, "10.00", 10.0f, "F",
       {"A=B", "G=G"}},
      {"a zero byte ends a long line's text", "F\nA=B" + std::string(1, '\0') + std::string(300, 'C') + "\nG=G\n", 0,
       "10.00", 10.0f, "F", {"A=B", "G=G"}},
  };
  for (const Case& c : cases) {
    std::string path = write("rules.l", c.bytes);
    Capture screen, log;
    Console console;
    console.screen = screen.stream;
    console.log = log.stream;
    Settings settings;
    settings.ruleFileName = path;
    RuleSet rules;
    // Set beforehand so that the check at the end of the loop shows the load resetting the flag,
    // not merely a default value.
    rules.mutated = true;
    ASSERT_EQ(loadRuleFile(console, rules, settings), EngineResult::kDone) << c.name;
    std::string expected = summary(path, c.depth, c.angle, c.axiom, c.rules);
    EXPECT_EQ(screen.text(), expected) << c.name;
    EXPECT_EQ(log.text(), expected) << c.name;
    EXPECT_EQ(rules.ruleCount, static_cast<int>(c.rules.size())) << c.name;
    for (size_t i = 0; i < c.rules.size(); ++i) EXPECT_EQ(rules.rules[i], c.rules[i]) << c.name << " rule " << i;
    // Slots past the count must hold empty strings up to kMaxRules, so code that walks the whole
    // array meets no stray text.
    for (size_t i = c.rules.size(); i < kMaxRules; ++i) EXPECT_TRUE(rules.rules[i].empty()) << c.name;
    EXPECT_EQ(rules.initialThickness, c.thickness) << c.name;
    // No depth was set in these settings, so the file's depth is the one stored back. The text
    // form in the rule set has to agree with it.
    EXPECT_EQ(settings.recursionDepth, c.depth) << c.name;
    EXPECT_EQ(rules.recursionDepthText, std::to_string(c.depth)) << c.name;
    EXPECT_FALSE(rules.mutated) << c.name << ": reading a file clears the mutated flag";
  }
}

TEST_F(RuleFiles, StoredRealsAreFloats) {
  std::string path = write("r.l", "1\n22.7\n0.1\nF\n");
  ASSERT_EQ(load(path), EngineResult::kDone);
  EXPECT_EQ(rules_.basicAngle, 22.7f);
  EXPECT_EQ(rules_.initialThickness, 0.1f);
  EXPECT_EQ(screen_.text(), summary(path, 1, "22.70", "F", {}));
}

// A depth of -1 stands for no -r option, and the file's 2 is used. Other values win over the file,
// 0 included. A negative depth from the command line is kept as given, unlike one in the file,
// which SummaryTable shows turning into 0.
TEST_F(RuleFiles, CommandLineDepthOverridesTheFile) {
  struct Case {
    const char* name;
    int32_t commandLine;
    int expected;
  };
  const Case cases[] = {
      {"-r5 over the file's 2", 5, 5},
      {"-r0", 0, 0},
      {"no -r", -1, 2},
      {"-r-7 kept as given", -7, -7},
  };
  std::string path = write("r.l", "2\n30\nF\nF=FF\n");
  for (const Case& c : cases) {
    Capture screen;
    Console console;
    console.screen = screen.stream;
    Settings settings;
    settings.ruleFileName = path;
    settings.recursionDepth = c.commandLine;
    RuleSet rules;
    ASSERT_EQ(loadRuleFile(console, rules, settings), EngineResult::kDone) << c.name;
    EXPECT_EQ(settings.recursionDepth, c.expected) << c.name;
    EXPECT_EQ(rules.recursionDepthText, std::to_string(c.expected)) << c.name;
    EXPECT_EQ(screen.text(), summary(path, c.expected, "30.00", "F", {"F=FF"})) << c.name;
  }
}

TEST_F(RuleFiles, MoreThanAHundredRules) {
  std::string bytes = "1\nF\n";
  std::vector<std::string> kept;
  for (int i = 0; i < 105; ++i) {
    // The running number makes the rules distinct and i % 7 + 1 varies their length: rule 0 is
    // "F=G0", rule 8 is "F=GG8". Comparing them in order therefore shows that the first hundred
    // were kept, not some other hundred.
    std::string rule = "F=" + std::string(static_cast<size_t>(i % 7 + 1), 'G') + std::to_string(i);
    bytes += rule + "\n";
    if (i < 100) kept.push_back(rule);
  }
  std::string path = write("many.l", bytes);
  ASSERT_EQ(load(path), EngineResult::kDone);
  // Five rules are surplus, yet the warning appears once, and it comes before the summary, which
  // counts just the kept rules.
  std::string expected = "\nToo many rules: only the first 100 are kept\n" + summary(path, 1, "10.00", "F", kept);
  EXPECT_EQ(screen_.text(), expected);
  EXPECT_EQ(log_.text(), expected);
  EXPECT_EQ(rules_.ruleCount, 100);
}

// The limit itself: the hundredth rule still fits, in slot 99, and brings no warning.
TEST_F(RuleFiles, ExactlyAHundredRulesIsNoOverflow) {
  std::string bytes = "F\n";
  for (int i = 0; i < 100; ++i) bytes += "F=F" + std::to_string(i) + "\n";
  std::string path = write("hundred.l", bytes);
  ASSERT_EQ(load(path), EngineResult::kDone);
  EXPECT_EQ(screen_.text().find("Too many rules"), std::string::npos);
  EXPECT_EQ(rules_.ruleCount, 100);
  EXPECT_EQ(rules_.rules[99], "F=F99");
}

TEST_F(RuleFiles, NamesThatCannotBeRead) {
  // A directory gets its own case because on Linux it can be opened for reading and fails only
  // when it is read. The user sees the same message as for a missing file.
  mkdir((folder_ + "/dir.l").c_str(), 0755);
  struct Case {
    const char* name;
    std::string argument;
    std::string message;  // "" when nothing is printed
  };
  const Case cases[] = {
      {"missing file", folder_ + "/missing.l", "\n" + folder_ + "/missing.l not found\n"},
      {"a directory", folder_ + "/dir.l", "\n" + folder_ + "/dir.l not found\n"},
      // The name is used as typed: blanks and "#" are part of it.
      {"blanks and a comment are part of the name", "  " + folder_ + "/gone.l # x",
       "\n  " + folder_ + "/gone.l # x not found\n"},
      {"a name beginning with #", "#x.l", "\n#x.l not found\n"},
      {"only blanks", " \t", "\n \t not found\n"},
  };
  for (const Case& c : cases) {
    Capture screen, log;
    Console console;
    console.screen = screen.stream;
    console.log = log.stream;
    Settings settings;
    settings.ruleFileName = c.argument;
    RuleSet rules;
    EXPECT_NE(loadRuleFile(console, rules, settings), EngineResult::kDone) << c.name;
    EXPECT_EQ(screen.text(), c.message) << c.name;
    EXPECT_EQ(log.text(), c.message) << c.name;
    // The output names are not set when the load fails, so the caller cannot find a MIDI name for
    // a rule file that was not read.
    EXPECT_TRUE(settings.midiFileName.empty()) << c.name << ": no names derived";
  }
}

TEST_F(RuleFiles, NameIsTakenAsTypedAndNamesDerived) {
  struct Case {
    const char* leaf;
    const char* stem;  // the derived names are the stem with .out, .mid and .mx
  };
  // The stem runs up to and including the last dot of the name; a name without a dot gets one
  // added. So "Song.L" leads to "Song.mid" and "take#2" to "take#2.mid".
  const Case cases[] = {{"Song.L", "Song."}, {"my plant.l", "my plant."}, {"take#2.l", "take#2."}, {"take#2", "take#2."}};
  for (const Case& c : cases) {
    std::string path = write(c.leaf, "2\nF\n");
    Capture screen;
    Console console;
    console.screen = screen.stream;
    Settings settings;
    settings.ruleFileName = path;
    RuleSet rules;
    ASSERT_EQ(loadRuleFile(console, rules, settings), EngineResult::kDone) << c.leaf;
    EXPECT_EQ(settings.ruleFileName, path);
    const std::string stem = folder_ + "/" + c.stem;
    EXPECT_EQ(settings.productionFileName, stem + "out") << c.leaf;
    EXPECT_EQ(settings.midiFileName, stem + "mid") << c.leaf;
    EXPECT_EQ(settings.mutatedFileName, stem + "mx") << c.leaf;
    EXPECT_EQ(screen.text(), summary(path, 2, "10.00", "F", {})) << c.leaf;
  }
}

// One rule set is read into three times, to show what a read replaces and what it leaves.
// readRules takes the file's text, not a path, and reports the depth through fileDepth.
TEST_F(RuleFiles, ReadingAgainReplacesTheRules) {
  RuleSet rules;
  Capture screen;
  Console console;
  console.screen = screen.stream;
  const std::string first = "F\nA=1\nB=2\nC=3\n";
  ASSERT_EQ(readRules(console, rules, first), ReadRulesResult::kDone);
  EXPECT_EQ(rules.fileDepth, 0);
  ASSERT_EQ(rules.ruleCount, 3);
  const std::string second = "5\nX\nG=H\n";
  ASSERT_EQ(readRules(console, rules, second), ReadRulesResult::kDone);
  EXPECT_EQ(rules.fileDepth, 5);
  EXPECT_EQ(rules.axiom, "X");
  EXPECT_EQ(rules.ruleCount, 1);
  EXPECT_EQ(rules.rules[0], "G=H");
  // The first text filled three slots and this one fills a single slot, so slots 1 and 2 must have
  // been emptied by the second read.
  EXPECT_TRUE(rules.rules[1].empty());
  EXPECT_TRUE(rules.rules[2].empty());
  const std::string third = "7\n";
  ASSERT_EQ(readRules(console, rules, third), ReadRulesResult::kDone);
  EXPECT_EQ(rules.fileDepth, 7);
  EXPECT_EQ(rules.axiom, "X") << "a file without an axiom line leaves the axiom as it was";
  EXPECT_EQ(rules.ruleCount, 0);
  EXPECT_TRUE(rules.rules[0].empty());
  // readRules is silent for these texts; the summary is printed on the way through loadRuleFile.
  EXPECT_EQ(screen.text(), "");

  // The slot is filled by hand while ruleCount is 0, so clearRules has to empty the slots
  // themselves and cannot stop at the count. freeRules is held to the same result.
  rules.rules[0] = "X=Y";
  clearRules(rules);
  for (const std::string& rule : rules.rules) EXPECT_TRUE(rule.empty());
  rules.rules[0] = "X=Y";
  freeRules(rules);
  for (const std::string& rule : rules.rules) EXPECT_TRUE(rule.empty());
}

// ---- the mutated rule file: the writer beside the reader, and the run's messages around it -------------------------------------------------------------------

class MutatedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    console_.screen = screen_.stream;
    console_.log = log_.stream;
  }
  // TearDown runs before the fixture's members are destroyed. Removing files needs write
  // permission on their folder, so the mode is restored before temp_ does its work.
  void TearDown() override { chmod(folder_.c_str(), 0755); }  // a test may make it read-only
  static std::string read(const std::string& path) { return tovra::testing::readFile(path); }
  tovra::testing::TempFolder temp_{"tovra-mutation"};
  std::string folder_ = temp_.path;
  Capture screen_, log_;
  Console console_;
};

// Fixes the file format: depth text, angle and thickness with six decimals, axiom, then one rule
// to a line. The closing "@" is what makes the reader stop, so it needs no line end after it.
TEST_F(MutatedFile, ExactLinesAndTheEndMarkerWithoutALineEnd) {
  RuleSet rules = makeRules({"F=F[+F]", "B<A>C(0.5)=X", "G"});
  rules.recursionDepthText = "5";
  rules.basicAngle = 22.5f;
  rules.initialThickness = 0.1f;
  rules.axiom = "FX";
  std::string path = folder_ + "/song.mx";
  ASSERT_EQ(saveMutatedRules(console_, rules, path), SaveStatus::kWritten);
  EXPECT_EQ(read(path), "5\n22.500000\n0.100000\nFX\nF=F[+F]\nB<A>C(0.5)=X\nG\n@");
  std::string message = "\nSaving mutated rules to " + path + "\n";
  EXPECT_EQ(screen_.text(), message);
  EXPECT_EQ(log_.text(), message);
}

// Shows the defaults of a rule set, 10 for angle and thickness. The empty axiom still takes up its
// line, which the reader skips as blank, and then it stops at "@".
TEST_F(MutatedFile, NoRules) {
  RuleSet rules;
  rules.recursionDepthText = "0";
  std::string path = folder_ + "/empty.mx";
  ASSERT_EQ(saveMutatedRules(console_, rules, path), SaveStatus::kWritten);
  EXPECT_EQ(read(path), "0\n10.000000\n10.000000\n\n@");
}

TEST_F(MutatedFile, ReadBackGivesTheSameRuleSet) {
  std::string source = folder_ + "/plant.l";
  {
    // The block around the stream closes it, so its buffer is written out before the file is
    // loaded.
    std::ofstream out(source);
    out << "# a plant\n3\n27.5\n2.25\nFX\nF=F+F-F\nX=F[+X]-X\nA=Z!B&F|f\nB<A>C(0.5)=F&F\n@\n";
  }
  Settings settings;
  settings.ruleFileName = source;
  RuleSet rules;
  ASSERT_EQ(loadRuleFile(console_, rules, settings), EngineResult::kDone);
  // A fixed seed gives the same twelve mutations on every run, so a failure can be repeated.
  Random random = seeded(925);
  for (int i = 0; i < 12; ++i) mutateRules(rules, random);
  // The flag is set in memory but has no line in the file, which is why the set read back ends
  // with it false.
  ASSERT_TRUE(rules.mutated);
  ASSERT_EQ(saveMutatedRules(console_, rules, settings.mutatedFileName), SaveStatus::kWritten);
  EXPECT_EQ(settings.mutatedFileName, folder_ + "/plant.mx");

  Settings again;
  again.ruleFileName = settings.mutatedFileName;
  RuleSet back;
  ASSERT_EQ(loadRuleFile(console_, back, again), EngineResult::kDone);
  EXPECT_EQ(textsOf(back), textsOf(rules));
  EXPECT_EQ(back.ruleCount, rules.ruleCount);
  EXPECT_EQ(back.axiom, "FX");
  // 27.5 and 2.25 are exact both as floats and with six decimals, so the trip through text must
  // return them unchanged.
  EXPECT_EQ(back.basicAngle, 27.5f);
  EXPECT_EQ(back.initialThickness, 2.25f);
  EXPECT_EQ(again.recursionDepth, 3);
  EXPECT_FALSE(back.mutated);
}

TEST_F(MutatedFile, AnMxRuleFileIsOverwrittenWhole) {
  std::string path = folder_ + "/old.mx";
  {
    std::ofstream out(path);
    // The old content, 5001 characters, is far longer than the new text, so anything left of it
    // would show in the exact comparison.
    out << std::string(5000, '#') << "\n";
  }
  RuleSet rules = makeRules({"F=FF"});
  rules.recursionDepthText = "2";
  rules.axiom = "F";
  ASSERT_EQ(saveMutatedRules(console_, rules, path), SaveStatus::kWritten);
  EXPECT_EQ(read(path), "2\n10.000000\n10.000000\nF\nF=FF\n@");
}

TEST_F(MutatedFile, TargetsThatCannotBeWritten) {
  mkdir((folder_ + "/dir.mx").c_str(), 0755);
  mkdir((folder_ + "/locked").c_str(), 0555);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"a directory", folder_ + "/dir.mx"},
      {"a missing folder", folder_ + "/missing/x.mx"},
      {"a name too long", folder_ + "/" + std::string(300, 'n') + ".mx"},
      {"a folder under /proc", "/proc/tovra-test.mx"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The superuser is not held back by permission bits, so the read-only folder would accept the
  // file and the case would fail for the wrong reason.
  if (geteuid() != 0) all.push_back({"a read-only folder", folder_ + "/locked/x.mx"});
  RuleSet rules = makeRules({"F=FF"});
  for (const Case& c : all) {
    Capture screen, log;
    Console console;
    console.screen = screen.stream;
    console.log = log.stream;
    // These targets are refused before any writing starts, so the "Saving mutated rules" line does
    // not appear, just the error.
    EXPECT_EQ(saveMutatedRules(console, rules, c.path), SaveStatus::kNotOpened) << c.name;
    EXPECT_EQ(screen.text(), "\nUnable to open mutation file for writing.\n") << c.name;
    EXPECT_EQ(log.text(), "\nUnable to open mutation file for writing.\n") << c.name;
  }
  struct stat info {};
  // The directory in the way must still be there and still be a directory.
  ASSERT_EQ(stat((folder_ + "/dir.mx").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// A file that fills up while it is written (here: a file-size limit) leaves the old file as it was
// and no temporary file behind.
TEST_F(MutatedFile, AFailedWriteLeavesTheOldFile) {
  std::string path = folder_ + "/song.mx";
  {
    std::ofstream out(path);
    out << "2\nF\nF=FF\n@";
  }
  // Two rules of 152 characters each, well above the limit of 64 bytes set below, so the write
  // cannot complete.
  RuleSet rules = makeRules({"F=" + std::string(150, 'F'), "G=" + std::string(150, 'G')});
  rules.recursionDepthText = "2";
  rules.axiom = "F";

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past the file-size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // turns into an ordinary write error that the save can report.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const SaveStatus result = saveMutatedRules(console_, rules, path);
  // The limit holds for the whole process, the test's own output included. It is lifted before the
  // first expectation, which could otherwise fail to print its message to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, SaveStatus::kNotCompleted);
  EXPECT_EQ(read(path), "2\nF\nF=FF\n@");
  EXPECT_EQ(screen_.text(), "\nSaving mutated rules to " + path + "\n\nUnable to write mutation file " + path + "\n");
  // ls -A lists hidden names too, grep drops song.mx, and test -z succeeds when nothing remains. A
  // leftover temporary file therefore makes the exit status nonzero.
  std::string command = "test -z \"$(ls -A '" + folder_ + "' | grep -v '^song.mx$')\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << "a temporary file was left behind";
}

class MutatedFileRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    console_.screen = screen_.stream;
    console_.log = log_.stream;
  }
  // Reads the rule file text into a fresh rule set; returns the depth found.
  int32_t read(const std::string& text, RuleSet& rules) {
    clearRules(rules);
    // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(readRules(console_, rules, text), ReadRulesResult::kDone);
    return rules.fileDepth;
  }
  static std::string readFile(const std::string& path) { return tovra::testing::readFile(path); }
  tovra::testing::TempFolder temp_{"tovra-roundtrip"};
  std::string folder_ = temp_.path;
  Capture screen_, log_;
  Console console_;
};

// Infinities of the same sign are equal under ==, but a NaN is unequal even to itself and needs
// the second test.
bool sameReal(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// An angle or thickness beyond the float range reads as an infinity. The mutated rule file must
// still read back as the same rule set: a number line that stays a number line, not "inf" taken
// for the axiom with the real axiom pushed down among the rules.
TEST_F(MutatedFileRoundTrip, NumbersBeyondTheFloatRangeStayNumberLines) {
  struct Case {
    const char* name;
    const char* numbers;
  };
  // The largest finite float is about 3.4e38, so 1e40 and 1e39 read as infinities. The last case
  // writes that largest float out in full and must stay finite.
  const Case cases[] = {
      {"infinite angle", "2\n1e40\n5\n"},
      {"negative infinite angle", "2\n-1e40\n5\n"},
      {"infinite thickness", "2\n30\n1e39\n"},
      {"both infinite", "2\n-99999999999999999999999999999999999999999\n1e300\n"},
      {"largest float still finite", "2\n340282346638528859811704183484516925440\n0.5\n"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.numbers) + "F+G\nF=F[+F]F\nG<F=GG\n";
    RuleSet original;
    const int32_t depth = read(text, original);
    // The writer takes its first line from recursionDepthText, so the depth found by the reader is
    // copied there first.
    original.recursionDepthText = std::to_string(depth);
    const std::string path = folder_ + "/rules.mx";
    ASSERT_EQ(writeRuleFile(original, path), SaveStatus::kWritten) << c.name;

    RuleSet back;
    const int32_t depthBack = read(readFile(path), back);
    EXPECT_EQ(depthBack, depth) << c.name;
    EXPECT_EQ(back.axiom, "F+G") << c.name;
    // If "inf" were taken for the axiom, "F+G" would count as a rule and this would be 3.
    EXPECT_EQ(back.ruleCount, 2) << c.name;
    EXPECT_EQ(back.rules[0], "F=F[+F]F") << c.name;
    EXPECT_EQ(back.rules[1], "G<F=GG") << c.name;
    EXPECT_TRUE(sameReal(back.basicAngle, original.basicAngle))
        << c.name << ": angle " << original.basicAngle << " came back as " << back.basicAngle;
    EXPECT_TRUE(sameReal(back.initialThickness, original.initialThickness))
        << c.name << ": thickness " << original.initialThickness << " came back as " << back.initialThickness;
  }
}

}  // namespace
