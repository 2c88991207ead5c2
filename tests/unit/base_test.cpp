// The base room: number reading, file names, lengths of time as text, the generator and the clock seed, the message
// routine, and output files that are never left half-written.
#include <gtest/gtest.h>

#include "support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/durations.h"
#include "base/filenames.h"
#include "base/numbers.h"
#include "base/random.h"
#include "base/files.h"

using namespace tovra;

namespace {

using tovra::testing::Capture;
using tovra::testing::seedRandom;

// ---- numbers ---------------------------------------------------------------------------------

TEST(Numbers, IntegersReadLikeAtoiAndSaturate) {
  struct Case {
    const char* name;
    const char* text;
    int32_t expected;
  };
  // The rows fix three rules: white space is skipped only before the sign, a sign needs a digit
  // right after it, and reading ends at the first non-digit. The rows around 2^64 + 1 catch an
  // accumulator that wraps at 64 bits, which would yield 1 or -1 instead of the limits.
  const Case cases[] = {
      {"empty", "", 0},
      {"no digits", "abc", 0},
      {"plain", "42", 42},
      {"leading zeros", "007", 7},
      {"plus sign", "+7", 7},
      {"minus sign", "-12", -12},
      {"leading white space as in one argument '-r 5'", " 5", 5},
      {"every white-space character skipped", "\t\n\v\f\r -12x", -12},
      {"fraction cut", "3.7", 3},
      {"sign then blank is no number", "- 5", 0},
      {"sign alone", "-", 0},
      {"two signs", "+-3", 0},
      {"hexadecimal is not read", "0x10", 0},
      {"trailing text", "12abc", 12},
      {"largest", "2147483647", 2147483647},
      {"one past the largest saturates", "2147483648", INT32_MAX},
      {"far past the largest saturates", "99999999999999999999999", INT32_MAX},
      {"smallest", "-2147483648", INT32_MIN},
      {"one past the smallest saturates", "-2147483649", INT32_MIN},
      {"far past the smallest saturates", "-99999999999999999999999", INT32_MIN},
      {"2^64 + 1 saturates, it does not wrap", "18446744073709551617", INT32_MAX},
      {"-(2^64 + 1) saturates, it does not wrap", "-18446744073709551617", INT32_MIN},
  };
  // The row's label is printed on failure, since the line number is the same for every row.
  for (const Case& c : cases) EXPECT_EQ(parseInt(c.text), c.expected) << c.name;
}

// The accepted grammar is narrower than strtod's, which would also take inf, nan and hexadecimal;
// here those give 0, or the decimal digits before the x.
TEST(Numbers, RealsReadAsDecimalPrefixesOnly) {
  struct Case {
    const char* name;
    const char* text;
    double expected;
  };
  // The comparison is exact, so "1.5E-1" must give the same double as the literal 0.15. The sign
  // of a zero result is not checked, because -0.0 equals 0.0.
  const Case cases[] = {
      {"integer", "30", 30.0},
      {"fraction", "22.5", 22.5},
      {"no leading digit", ".5", 0.5},
      {"no trailing digit", "5.", 5.0},
      {"signed no leading digit", "-.25", -0.25},
      {"exponent", "-2.5e2", -250.0},
      {"exponent with sign", "1.5E-1", 0.15},
      {"exponent without digits is not taken", "1e", 1.0},
      {"exponent sign without digits is not taken", "1e+", 1.0},
      {"leading white space skipped", " \t3x", 3.0},
      {"second dot ends the number", "1.2.3", 1.2},
      {"dot alone", ".", 0.0},
      {"sign and dot", "+.e5", 0.0},
      {"inf is not a number", "inf", 0.0},
      {"infinity is not a number", "-infinity", 0.0},
      {"nan is not a number", "nan", 0.0},
      {"hexadecimal reads its leading zero only", "0x1A", 0.0},
      {"hexadecimal float reads its leading one only", "1x2p3", 1.0},
      {"number line with a caret", "-^5", 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseReal(c.text), c.expected) << c.name;
    // With a count of 4, "22.5999" must still read as 22.5. The row "1e" is the sharpest: a reader
    // that ran past its count would see 1e999 and return infinity instead of 1.
    std::string counted = std::string(c.text) + "999";  // the count must stop the reading
    EXPECT_EQ(parseReal(counted.data(), std::string(c.text).size()), c.expected) << c.name << " (counted)";
  }
  EXPECT_TRUE(std::isinf(parseReal("1e400"))) << "overflow gives an infinity, as strtod does";
  // Too small even for a subnormal double, whose least value is about 4.9e-324, so it underflows
  // to zero.
  EXPECT_EQ(parseReal("1e-400"), 0.0);
}

TEST(Numbers, TruncationSaturates) {
  struct Case {
    const char* name;
    double value;
    int32_t expected;
  };
  // Converting an out-of-range or NaN double to int32_t is undefined in C++, so these inputs need
  // an answer of their own: the nearer limit, or 0 for NaN. The last two rows tell cutting from
  // rounding: 2147483646.9 would round up to 2147483647.
  const Case cases[] = {
      {"positive fraction", 3.9, 3},
      {"negative fraction toward zero", -3.9, -3},
      {"nan", std::nan(""), 0},
      {"too large", 1e10, INT32_MAX},
      {"too small", -1e10, INT32_MIN},
      {"plus infinity", std::numeric_limits<double>::infinity(), INT32_MAX},
      {"minus infinity", -std::numeric_limits<double>::infinity(), INT32_MIN},
      {"just below the top", 2147483646.9, 2147483646},
      {"just above the bottom", -2147483647.9, -2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(saturatingTruncate(c.value), c.expected) << c.name;

  // The test applies to the value after truncation, so the limits reach almost one unit beyond the
  // integer range: 2147483647.9 cuts to INT32_MAX and fits, while 2147483648.0 does not.
  EXPECT_TRUE(fitsInt32(2147483647.9));
  EXPECT_FALSE(fitsInt32(2147483648.0));
  EXPECT_TRUE(fitsInt32(-2147483648.9));
  EXPECT_FALSE(fitsInt32(-2147483649.0));
  // NaN does not fit, although saturatingTruncate turns it into 0; a caller that must tell the two
  // apart has to ask here first.
  EXPECT_FALSE(fitsInt32(std::nan("")));
}

// ---- file names ------------------------------------------------------------------------------

TEST(FileNames, FindExtension) {
  struct Case {
    const char* name;
    std::string text;
    size_t expected;
  };
  // The result is the index just after the last dot of the last component, or the length of the
  // text if that component has no dot. "SONG.L" gives 5, the index of L. "SONG." also gives 5, its
  // length, so the index alone does not tell a trailing dot from a missing one. A '#' starts a new
  // component just as a slash does: in "a.b#c" the dot lies before it and does not count.
  const Case cases[] = {
      {"no extension", "SONG", 4},
      {"extension", "SONG.L", 5},
      {"trailing dot", "SONG.", 5},
      {"two dots: the last counts", "a.b.c", 4},
      {"dot in the folder, slash", "V1.2/SONG", 9},
      {"dot in the folder, backslash", "V1.2\\SONG", 9},
      {"hash ends the component", "a.b#c", 5},
      {"extension after a hash", "a#b.c", 4},
      {"leading dot", ".hidden", 1},
      {"leading dot after a folder", "dir/.x", 5},
      {"empty", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(findExtension(c.text), c.expected) << c.name;
}

TEST(FileNames, ReplaceExtension) {
  struct Case {
    const char* name;
    std::string source;
    const char* extension;
    std::string expected;
  };
  // The results follow findExtension: where its index equals the length, a dot and the new
  // extension are appended, which is why "SONG." ends up with two dots. A dot in a folder name is
  // never taken for the start of an extension.
  const Case cases[] = {
      {"rule file keeps its case", "mylsys01.L", "mid", "mylsys01.mid"},
      {"no extension", "SONG", "mx", "SONG.mx"},
      {"trailing dot gets a second", "SONG.", "mid", "SONG..mid"},
      {"dot in the folder", "V1.2/SONG", "mid", "V1.2/SONG.mid"},
      {"dot in a backslash folder", "V1.2\\SONG", "out", "V1.2\\SONG.out"},
      {"extension replaced", "Test.abc", "mid", "Test.mid"},
      {"same extension", "song.mx", "mx", "song.mx"},
      {"only the last extension", "a.b.c", "mid", "a.b.mid"},
      {"hash ends the component", "Out.x#1", "mid", "Out.x#1.mid"},
      {"leading dot is an extension", ".L", "mid", ".mid"},
  };
  for (const Case& c : cases) {
    // A non-empty start value shows that the old content is replaced and not appended to.
    std::string destination = "unchanged";
    EXPECT_TRUE(replaceExtension(c.source, destination, c.extension)) << c.name;
    EXPECT_EQ(destination, c.expected) << c.name;
  }
  std::string destination = "unchanged";
  // An empty source is refused, and the destination must keep its content.
  EXPECT_FALSE(replaceExtension("", destination, "mid"));
  EXPECT_EQ(destination, "unchanged");

  // Source and destination may be the same string, so the source must not be lost before its stem
  // has been used.
  std::string inPlace = "Test.abc";
  EXPECT_TRUE(replaceExtension(inPlace, inPlace, "mid"));
  EXPECT_EQ(inPlace, "Test.mid");
}

TEST(FileNames, BaseName) {
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  // Both separators count in the same path: cutting "a/b\c/d\e.l" at the last slash alone would
  // leave "d\e.l". A path that ends in a separator has an empty base name.
  const Case cases[] = {
      {"plain", "song.l", "song.l"},
      {"slash", "dir/song.l", "song.l"},
      {"backslash", "dir\\song.l", "song.l"},
      {"the last separator of either kind", "a/b\\c/d\\e.l", "e.l"},
      {"drive prefix is no separator", "C:song.l", "C:song.l"},
      {"trailing separator", "dir/", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(baseName(c.path), c.expected) << c.name;
}

// ---- lengths of time ---------------------------------------------------------------------------

// The three ways a length is written: the summary's and the roll's, the WAV limit's (rounded up,
// always with hours) and the rendered audio's (tenths).
TEST(Durations, EachWayRoundsAndPadsAsItsReadersExpect) {
  // In the row 65.25 the three ways part: the nearest second is 65 (1:05), the next whole second
  // is 66 (0:01:06), and 652.5 tenths go up to 653 (1:05.3). Rounding has to come before the split
  // into units, or 59.5 would show as 0:60 instead of 1:00. The minutes column never carries into
  // hours: 7387 seconds are 123 minutes and 7 seconds.
  const struct {
    double seconds;
    const char* clock;
    const char* roundedUp;
    const char* minutes;
  } cases[] = {
      {0, "0:00", "0:00:00", "0:00.0"},
      {0.04, "0:00", "0:00:01", "0:00.0"},
      {0.05, "0:00", "0:00:01", "0:00.1"},
      {59.5, "1:00", "0:01:00", "0:59.5"},
      {65.25, "1:05", "0:01:06", "1:05.3"},
      {3599.4, "59:59", "1:00:00", "59:59.4"},
      {3600, "1:00:00", "1:00:00", "60:00.0"},
      {7387, "2:03:07", "2:03:07", "123:07.0"},
      {360000, "100:00:00", "100:00:00", "6000:00.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clockText(c.seconds), c.clock) << c.seconds;
    EXPECT_EQ(clockTextRoundedUp(c.seconds), c.roundedUp) << c.seconds;
    EXPECT_EQ(minutesText(c.seconds), c.minutes) << c.seconds;
  }
  // clockText shows a negative length or NaN as zero.
  EXPECT_EQ(clockText(-5), "0:00");
  EXPECT_EQ(clockText(std::nan("")), "0:00");
}

// ---- generator and clock seed ----------------------------------------------------------------

// Draws worked out with exact integer arithmetic from the generator's definition.
TEST(Random, KnownDraws) {
  struct Case {
    const char* name;
    int32_t seed;
    uint64_t seededState;
    std::vector<int32_t> draws;
  };
  // The seed is widened without its sign: -1 must give 0xFFFFFFFF, where sign extension would set
  // all 64 bits. Seed 0 is valid; its first draw is 0, but the state moves on and the next draw is
  // not.
  const Case cases[] = {
      {"seed 0", 0, 0, {0, 4232237, 178803790}},
      {"clock seed 925", 925, 925, {355892732, 627856179, 915104823}},
      {"largest clock seed", 5841, 5841, {99834677, 359929723}},
      {"negative seed keeps its 32-bit pattern", -1, 0xFFFFFFFFULL, {1718034707, 1334370253}},
  };
  for (const Case& c : cases) {
    Random random;
    // Bits are set in the upper half as well, so a seed that replaced only the low 32 bits would
    // be noticed.
    random.state = 0x123456789ABCDEFULL;  // seeding replaces the whole state
    random.seed(c.seed);
    EXPECT_EQ(random.state, c.seededState) << c.name;
    // Each draw advances the state, so the expected values hold only in this order.
    for (size_t i = 0; i < c.draws.size(); ++i) EXPECT_EQ(random.draw(), c.draws[i]) << c.name << " draw " << i;
  }
  Random random;
  random.seed(925);
  // uniform is the same draw divided by 2^31, here about 0.166. Dividing by a power of two is
  // exact in a double, so an equality test is fair.
  EXPECT_EQ(random.uniform(), 355892732 / 2147483648.0);
}

TEST(Random, DrawsStayInRange) {
  Random random;
  random.seed(-123456);
  for (int i = 0; i < 100000; ++i) {
    int32_t r = random.draw();
    // ASSERT ends the test at the first bad draw instead of reporting up to 100000 of them.
    ASSERT_GE(r, 0);
    double u = r / 2147483648.0;
    ASSERT_LT(u, 1.0);
  }
}

TEST(Random, ClockSeedFromAReplacedClock) {
  struct Case {
    const char* name;
    ClockSource clock;
    int32_t expected;
  };
  // The seed is seconds times hundredths: 37 * 25 = 925, and at most 59 * 99 = 5841. A zero in
  // either factor makes the seed 0.
  const Case cases[] = {
      {"12:00:37.25", [] { return ClockReading{37, 25}; }, 925},
      {"zero seconds", [] { return ClockReading{0, 50}; }, 0},
      {"zero hundredths", [] { return ClockReading{12, 0}; }, 0},
      {"the largest", [] { return ClockReading{59, 99}; }, 5841},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clockSeed(c.clock), c.expected) << c.name;
    Random random;
    // Starts away from 0, so the rows that expect 0 prove that the state was really set.
    random.state = 99;
    seedRandom(random, c.clock);
    EXPECT_EQ(random.state, static_cast<uint64_t>(c.expected)) << c.name;
  }
  // The real clock gives no fixed value, so only the bounds of the product can be checked.
  for (int i = 0; i < 5; ++i) {
    int32_t seed = clockSeed(systemClock);
    EXPECT_GE(seed, 0);
    EXPECT_LE(seed, 5841);
  }
}

// ---- message routine -------------------------------------------------------------------------

TEST(Console, MessagesGoToScreenAndLogUnchanged) {
  Capture screen, log;
  Console console;
  console.screen = screen.stream;
  console.log = log.stream;
  // The percent signs are in the argument, not in the format, and must come out as plain text;
  // formatting the finished message a second time, for the screen or for the log, would act on
  // them.
  showMessage(console, "\n%s not found\n", "100%s %d %n.l");
  // The double nearest to 7.255 lies just below it, so two decimals give 7.25 and not 7.26.
  showMessage(console, "a%cb %3.2f|%d\n", 'x', 7.255, -4);
  const std::string expected = "\n100%s %d %n.l not found\na" "xb 7.25|-4\n";
  EXPECT_EQ(screen.text(), expected);
  EXPECT_EQ(log.text(), expected);

  screenMessage(console, "%s", ".");
  EXPECT_EQ(screen.text(), expected + ".");
  EXPECT_EQ(log.text(), expected) << "a screen message is not logged";
}

TEST(Console, WithoutALogMessagesGoToTheScreenOnly) {
  Capture screen;
  Console console;
  // The log is left at its default, which showMessage must take as no log.
  console.screen = screen.stream;
  showMessage(console, "\nExiting Tovra\n");
  EXPECT_EQ(screen.text(), "\nExiting Tovra\n");
}

TEST(Console, LongMessagesAreNotCut) {
  Capture screen, log;
  Console console;
  console.screen = screen.stream;
  console.log = log.stream;
  // Long enough to overrun a fixed buffer of a usual size, so the text has to be sized by its
  // content; formatText is held to the same rule below.
  std::string name(5000, 'q');
  showMessage(console, "\n%s not found\n", name.c_str());
  EXPECT_EQ(screen.text(), "\n" + name + " not found\n");
  EXPECT_EQ(log.text(), "\n" + name + " not found\n");
  EXPECT_EQ(formatText("%s|%d", name.c_str(), 12), name + "|12");
}

// ---- output files ----------------------------------------------------------------------------

namespace fs = std::filesystem;

using tovra::testing::Folder;

std::string readFile(const fs::path& path) { return tovra::testing::readFile(path.string()); }

TEST(AtomicFile, NothingReachesTheTargetUntilCommit) {
  Folder folder;
  const fs::path target = folder.path / "out.txt";
  {
    // The inner scope makes the destructor run without a commit, which must discard the content.
    AtomicFile file;
    ASSERT_TRUE(file.open(target.string()));
    std::fputs("partial", file.stream());
    // Flushing pushes the bytes out of the stdio buffer, so the missing target shows that they
    // went elsewhere and not merely that they were still waiting.
    std::fflush(file.stream());
    EXPECT_FALSE(fs::exists(target));
  }  // dropped without a commit
  // The whole folder is listed, so a temporary file left behind would fail the test too.
  EXPECT_TRUE(folder.names().empty());
  AtomicFile file;
  ASSERT_TRUE(file.open(target.string()));
  std::fputs("whole", file.stream());
  EXPECT_TRUE(file.commit());
  EXPECT_EQ(readFile(target), "whole");
  EXPECT_FALSE(file.commit());  // nothing left to commit
  // After the commit the target is the only entry; no temporary name remains beside it.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, RelativeNameIsWrittenInTheCurrentFolder) {
  Folder folder;
  const fs::path here = fs::current_path();
  // The current folder belongs to the whole process. Until it is restored, results are only kept
  // in variables, because an ASSERT that returned early would leave later tests running in the
  // wrong folder.
  fs::current_path(folder.path);
  AtomicFile file;
  bool opened = file.open("plain.txt");
  if (opened) std::fputs("x", file.stream());
  // The commit is tried only if the open succeeded, so `committed` stands for both steps in the
  // check below.
  bool committed = opened && file.commit();
  fs::current_path(here);
  EXPECT_TRUE(committed);
  EXPECT_EQ(readFile(folder.path / "plain.txt"), "x");
}

}  // namespace
