// Inputs found by fuzzing that once went wrong, kept so they stay right.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.h"
#include "base/console.h"
#include "lsystem/rules.h"
#include "mutation/mutation.h"

using namespace tovra;

namespace {

using tovra::testing::Capture;

class MutatedFileRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    console_.screen = screen_.stream;
    console_.log = log_.stream;
  }
  // Reads the rule file text into a fresh rule set; returns the depth found.
  int32_t read(const std::string& text, RuleSet& rules) {
    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_NE(file, nullptr);
    clearRules(rules);
    int32_t depth = readRules(console_, rules, file);
    std::fclose(file);
    return depth;
  }
  std::string readFile(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
  }
  tovra::testing::TempFolder temp_{"tovra-regression"};
  std::string folder_ = temp_.path;
  Capture screen_, log_;
  Console console_;
};

bool sameReal(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// An angle or thickness beyond the float range reads as an infinity. The mutated rule file must
// still read back as the same rule set: a number line that stays a number line, not "inf" taken
// for the axiom with the real axiom pushed down among the rules.
TEST_F(MutatedFileRoundTrip, NumbersBeyondTheFloatRangeStayNumberLines) {
  struct Case {
    const char* name;
    const char* numbers;
  };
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
    original.recursionDepthText = std::to_string(depth);
    const std::string path = folder_ + "/rules.mx";
    ASSERT_EQ(saveMutatedRules(console_, original, path), 0) << c.name;

    RuleSet back;
    const int32_t depthBack = read(readFile(path), back);
    EXPECT_EQ(depthBack, depth) << c.name;
    EXPECT_EQ(back.axiom, "F+G") << c.name;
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
