// Scales and pitch functions: the built-in tables, user's scales read from a list of numbers,
// and the four ways of bending a pitch offset onto a scale.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "mapping/scales.h"

namespace tovra {
namespace {

std::vector<int64_t> degreesOf(const Scale& scale) { return scale.degrees; }

TEST(Scales, BuiltinTablesAndPrintableNames) {
  struct Case {
    int which;
    const char* word;
    std::vector<int64_t> degrees;  // with the octave element
  };
  const Case cases[] = {
      {kTwelveTone, "twelvetone", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {kMajor, "major", {0, 2, 4, 5, 7, 9, 11, 12}},
      {kPenta1, "penta1", {0, 4, 7, 9, 10, 12}},
      {kMinor, "minor", {0, 2, 3, 5, 7, 8, 11, 12}},
      {kBlue1, "blue1", {0, 2, 3, 4, 7, 8, 9, 10, 12}},
      {kWhole, "whole", {0, 2, 4, 6, 8, 10, 12}},
      {kDiminished, "diminished", {0, 1, 3, 4, 6, 7, 9, 10, 12}},
  };
  for (const Case& c : cases) {
    const Scale& scale = builtinScale(c.which);
    EXPECT_EQ(degreesOf(scale), c.degrees) << c.word;
    EXPECT_EQ(scale.n(), static_cast<int64_t>(c.degrees.size()) - 1) << c.word;
    EXPECT_EQ(scale.octave(), 12) << c.word;
    EXPECT_EQ(findScale(c.word), &scale) << c.word;
    std::string upper = c.word;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(findScale(upper), &scale) << c.word << " in capitals";
  }
  // The lookup takes the map-file word, not the printable name.
  for (const char* word : {"twelve tone", "diminshed", "penta 1", "blue", "", "majorx"}) {
    EXPECT_EQ(findScale(word), nullptr) << word;
  }
}

TEST(Scales, PitchFunctionWords) {
  struct Case {
    const char* word;
    PitchFunction fn;
  };
  const Case cases[] = {
      {"constant", pitchConstant}, {"steps", pitchSteps},   {"slideto", pitchSlideTo},
      {"ignore", pitchIgnore},     {"SlideTo", pitchSlideTo}, {"STEPS", pitchSteps},
      {"slide to", nullptr},       {"slide", nullptr},       {"", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(findPitchFunction(c.word), c.fn) << "'" << c.word << "'";
}

// One pitch function over a run of offsets on one scale.
struct Run {
  const char* name;
  PitchFunction fn;
  const Scale* scale;
  int32_t first;                // offset of expected[0]
  std::vector<int> expected;    // results for first, first + 1, ...
};

void checkRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    for (size_t i = 0; i < run.expected.size(); ++i) {
      const int32_t offset = run.first + static_cast<int32_t>(i);
      EXPECT_EQ(run.fn(offset, *run.scale), run.expected[i]) << run.name << ", offset " << offset;
    }
  }
}

TEST(Scales, PitchFunctionsOnBuiltinScales) {
  const Scale* major = &builtinScale(kMajor);
  const Scale* whole = &builtinScale(kWhole);
  const Scale* penta = &builtinScale(kPenta1);
  const Scale* blue = &builtinScale(kBlue1);
  const Scale* dim = &builtinScale(kDiminished);
  const Scale* minor = &builtinScale(kMinor);
  checkRuns({
      {"steps on Major", pitchSteps, major, 0, {0, 2, 4, 5, 7, 9, 11, 12, 14}},
      // Below the root: the top degree an octave down, sent as its low seven bits.
      {"steps on Major, negative", pitchSteps, major, -8, {115, 116, 118, 120, 121, 123, 125, 127, 0}},
      {"slide to on Major", pitchSlideTo, major, 0, {0, 2, 2, 4, 4, 5, 7, 7, 9, 9, 11, 11, 12}},
      {"slide to on Major, negative", pitchSlideTo, major, -3, {125, 127, 127, 0}},
      {"slide to on whole", pitchSlideTo, whole, 9, {10, 10, 12, 12, 14}},
      {"steps on Penta 1", pitchSteps, penta, -2, {125, 126, 0, 4, 7, 9, 10, 12, 16}},
      {"slide to on Penta 1", pitchSlideTo, penta, 0, {0, 4, 4, 4, 4, 7, 7, 7, 9, 9, 10, 12, 12}},
      {"steps on blue 1", pitchSteps, blue, -1, {126, 0, 2, 3, 4, 7, 8, 9, 10, 12, 14}},
      {"slide to on diminshed", pitchSlideTo, dim, 0, {0, 1, 3, 3, 4, 6, 6, 7, 9, 9, 10, 12, 12}},
      {"steps on minor", pitchSteps, minor, 5, {8, 11, 12, 14, 15}},
      // Sixty below the root: five octaves of Major steps down, still a scale tone.
      {"steps on Major, far below", pitchSteps, major, -35, {68}},
      {"slide to on Major, far below", pitchSlideTo, major, -60, {68, 70, 70}},
  });
}

TEST(Scales, OffsetItselfWhereTheScaleDoesNotBend) {
  const Scale& twelve = builtinScale(kTwelveTone);
  for (int32_t a = -300; a <= 300; ++a) {
    const int low = a & 0x7F;
    EXPECT_EQ(pitchSteps(a, twelve), low) << "steps on twelve tone, " << a;
    EXPECT_EQ(pitchSlideTo(a, twelve), low) << "slide to on twelve tone, " << a;
    for (int which = 0; which < kBuiltinScaleCount; ++which) {
      EXPECT_EQ(pitchIgnore(a, builtinScale(which)), low) << "ignore, " << a;
      EXPECT_EQ(pitchConstant(a, builtinScale(which)), 0) << "constant, " << a;
    }
  }
  EXPECT_EQ(pitchIgnore(200, builtinScale(kMajor)), 72);
  EXPECT_EQ(pitchIgnore(INT32_MIN, builtinScale(kMajor)), 0);
  EXPECT_EQ(pitchIgnore(INT32_MAX, builtinScale(kMajor)), 127);
}

TEST(Scales, UserScalesFromLists) {
  struct Case {
    const char* text;
    std::vector<int64_t> degrees;  // with the octave element; empty when the list yields none
  };
  const Case cases[] = {
      {"1, 3 5 6 8 10 12", {0, 2, 4, 5, 7, 9, 11, 12}},  // the Major scale again
      {"3 6 10", {2, 5, 9, 14}},
      {"1 5 8 13 17", {0, 4, 7, 12, 16, 24}},
      {"12 1", {11, 0, 23}},                 // order kept, not sorted
      {"5 5 5", {4, 4, 4, 16}},              // repeats kept
      {"13", {12, 24 + 12}},
      {"1", {0, 12}},
      {"2,,, 4  ,  6", {1, 3, 5, 13}},       // runs of separators count as one
      {"1,\t5", {0, 4, 12}},                 // a token's leading tab is skipped
      {"1\t5", {0, 12}},                     // but a tab does not separate
      {"3x 7.9 -2 0 abc 9", {2, 6, 8, 14}},  // leading number of each token; 0 and below skipped
      {"4 \r", {3, 15}},                     // a carriage return left at the end of the line
      {"0, -3", {}},
      {"0", {}},
      {"abc", {}},
      {"", {}},
      {" , ", {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Scale> scale = parseUserScale(c.text);
    if (c.degrees.empty()) {
      EXPECT_EQ(scale, nullptr) << "'" << c.text << "'";
      continue;
    }
    ASSERT_NE(scale, nullptr) << "'" << c.text << "'";
    EXPECT_EQ(scale->degrees, c.degrees) << "'" << c.text << "'";
  }
}

TEST(Scales, UserScaleKeepsAtMostFiftyNumbers) {
  std::string text;
  for (int v = 1; v <= 60; ++v) text += std::to_string(v) + (v % 2 ? " " : ",");
  std::unique_ptr<Scale> scale = parseUserScale(text);
  ASSERT_NE(scale, nullptr);
  ASSERT_EQ(scale->n(), 50);
  EXPECT_EQ(scale->degrees[49], 49);
  EXPECT_EQ(scale->octave(), 12 * (49 / 12 + 1) + 0);

  // Unusable numbers do not count toward the fifty.
  std::string padded = "0 -1 x ";
  for (int v = 1; v <= 55; ++v) padded += std::to_string(v) + " ";
  scale = parseUserScale(padded);
  ASSERT_NE(scale, nullptr);
  ASSERT_EQ(scale->n(), 50);
  EXPECT_EQ(scale->degrees.front(), 0);
  EXPECT_EQ(scale->degrees[49], 49);
}

TEST(Scales, PitchFunctionsOnUserScales) {
  auto fourteen = parseUserScale("3 6 10");        // degrees 2 5 9, octave 14
  auto reversed = parseUserScale("12 1");          // degrees 11 0, octave 23
  auto wide = parseUserScale("1 5 8 13 17");       // degrees 0 4 7 12 16, octave 24
  auto single = parseUserScale("4");               // degree 3, octave 15
  ASSERT_TRUE(fourteen && reversed && wide && single);
  checkRuns({
      {"steps on 3 6 10", pitchSteps, fourteen.get(), -4, {109, 116, 119, 123, 2, 5, 9, 16, 19, 23, 30}},
      // The top of the period below lifts to the octave element: -14 + 14 gives 0.
      {"slide to on 3 6 10", pitchSlideTo, fourteen.get(), -2, {0, 0, 2, 2, 2, 5, 5, 5, 9}},
      {"slide to on 3 6 10, next period", pitchSlideTo, fourteen.get(), 10, {14, 14, 14, 14, 16, 16}},
      {"steps on 12 1", pitchSteps, reversed.get(), -2, {116, 105, 11, 0, 34, 23}},
      // The first entry not below the remainder wins, so 0 to 11 all take 11.
      {"slide to on 12 1", pitchSlideTo, reversed.get(), 0, {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 23, 23}},
      {"slide to on 12 1, negative", pitchSlideTo, reversed.get(), -1, {0}},
      {"steps on 1 5 8 13 17", pitchSteps, wide.get(), -1, {120, 0, 4, 7, 12, 16, 24, 28}},
      {"slide to on 1 5 8 13 17", pitchSlideTo, wide.get(), 17, {24, 24, 24, 24, 24, 24, 24, 24}},
      {"steps on 4", pitchSteps, single.get(), -2, {101, 116, 3, 18, 33}},
      {"slide to on 4", pitchSlideTo, single.get(), 0, {3, 3, 3, 3, 15, 15}},
  });
}

TEST(Scales, DegreesNearTheIntegerLimitCannotOverflow) {
  // The largest degree a list can give, alone: the octave element is near 2^32 and the lowest
  // offset steps over it 2^31 times.
  for (const char* text : {"2147483647", "99999999999"}) {
    auto scale = parseUserScale(text);
    ASSERT_NE(scale, nullptr) << text;
    ASSERT_EQ(scale->degrees, (std::vector<int64_t>{2147483646, 4294967298})) << text;
    EXPECT_EQ(pitchSteps(INT32_MIN, *scale), 126) << text;
    EXPECT_EQ(pitchSteps(INT32_MAX, *scale), 124) << text;
    EXPECT_EQ(pitchSteps(0, *scale), 126) << text;
    EXPECT_EQ(pitchSlideTo(INT32_MIN, *scale), 0) << text;
    EXPECT_EQ(pitchSlideTo(INT32_MAX, *scale), 2) << text;
    EXPECT_EQ(pitchSlideTo(0, *scale), 126) << text;
  }
  // Built-in scales at the extremes of the offset.
  const Scale& major = builtinScale(kMajor);
  EXPECT_EQ(pitchSteps(INT32_MIN, major), 37);  // remainder 5 of 7: degree 9
  EXPECT_EQ(pitchSlideTo(INT32_MAX, major), 127);  // remainder 7 of 12: a scale tone
}

}  // namespace
}  // namespace tovra
