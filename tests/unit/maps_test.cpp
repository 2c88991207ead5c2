// The map file reader and the ten map records: every key, value kind and limit, and the line
// rules (comments, "@", keys with blanks inside, long lines read in parts).
#include <gtest/gtest.h>

#include "support.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mapping/maps.h"

namespace tovra {
namespace {

using tovra::testing::readMapFile;

// Gives a test its own temporary folder and a way to put map texts into files there, since the
// reader under test takes a path. The tests that touch files build on it; the variable and
// current-map tests use plain TEST because they work in memory.
class MapFileTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running. With an empty folder name, a path
  // such as folder_ + "/sub" would point at the root of the file system.
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  // The result goes straight to readMapFile as the path. The counter is part of the name
  // (map0.ini, map1.ini and so on), so a test that writes many files, such as the table of line
  // rules, gives each text a file of its own.
  std::string write(const std::string& text) {
    return temp_.write("map" + std::to_string(files_++) + ".ini", text);
  }

  tovra::testing::TempFolder temp_{"tovra-maps"};
  // Members are initialised in the order they are declared, so temp_ has to stay above this line:
  // its path is copied here.
  std::string folder_ = temp_.path;
  int files_ = 0;
};

// Every field of every record and every process-wide setting, so that a case also shows that
// nothing else changed.
void expectSameMaps(const Maps& actual, const Maps& expected, const std::string& name) {
  // Going through all the records, not just the one a case names, catches a setting that lands in
  // the wrong record: both the record it missed and the one it hit then differ.
  for (int k = 0; k < kMapCount; ++k) {
    const MapRecord& a = actual.records[k];
    const MapRecord& e = expected.records[k];
    const std::string where = name + ", record " + std::to_string(k);
    // Floats are compared exactly here, without a tolerance, so an expected value must be the very
    // float that is stored: 0.1f for "pspread = 0.1", and exactly 4.0f for a value cut to its
    // limit.
    EXPECT_EQ(a.pitch, e.pitch) << where;
    EXPECT_EQ(a.duration, e.duration) << where;
    EXPECT_EQ(a.velocity, e.velocity) << where;
    EXPECT_EQ(a.pspread, e.pspread) << where;
    EXPECT_EQ(a.dspread, e.dspread) << where;
    EXPECT_EQ(a.vspread, e.vspread) << where;
    EXPECT_EQ(a.dmultiplier, e.dmultiplier) << where;
    // Fatal because the next line follows the pointer. It leaves this helper alone, not the
    // calling test, so a table loop still goes on to its next case.
    ASSERT_NE(a.scale, nullptr) << where;
    // The degrees are compared, not the pointers: a scale read from a file and the one built by
    // useUser for the expected side are two objects even when they hold the same notes.
    EXPECT_EQ(a.scale->degrees, e.scale->degrees) << where;
    EXPECT_EQ(a.scalefn, e.scalefn) << where;
    EXPECT_EQ(a.transpose, e.transpose) << where;
    EXPECT_EQ(a.tstack, e.tstack) << where;
    EXPECT_EQ(a.fstacks, e.fstacks) << where;
  }
  // These settings belong to the whole map file, not to a record. The current map and the two
  // InForce switches are not compared here; tests that care about them check them on their own.
  EXPECT_EQ(actual.tempo, expected.tempo) << name;
  EXPECT_EQ(actual.writeParameters, expected.writeParameters) << name;
  EXPECT_EQ(actual.haveSeed, expected.haveSeed) << name;
  // A seed value has a meaning only when one was given, so without haveSeed a difference in the
  // number does not count as a change.
  if (expected.haveSeed) {
    EXPECT_EQ(actual.seed, expected.seed) << name;
  }
}

// Points the record at the shared built-in scale, the same object on each call, so nothing has to
// be kept alive for it.
void useBuiltin(MapRecord& record, int which) {
  record.scale = &builtinScale(which);
}

// A user's scale for the expected side; kept alive by the test's list.
std::vector<std::unique_ptr<Scale>> expectedScales;
// Builds a scale from final, zero-based degrees, the octave at the end included. The record holds
// a plain pointer while expectedScales owns the object, so the pointer stays good after this
// function returns.
void useUser(MapRecord& record, std::vector<int64_t> degrees) {
  auto scale = std::make_unique<Scale>();
  scale->degrees = std::move(degrees);
  // The address is taken before the move below, which leaves the local pointer empty. It stays
  // valid when the list grows, because the vector then moves the owning pointers and not the
  // scales themselves.
  record.scale = scale.get();
  expectedScales.push_back(std::move(scale));
}

// Fills a text with blanks up to an exact width, to build long lines: "transpose = 3" has 13
// characters, so a width of 254 adds 241 blanks. A text longer than the width would be cut.
std::string padded(const std::string& text, size_t width) {
  std::string out = text;
  out.resize(width, ' ');
  return out;
}

// Each case starts from the defaults on both sides, reads its text into one and applies its
// expected changes to the other. Comparing the whole maps then shows both that the setting arrived
// and that nothing else moved.
TEST_F(MapFileTest, KeysValuesAndLineRules) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(Maps&)> expect;  // the changes from the defaults
  };
  // Serves the lines that must be ignored as well as those that set a value back to its default.
  auto none = [](Maps&) {};
  // Bad values do not all end alike. Text that is no number leaves tempo as it was but stores 0
  // for a seed or a pspread; a number out of range is cut to the nearest limit for the spreads,
  // while a tempo of 0 or less is ignored. The dmultiplier is stored as four times its magnitude,
  // at most 16: 0.5 gives 2, -2 gives 8, 5 gives 16, and the default 1 gives 4.
  const Case cases[] = {
      {"empty file", "", none},
      {"comments and blank lines", "# a map\n\n   \n\t# indented comment\n\r\n#tempo = 60\n", none},
      // Process-wide settings.
      {"tempo", "tempo = 90\n", [](Maps& m) { m.tempo = 90; }},
      {"tempo before a comment", "tempo = 90# ninety\n", [](Maps& m) { m.tempo = 90; }},
      {"tempo with sign and tail", "TEMPO=+75bpm\n", [](Maps& m) { m.tempo = 75; }},
      {"tempo 0 ignored", "tempo = 90\ntempo = 0\n", [](Maps& m) { m.tempo = 90; }},
      {"negative tempo ignored", "tempo = -40\n", none},
      {"tempo not a number ignored", "tempo = fast\n", none},
      {"tempo saturates", "tempo = 99999999999\n", [](Maps& m) { m.tempo = INT32_MAX; }},
      {"writeparameters off", "writeparameters = off\n", [](Maps& m) { m.writeParameters = false; }},
      {"writeparameters words that turn it off", "writeparameters=0\n", [](Maps& m) { m.writeParameters = false; }},
      {"writeparameters N", "writeparameters = N\n", [](Maps& m) { m.writeParameters = false; }},
      {"writeparameters No", "writeparameters = No\n", [](Maps& m) { m.writeParameters = false; }},
      {"writeparameters blanks removed", "writeparameters = o f f\n", [](Maps& m) { m.writeParameters = false; }},
      {"writeparameters false leaves it on", "writeparameters = false\n", none},
      {"writeparameters back on", "writeparameters = off\nwriteparameters = whatever\n", none},
      {"seed", "seed = 1234\n", [](Maps& m) { m.haveSeed = true, m.seed = 1234; }},
      {"seed -1", "seed = -1\n", [](Maps& m) { m.haveSeed = true, m.seed = -1; }},
      {"randomseed", "RandomSeed = 77\n", [](Maps& m) { m.haveSeed = true, m.seed = 77; }},
      {"seed not a number is 0", "seed = x\n", [](Maps& m) { m.haveSeed = true, m.seed = 0; }},
      {"seed saturates", "seed = -99999999999\n", [](Maps& m) { m.haveSeed = true, m.seed = INT32_MIN; }},
      // Integers and reals of the target record.
      {"transpose", "transpose = -7\n", [](Maps& m) { m.records[0].transpose = -7; }},
      {"transpose saturates", "transpose = 3000000000\n", [](Maps& m) { m.records[0].transpose = INT32_MAX; }},
      {"transpose not a number", "transpose = 5\ntranspose = up\n", none},
      {"pspread", "pspread = 2.5\n", [](Maps& m) { m.records[0].pspread = 2.5f; }},
      {"pspread limited above", "pspread = 7\n", [](Maps& m) { m.records[0].pspread = 4.0f; }},
      {"pspread limited below", "pspread = -9\n", [](Maps& m) { m.records[0].pspread = -4.0f; }},
      {"pspread at the limit", "pspread = -4\n", [](Maps& m) { m.records[0].pspread = -4.0f; }},
      {"pspread leading dot", "pspread = .5\n", [](Maps& m) { m.records[0].pspread = 0.5f; }},
      {"pspread trailing dot", "pspread = 3.\n", [](Maps& m) { m.records[0].pspread = 3.0f; }},
      {"pspread exponent", "pspread = 25e-1x\n", [](Maps& m) { m.records[0].pspread = 2.5f; }},
      {"pspread rounded to float", "pspread = 0.1\n", [](Maps& m) { m.records[0].pspread = 0.1f; }},
      {"pspread overflowing", "pspread = 1e999\n", [](Maps& m) { m.records[0].pspread = 4.0f; }},
      {"pspread no inf", "pspread = inf\n", [](Maps& m) { m.records[0].pspread = 0.0f; }},
      {"pspread no nan", "pspread = nan\n", [](Maps& m) { m.records[0].pspread = 0.0f; }},
      {"pspread no hexadecimal", "pspread = 0x3\n", [](Maps& m) { m.records[0].pspread = 0.0f; }},
      {"pspread not a number", "pspread = wide\n", [](Maps& m) { m.records[0].pspread = 0.0f; }},
      {"dspread", "dspread = -3.5\n", [](Maps& m) { m.records[0].dspread = -3.5f; }},
      {"dspread limited", "dspread = 8.5\n", [](Maps& m) { m.records[0].dspread = 8.0f; }},
      {"dspread limited below", "dspread = -1e30\n", [](Maps& m) { m.records[0].dspread = -8.0f; }},
      {"vspread", "vspread = 6\n", [](Maps& m) { m.records[0].vspread = 6.0f; }},
      {"vspread limited", "vspread = -8.25\n", [](Maps& m) { m.records[0].vspread = -8.0f; }},
      {"dmultiplier", "dmultiplier = 0.5\n", [](Maps& m) { m.records[0].dmultiplier = 2.0f; }},
      {"dmultiplier of 1 is the default", "dmultiplier = 1\n", none},
      {"dmultiplier negative", "dmultiplier = -2\n", [](Maps& m) { m.records[0].dmultiplier = 8.0f; }},
      {"dmultiplier limited", "dmultiplier = 5\n", [](Maps& m) { m.records[0].dmultiplier = 16.0f; }},
      {"dmultiplier negative limited", "dmultiplier = -1e999\n", [](Maps& m) { m.records[0].dmultiplier = 16.0f; }},
      {"dmultiplier 0", "dmultiplier = 0\n", [](Maps& m) { m.records[0].dmultiplier = 0.0f; }},
      {"dmultiplier rounded once", "dmultiplier = 0.3\n", [](Maps& m) { m.records[0].dmultiplier = 1.2f; }},
      // Words.
      {"pitch Forward X", "pitch = Forward X\n", [](Maps& m) { m.records[0].pitch = kVarFx; }},
      {"pitch statelength", "pitch = statelength\n", [](Maps& m) { m.records[0].pitch = kVarLength; }},
      {"duration statelength refused", "duration = statelength\n", none},
      {"velocity statelength refused", "velocity = StateLength\n", none},
      {"duration", "duration = UP Y\n", [](Maps& m) { m.records[0].duration = kVarUy; }},
      {"volume thick", "volume = thick\n", [](Maps& m) { m.records[0].velocity = kVarThickness; }},
      {"velocity", "velocity = lz\n", [](Maps& m) { m.records[0].velocity = kVarLz; }},
      {"unknown variable", "pitch = y\npitch = w\n", [](Maps& m) { m.records[0].pitch = kVarY; }},
      {"word with = inside", "pitch = y = z\n", none},
      {"scalefn Slide To", "scalefn = steps\nscalefn = Slide To\n", none},
      {"scalefn steps", "scalefn = steps\n", [](Maps& m) { m.records[0].scalefn = pitchSteps; }},
      {"scalefn constant", "ScaleFn = CONSTANT\n", [](Maps& m) { m.records[0].scalefn = pitchConstant; }},
      {"scalefn ignore", "scalefn = ig nore\n", [](Maps& m) { m.records[0].scalefn = pitchIgnore; }},
      {"scalefn unknown", "scalefn = bend\n", none},
      {"scale word", "scale = Penta 1\n", [](Maps& m) { useBuiltin(m.records[0], kPenta1); }},
      {"scale diminished", "scale = DIMINISHED\n", [](Maps& m) { useBuiltin(m.records[0], kDiminished); }},
      {"scale twelvetone", "scale = twelve tone\n", [](Maps& m) { useBuiltin(m.records[0], kTwelveTone); }},
      {"scale unknown word", "scale = minor\nscale = lydian\n", [](Maps& m) { useBuiltin(m.records[0], kMinor); }},
      {"scale printable name is not a word", "scale = diminshed\n", none},
      {"scale user's", "scale = 1, 3 5 6 8 10 12\n",
       [](Maps& m) { useUser(m.records[0], {0, 2, 4, 5, 7, 9, 11, 12}); }},
      {"scale user's odd octave", "scale = 3 6 10 # comment\n", [](Maps& m) { useUser(m.records[0], {2, 5, 9, 14}); }},
      {"scale user's after tabs", "scale =\t\t12 1\n", [](Maps& m) { useUser(m.records[0], {11, 0, 23}); }},
      {"scale list not beginning with a digit", "scale = -1 3\n", none},
      {"scale list with no usable number", "scale = whole\nscale = 0, -3\n", [](Maps& m) { useBuiltin(m.records[0], kWhole); }},
      {"scale list longer than a short buffer",
       "scale = 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25\n", [](Maps& m) {
         // A user's list counts from 1 and is stored from 0, with an octave of its first degree
         // added at the end: "3 6 10" becomes 2, 5, 9 and then 2 + 12 = 14.
         std::vector<int64_t> d;
         for (int v = 0; v < 25; ++v) d.push_back(v);
         // The closing degree is 36, not 12: it is still a whole number of octaves above the first
         // degree, 0, but has to lie above the highest degree, 24.
         d.push_back(24 + 0 + 12);
         useUser(m.records[0], d);
       }},
      // Switches.
      {"tstack Y", "tstack = Y\n", [](Maps& m) { m.records[0].tstack = true; }},
      {"tstack true is off", "tstack = on\ntstack = true\n", none},
      {"tstack 2 is off", "tstack = 1\ntstack = 2\n", none},
      {"transposestack yes", "TransposeStack = yes\n", [](Maps& m) { m.records[0].tstack = true; }},
      {"fstacks on", "fstacks = O N\n", [](Maps& m) { m.records[0].fstacks = true; }},
      {"factorstacks 1", "factorstacks = 1\n", [](Maps& m) { m.records[0].fstacks = true; }},
      {"fstacks off", "fstacks = y\nfstacks = off\n", none},
      // Target record.
      {"mapnumber", "mapnumber = 3\ntranspose = 5\n", [](Maps& m) { m.records[3].transpose = 5; }},
      {"mapnumber 9", "transpose = 1\nmapnumber=9\ntstack = on\n", [](Maps& m) {
         // Settings ahead of any mapnumber line go to record 0; those after it go to the record it
         // names. As the cases below show, a number outside 0 to 9 or a word selects record 0
         // again instead of keeping the last target.
         m.records[0].transpose = 1;
         m.records[9].tstack = true;
       }},
      {"mapnumber 12 is record 0", "mapnumber = 4\nmapnumber = 12\ntranspose = 5\n",
       [](Maps& m) { m.records[0].transpose = 5; }},
      {"mapnumber -1 is record 0", "mapnumber = 4\nmapnumber = -1\ntranspose = 5\n",
       [](Maps& m) { m.records[0].transpose = 5; }},
      {"mapnumber 10 is record 0", "mapnumber = 4\nmapnumber = 10\ntranspose = 5\n",
       [](Maps& m) { m.records[0].transpose = 5; }},
      {"mapnumber not a number is record 0", "mapnumber = 4\nmapnumber = four\ntranspose = 5\n",
       [](Maps& m) { m.records[0].transpose = 5; }},
      {"sections accumulate", "mapnumber=2\npitch=z\nmapnumber=5\npitch=y\nmapnumber=2\npspread=-1\npitch=fy\n",
       [](Maps& m) {
         // Coming back to record 2 continues it instead of starting it afresh: the later pitch
         // replaces z, the pspread is added, and record 5 keeps what it got in between.
         m.records[2].pitch = kVarFy;
         m.records[2].pspread = -1.0f;
         m.records[5].pitch = kVarY;
       }},
      {"process settings in any section", "mapnumber = 6\ntempo = 100\nseed = 5\n", [](Maps& m) {
         // Neither setting is tied to the target record, so record 6 stays at its defaults.
         m.tempo = 100;
         m.haveSeed = true, m.seed = 5;
       }},
      {"user's scale in another record", "mapnumber = 7\nscale = 1 4 8\n",
       [](Maps& m) { useUser(m.records[7], {0, 3, 7, 12}); }},
      // Line rules.
      {"@ ends the map", "transpose = 1\n@\ntranspose = 2\ntempo = 60\n", [](Maps& m) { m.records[0].transpose = 1; }},
      {"indented @ with text", "transpose = 1\n  \t@ tempo = 60\ntempo = 70\n", [](Maps& m) { m.records[0].transpose = 1; }},
      {"@ inside a comment does not end", "# @\ntempo = 80\n", [](Maps& m) { m.tempo = 80; }},
      {"@ after the key does not end", "tempo = 80 @\ntranspose = 2\n", [](Maps& m) {
         // The number ends at the blank, and "@" closes the map only as the first character of a
         // line that is not blank. The transpose on the next line is therefore still read.
         m.tempo = 80;
         m.records[0].transpose = 2;
       }},
      {"line without =", "tempo 90\ntranspose 4\n", none},
      {"empty key", "= 90\n", none},
      {"unknown key", "tempi = 90\nmaps = 2\ntranspose = 1\n", [](Maps& m) { m.records[0].transpose = 1; }},
      {"blanks inside the key", "t e m p o = 95\nmap number = 2\np spread\t= 3\n", [](Maps& m) {
         // Blanks and tabs are taken out of a key before it is looked up, so "map number" selects
         // record 2 and the pspread after it lands there.
         m.tempo = 95;
         m.records[2].pspread = 3.0f;
       }},
      {"keys in any case", "PSpread = 2\nVOLUME = thickness\nPiTcH = Z\n", [](Maps& m) {
         // "volume" is a second name for velocity, so it changes that field.
         m.records[0].pspread = 2.0f;
         m.records[0].velocity = kVarThickness;
         m.records[0].pitch = kVarZ;
       }},
      {"only the first = splits", "scalefn == steps\n", none},
      {"carriage returns", "tempo = 90\r\npitch = leftx\r\nscale = 3 6 10\r\ntstack = on\r\nwriteparameters = off\r\n",
       [](Maps& m) {
         // The carriage return in front of each line feed must not become part of a value: "leftx"
         // or "off" with one attached would match no word.
         m.tempo = 90;
         m.records[0].pitch = kVarLx;
         useUser(m.records[0], {2, 5, 9, 14});
         m.records[0].tstack = true;
         m.writeParameters = false;
       }},
      {"no line feed at the end", "tempo = 88", [](Maps& m) { m.tempo = 88; }},
      {"zero byte ends the line's text", std::string("tempo = 9\0 0\ntranspose = 1\n", 27), [](Maps& m) {
         // The length is passed because a string made from a bare literal would stop at the zero
         // byte. It counts 13 bytes for the first line (9, the zero, " 0" and the line feed) and
         // 14 for the second, so it has to change with the text. The tempo is 9, not 90, and the
         // next line still counts.
         m.tempo = 9;
         m.records[0].transpose = 1;
       }},
      // Lines are read whole, however long.
      {"long comment line", "#" + std::string(253, 'x') + "tempo = 77\n", none},
      {"a long line is one setting", padded("transpose = 3", 254) + "pitch = z\n",
       [](Maps& m) { m.records[0].transpose = 3; }},
      {"a long line's tail does not end the file", padded("transpose = 3", 254) + "@\ntempo = 60\n", [](Maps& m) {
         // The "@" stands at position 254 of the same line. A reader that took the line in pieces
         // and treated each as a new line would see it at the front of one and stop before the
         // tempo.
         m.records[0].transpose = 3;
         m.tempo = 60;
       }},
      {"a long run of blanks before the key", std::string(250, ' ') + "tempo = 61\n", [](Maps& m) { m.tempo = 61; }},
      {"a zero byte ends a long line's text", "tempo = 91" + std::string(1, '\0') + std::string(300, 'x') +
       "\ntranspose = 2\n", [](Maps& m) {
         // What follows the zero byte is dropped, yet the reader must still go through the 300
         // characters to the line feed, or the transpose after it would be lost or misread.
         m.tempo = 91;
         m.records[0].transpose = 2;
       }},
  };
  for (const Case& c : cases) {
    Maps actual;
    // Both sides get their defaults from the same function, so this table proves changes only.
    // What some of the defaults are is checked in the test of the current map, where record 0 is
    // made current untouched.
    initMapRecords(actual);
    Maps expected;
    initMapRecords(expected);
    c.expect(expected);
    // Not fatal, so that the comparison below still shows which fields went wrong and the
    // remaining cases run.
    EXPECT_EQ(readMapFile(actual, write(c.text)), 0) << c.name;
    expectSameMaps(actual, expected, c.name);
  }
}

TEST_F(MapFileTest, InitialisingAgainClearsEveryRecord) {
  Maps maps;
  // Dirty every field first: the defaults must come from initMapRecords itself.
  ASSERT_EQ(readMapFile(maps, write("pitch=z\nduration=x\nvelocity=y\npspread=2\ndspread=2\nvspread=2\n"
                                    "dmultiplier=2\nscale=3 5\nscalefn=steps\ntranspose=4\ntstack=on\nfstacks=on\n")),
            0);
  // Set by hand because reading a file with "tstack=on" fills the record's switch, while the pair
  // in force is changed by makeMapCurrent.
  maps.tstackInForce = maps.fstacksInForce = true;
  initMapRecords(maps);
  Maps fresh;
  initMapRecords(fresh);
  expectSameMaps(maps, fresh, "initialised again");
  // Checked apart because expectSameMaps does not look at these two.
  EXPECT_FALSE(maps.tstackInForce);
  EXPECT_FALSE(maps.fstacksInForce);
}

// A failed read must return -1 and leave the maps as they were, so that a caller can go on with
// the defaults.
TEST_F(MapFileTest, FilesThatCannotBeReadLeaveTheDefaults) {
  // A directory fails differently from a missing file: on Linux it can be opened for reading, and
  // the error comes only with the first read. The reader has to notice that too and not take it
  // for an empty file.
  ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"missing", folder_ + "/none.ini"},
      {"directory", folder_ + "/sub"},
      {"empty name", ""},
  };
  for (const Case& c : cases) {
    Maps maps;
    initMapRecords(maps);
    Maps expected;
    initMapRecords(expected);
    EXPECT_EQ(readMapFile(maps, c.path), -1) << c.name;
    expectSameMaps(maps, expected, c.name);
  }
}

TEST(MapVariables, EveryNameOfTheFifteenQuantities) {
  struct Case {
    const char* word;
    int id;
  };
  const Case cases[] = {
      {"x", kVarX},          {"y", kVarY},           {"z", kVarZ},
      {"forwardx", kVarFx},  {"fx", kVarFx},         {"forwardy", kVarFy},       {"fy", kVarFy},
      {"forwardz", kVarFz},  {"fz", kVarFz},         {"upx", kVarUx},            {"ux", kVarUx},
      {"upy", kVarUy},       {"uy", kVarUy},         {"upz", kVarUz},            {"uz", kVarUz},
      {"leftx", kVarLx},     {"lx", kVarLx},         {"lefty", kVarLy},          {"ly", kVarLy},
      {"leftz", kVarLz},     {"lz", kVarLz},         {"length", kVarLength},     {"drawlength", kVarDrawLength},
      {"dlength", kVarDrawLength}, {"thickness", kVarThickness}, {"thick", kVarThickness},
      {"ForwardX", kVarFx},  {"LENGTH", kVarLength},
  };
  for (const Case& c : cases) {
    // The flag decides on "statelength" alone, so the ordinary names must give the same id either
    // way, in any mix of upper and lower case.
    EXPECT_EQ(findVariable(c.word, false), c.id) << c.word;
    EXPECT_EQ(findVariable(c.word, true), c.id) << c.word;
  }
  // Not a quantity of its own: it shares the id of "length". In a map file it is accepted for
  // pitch and refused for duration and velocity, which is what the flag is for.
  EXPECT_EQ(findVariable("statelength", true), kVarLength);
  EXPECT_EQ(findVariable("STATELENGTH", true), kVarLength);
  EXPECT_EQ(findVariable("statelength", false), -1);
  // Names match as a whole, so beginnings such as "forward" or "thicknes" are refused. "left x"
  // fails here although a map file may say "Forward X", because the blanks are removed before the
  // lookup and not by it.
  for (const char* word : {"", "w", "forward", "f", "up", "left x", "thicknes", "time", "angle"}) {
    EXPECT_EQ(findVariable(word, true), -1) << "'" << word << "'";
  }
}

TEST(MapCurrent, CopiesOneRecordAndOnlyOptionallyItsSwitches) {
  Maps maps;
  initMapRecords(maps);
  // The fields checked below get values unlike those of record 0, so a field that was not copied
  // shows up.
  MapRecord& r = maps.records[4];
  r.pitch = kVarUz;
  r.duration = kVarThickness;
  r.velocity = kVarLength;
  r.pspread = -2.5f;
  r.dspread = 7.0f;
  r.vspread = 0.25f;
  r.dmultiplier = 12.0f;
  r.scale = &builtinScale(kBlue1);
  r.scalefn = pitchIgnore;
  r.transpose = 9;
  r.tstack = true;
  r.fstacks = true;

  makeMapCurrent(maps, 4, false);
  const CurrentMap& c = maps.current;
  EXPECT_EQ(c.pitch, kVarUz);
  EXPECT_EQ(c.duration, kVarThickness);
  EXPECT_EQ(c.velocity, kVarLength);
  EXPECT_EQ(c.pspread, -2.5f);
  EXPECT_EQ(c.dspread, 7.0f);
  EXPECT_EQ(c.vspread, 0.25f);
  EXPECT_EQ(c.dmultiplier, 12.0f);
  EXPECT_EQ(c.scale, &builtinScale(kBlue1));
  EXPECT_EQ(c.scalefn, pitchIgnore);
  // The switches in force start off. Record 4 has both on, so they would read true here if the
  // copy had taken them along.
  EXPECT_FALSE(maps.tstackInForce);
  EXPECT_FALSE(maps.fstacksInForce);

  makeMapCurrent(maps, 4, true);
  EXPECT_TRUE(maps.tstackInForce);
  EXPECT_TRUE(maps.fstacksInForce);

  // Back to record 0 without the switches: the notes follow record 0, the switches stay.
  makeMapCurrent(maps, 0, false);
  // Record 0 was not touched after initMapRecords, so these are the defaults: pitch from x, the
  // major scale, slide to, and a dmultiplier of 1 stored as 4.
  EXPECT_EQ(maps.current.pitch, kVarX);
  EXPECT_EQ(maps.current.scale, &builtinScale(kMajor));
  EXPECT_EQ(maps.current.scalefn, pitchSlideTo);
  EXPECT_EQ(maps.current.dmultiplier, 4.0f);
  EXPECT_TRUE(maps.tstackInForce);
  EXPECT_TRUE(maps.fstacksInForce);
  // Asking for the switches also turns them off when the record has them off; they are copied, not
  // added to those already in force.
  makeMapCurrent(maps, 0, true);
  EXPECT_FALSE(maps.tstackInForce);
  EXPECT_FALSE(maps.fstacksInForce);
}

TEST_F(MapFileTest, EachUserScaleLineMakesItsOwnScale) {
  Maps maps;
  initMapRecords(maps);
  ASSERT_EQ(readMapFile(maps, write("scale = 3 6 10\nmapnumber = 1\nscale = 3 6 10\nmapnumber = 2\nscale = major\n")), 0);
  // Fatal, since the degrees are read through this pointer two lines further down.
  ASSERT_NE(maps.records[0].scale, nullptr);
  EXPECT_NE(maps.records[0].scale, maps.records[1].scale);  // each line makes its own scale
  EXPECT_EQ(maps.records[0].scale->degrees, maps.records[1].scale->degrees);
  // Built-in scales are shared, so here the address itself must match.
  EXPECT_EQ(maps.records[2].scale, &builtinScale(kMajor));
  // The note routines see the user's scale through the current map.
  makeMapCurrent(maps, 1, false);
  // The line "3 6 10" became the degrees 2, 5, 9 and 14. Pitch 3 lies between 2 and 5 and moves up
  // to 5.
  EXPECT_EQ(maps.current.scalefn(3, *maps.current.scale), 5);  // slide to the degree 5
}

}  // namespace
}  // namespace tovra
