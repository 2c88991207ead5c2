// The driver: the command line, the output names derived from the rule file's name, and the
// arithmetic-fault watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <csignal>

#include "driver/report.h"
#include "driver/settings.h"
#include "driver/variations.h"
#include "engine/engine.h"
#include "driver/terminal.h"

using namespace tovra;

namespace {

// The production and mutation names come from the rule file's name alone, while a non-empty -f
// replaces it as the source of the MIDI name only. With rule file x.l and -f Test.abc the run gets
// x.out, Test.mid and x.mx.
TEST(FileNames, OutputNamesFromTheRuleFile) {
  struct Case {
    const char* name;
    std::string ruleFile;
    std::string midiOption;  // what -f gave
    std::string production, midi, mutated;
  };
  // An extension is replaced only when something follows the dot and the dot is in the last path
  // part. So "SONG." keeps its dot and becomes "SONG..out", and "V1.2/SONG" becomes
  // "V1.2/SONG.out" rather than "V1.out".
  const Case cases[] = {
      {"case kept", "mylsys01.L", "", "mylsys01.out", "mylsys01.mid", "mylsys01.mx"},
      {"no extension", "SONG", "", "SONG.out", "SONG.mid", "SONG.mx"},
      {"trailing dot", "SONG.", "", "SONG..out", "SONG..mid", "SONG..mx"},
      {"dot in the folder", "V1.2/SONG", "", "V1.2/SONG.out", "V1.2/SONG.mid", "V1.2/SONG.mx"},
      {"-f without extension", "x.l", "Test", "x.out", "Test.mid", "x.mx"},
      {"-f extension replaced", "x.l", "Test.abc", "x.out", "Test.mid", "x.mx"},
      {"-f in a dotted folder", "x.l", "d.v/Out", "x.out", "d.v/Out.mid", "x.mx"},
      {"mx rule file is its own mutation file", "old.mx", "", "old.out", "old.mid", "old.mx"},
  };
  for (const Case& c : cases) {
    EngineRequest request;
    request.ruleFileName = c.ruleFile;
    request.midiFileName = c.midiOption;
    EngineRun run;
    deriveOutputNames(request, run);
    EXPECT_EQ(run.productionFileName, c.production) << c.name;
    EXPECT_EQ(run.midiFileName, c.midi) << c.name;
    EXPECT_EQ(run.mutatedFileName, c.mutated) << c.name;
  }
}

// ---- command line ----------------------------------------------------------------------------

TEST(CommandLine, Table) {
  // The defaults here restate what the parser must leave when an option is absent, so the first
  // case, with an empty Expected, checks them all. Rows fill the fields by position: a new field
  // in the middle would shift the values of each row.
  struct Expected {
    std::string ruleFile;
    std::string mapFile = "tovra.ini";
    std::string midiFile;
    int32_t mutations = 0;
    // A depth of -1 means that none was asked for, which is why "-r-1" gives the same result as no
    // -r, while a bare -r gives 0.
    int32_t depth = -1;
    // The option counts in units of 1024, so -s100 gives 102400. The field needs 64 bits:
    // -s4194304 gives 4294967296, one more than 32 unsigned bits can hold.
    int64_t space = 2097152;
    bool split = false;
  };
  struct Case {
    const char* name;
    std::vector<const char*> arguments;
    Expected expected;
  };
  // An option without an attached value takes the next argument only if that fits and a file
  // argument still remains for the rule file. In "-r 5 a.l" the depth is 5, but in "-r 5" alone
  // the 5 is the rule file and the depth stays 0. Numbers stop at INT32_MAX before -s is
  // multiplied, so its largest result is 2147483647 * 1024.
  const std::vector<Case> cases = {
      {"no arguments", {}, {}},
      {"options alone", {"-r5", "-m3", "-t"}, {"", "tovra.ini", "", 3, 5, 2097152, true}},
      {"lower-case letters",
       {"-imy.ini", "-fTest", "-r5", "-m3", "-s100", "-t", "mylsys01.L"},
       {"mylsys01.L", "my.ini", "Test", 3, 5, 100 * 1024, true}},
      {"upper-case letters keep the values' case",
       {"-IMy.Ini", "-FTest.abc", "-R7", "-M2", "-S1", "-T", "Song.l"},
       {"Song.l", "My.Ini", "Test.abc", 2, 7, 1024, true}},
      {"order does not matter", {"a.l", "-r2"}, {"a.l", "tovra.ini", "", 0, 2, 2097152, false}},
      {"-r alone is depth 0", {"-r", "a.l"}, {"a.l", "tovra.ini", "", 0, 0, 2097152, false}},
      {"-r-1 is no -r", {"-r-1", "a.l"}, {"a.l", "tovra.ini", "", 0, -1, 2097152, false}},
      {"-r other negative kept", {"-r-7", "a.l"}, {"a.l", "tovra.ini", "", 0, -7, 2097152, false}},
      {"one argument '-r 5'", {"-r 5", "a.l"}, {"a.l", "tovra.ini", "", 0, 5, 2097152, false}},
      {"-r not a number", {"-rx", "a.l"}, {"a.l", "tovra.ini", "", 0, 0, 2097152, false}},
      {"later option wins", {"-r3", "-r4", "a.l"}, {"a.l", "tovra.ini", "", 0, 4, 2097152, false}},
      {"-m negative", {"-m-3", "a.l"}, {"a.l", "tovra.ini", "", -3, -1, 2097152, false}},
      {"-m saturates", {"-m99999999999", "a.l"}, {"a.l", "tovra.ini", "", INT32_MAX, -1, 2097152, false}},
      {"-tanything", {"-tanything", "a.l"}, {"a.l", "tovra.ini", "", 0, -1, 2097152, true}},
      {"-x and a lone - ignored", {"-x5", "-", "a.l"}, {"a.l", "tovra.ini", "", 0, -1, 2097152, false}},
      {"two file arguments: the second wins", {"first.l", "second.l"}, {"second.l", "tovra.ini", "", 0, -1, 2097152, false}},
      {"an empty argument is a file argument", {"a.l", ""}, {"", "tovra.ini", "", 0, -1, 2097152, false}},
      {"empty -i names no map file", {"-i", "a.l"}, {"a.l", "", "", 0, -1, 2097152, false}},
      {"empty -f", {"-f", "a.l"}, {"a.l", "tovra.ini", "", 0, -1, 2097152, false}},
      {"-s in 64 bits", {"-s4194304", "a.l"}, {"a.l", "tovra.ini", "", 0, -1, 4294967296LL, false}},
      {"-s saturated before the shift",
       {"-s99999999999", "a.l"},
       {"a.l", "tovra.ini", "", 0, -1, int64_t{INT32_MAX} * 1024, false}},
      {"-s0", {"-s0", "a.l"}, {"a.l", "tovra.ini", "", 0, -1, 0, false}},
      {"file name with a hash kept as typed", {"#x.l"}, {"#x.l", "tovra.ini", "", 0, -1, 2097152, false}},
      {"-r 5: the next argument", {"-r", "5", "a.l"}, {"a.l", "tovra.ini", "", 0, 5, 2097152, false}},
      {"-i my.ini and -f out after the file", {"a.l", "-i", "my.ini", "-f", "out"}, {"a.l", "my.ini", "out", 0, -1, 2097152, false}},
      {"-m 3 -s 64", {"-m", "3", "-s", "64", "a.l"}, {"a.l", "tovra.ini", "", 3, -1, 64 * 1024, false}},
      {"the only file argument stays the rule file", {"-r", "5"}, {"5", "tovra.ini", "", 0, 0, 2097152, false}},
      {"-f takes one and leaves one", {"-f", "out", "-i", "a.l"}, {"a.l", "", "out", 0, -1, 2097152, false}},
      {"no number for -r", {"-r", "b.l", "a.l"}, {"a.l", "tovra.ini", "", 0, 0, 2097152, false}},
      {"a value beginning with -", {"-f", "-t", "a.l"}, {"a.l", "tovra.ini", "", 0, -1, 2097152, true}},
      {"-- ends the options", {"-r2", "--", "-x.l"}, {"-x.l", "tovra.ini", "", 0, 2, 2097152, false}},
      {"after -- a value is a file", {"-r", "--", "5"}, {"5", "tovra.ini", "", 0, 0, 2097152, false}},
      {"a second -- is a file name", {"--", "--"}, {"--", "tovra.ini", "", 0, -1, 2097152, false}},
  };
  for (const Case& c : cases) {
    // The program's name takes the first place, as in main, and is not read as a file argument. No
    // null pointer closes this array, so the count passed to the parser is its only bound.
    std::vector<const char*> argv = {"tovra"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // Fresh settings for each case, or an option from an earlier row would pass for a default in a
    // later one.
    Settings settings;
    parseCommandLine(settings, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(settings.ruleFileName, c.expected.ruleFile) << c.name;
    EXPECT_EQ(settings.mapFileName, c.expected.mapFile) << c.name;
    EXPECT_EQ(settings.midiFileName, c.expected.midiFile) << c.name;
    EXPECT_EQ(settings.mutationCount, c.expected.mutations) << c.name;
    EXPECT_EQ(settings.recursionDepth, c.expected.depth) << c.name;
    EXPECT_EQ(settings.productionSpaceSize, c.expected.space) << c.name;
    EXPECT_EQ(settings.splitTracks, c.expected.split) << c.name;
  }
}

// The overload with diagnostics is stricter than the one used in the table: there "-rx" quietly
// gives depth 0, here "-rfive" must set usageError. A command line with several mistakes, like the
// last one, must still be answered with a single line.
TEST(CommandLine, UsageErrorsAreOneLine) {
  const std::vector<std::vector<const char*>> cases = {
      {"-rfive", "a.l"}, {"-s2k", "a.l"}, {"-r5x", "a.l"}, {"-mabc", "a.l"}, {"-x", "--wave=x.wav", "a.l", "b.l"},
      {"-r", "five", "a.l", "--seed=x", "--plya"},
  };
  for (const auto& arguments : cases) {
    std::vector<const char*> argv = {"tovra"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    char* text = nullptr;
    size_t size = 0;
    Diagnostics diagnostics;
    diagnostics.stream = open_memstream(&text, &size);
    Settings settings;
    parseCommandLine(settings, diagnostics, static_cast<int>(argv.size()), argv.data());
    // The stream sets text and size reliably only when it is flushed or closed, so closing must
    // come before the copy. The buffer then belongs to the caller and is freed once the copy is
    // made, ahead of the checks.
    std::fclose(diagnostics.stream);
    const std::string told(text, size);
    std::free(text);
    EXPECT_TRUE(settings.extended.usageError) << arguments[0];
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  }
}

// Channels are counted from 0 here, so 9 is the drum channel of General MIDI and adds "drums"
// without needing a program. Three programs are still named one by one, five are only counted, and
// with neither programs nor drums the words vanish together with their parentheses.
TEST(Summary, NamesTheInstrumentsAndTheDrums) {
  struct Case {
    std::vector<int> programs, channels;
    const char* words;  // between "on N channel(s)" and the length
  };
  const Case cases[] = {
      {{73}, {0}, " (program 73 flute)"},
      {{0, 32, 73}, {0, 1, 2}, " (programs 0 acoustic grand piano, 32 acoustic bass, 73 flute)"},
      {{33}, {1, 9}, " (program 33 electric bass (finger), drums)"},
      {{}, {9}, " (drums)"},
      {{1, 2, 3, 4, 5}, {0}, " (5 programs)"},
      {{}, {0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    MidiFacts facts;
    facts.notes = 12;
    facts.seconds = 65;
    // Programs and channels are sets of flags indexed by number, so the order in a row does not
    // matter and the line lists the programs in the order the row expects, from low to high.
    for (int p : c.programs) facts.programs[p] = true;
    for (int ch : c.channels) facts.channels[ch] = true;
    const std::string channels = std::to_string(c.channels.size()) + (c.channels.size() == 1 ? " channel" : " channels");
    // The fixed facts check the formats too: 65 seconds become 1:05 and 1234 bytes become 1.2 kB.
    EXPECT_EQ(summaryLine("a.mid", facts, 1234, 120, "--seed=5", false),
              "wrote a.mid: 12 notes on " + channels + c.words + ", 1:05 at 120 bpm, 1.2 kB; repeat with --seed=5");
  }
}

// A variation's own seed and output names come first, and the options they replace are dropped
// from the given ones, --variations among them. What is left, here -m2, the map file and the rule
// file, follows in its old order.
TEST(Variations, EachRunsTheCommandLineWithItsSeedAndNames) {
  const std::vector<std::string> given = {"-m2", "--variations=3", "--seed=7", "-fsong", "--picture=x.svg",
                                          "--picture-size=900x600", "--wav=x.wav", "-imaps/a b.ini", "song.l"};
  EXPECT_EQ(variationArguments(given, "out/song", 8, 2, true, true),
            (std::vector<std::string>{"--seed=8", "-fout/song-2", "--picture=out/song-2.png", "--picture-size=640x360",
                                      "--wav=out/song-2.wav", "-m2", "-imaps/a b.ini", "song.l"}));
  // With both flags false the picture and sound options disappear altogether, although the given
  // command line asks for them. A negative seed is passed on like any other.
  EXPECT_EQ(variationArguments(given, "song", -1, 1, false, false),
            (std::vector<std::string>{"--seed=-1", "-fsong-1", "-m2", "-imaps/a b.ini", "song.l"}));
  // Words a shell would split, expand or lose are put in single quotes. A single quote cannot
  // stand inside such quotes, so it closes them, follows escaped, and opens them again. The empty
  // word needs '' to remain an argument at all.
  const std::pair<const char*, const char*> words[] = {
      {"song.l", "song.l"}, {"--seed=5", "--seed=5"}, {"-imaps/a b.ini", "'-imaps/a b.ini'"},
      {"it's", "'it'\\''s'"}, {"", "''"}, {"$HOME", "'$HOME'"},
  };
  for (const auto& [word, quoted] : words) EXPECT_EQ(shellWord(word), quoted) << word;
}

TEST(CommandLine, LongArgumentsAreNotCut) {
  std::string longName(400, 'n');
  longName += ".L";
  std::string longMap = "-i" + std::string(300, 'm');
  // The pointers are taken only after both strings have their final text, since appending may move
  // a string's buffer. The names are 402 and 300 characters long, and both must arrive whole.
  const char* argv[] = {"tovra", longMap.c_str(), longName.c_str()};
  Settings settings;
  parseCommandLine(settings, 3, argv);
  EXPECT_EQ(settings.ruleFileName, longName);
  EXPECT_EQ(settings.mapFileName, std::string(300, 'm'));
}

// ---- the arithmetic-fault watch ----------------------------------------------------------------

TEST(ArithmeticFaultWatch, ASignalOnlyRaisesTheFlag) {
  const volatile std::sig_atomic_t* raised = arithmeticFaultWatchBegin();
  // Fatal, because the next lines read through the pointer.
  ASSERT_NE(raised, nullptr);
  EXPECT_EQ(*raised, 0);
  std::raise(SIGFPE);  // returns: the handler formats nothing and ends nothing
  // raise runs the handler in this thread before it returns, so the flag can be read at once.
  EXPECT_EQ(*raised, 1);
  arithmeticFaultWatchEnd();
  // The first watch ended with its flag at 1, so a 0 here shows that the flag is reset between one
  // watch and the next. This second watch needs its own end call as well.
  EXPECT_EQ(*arithmeticFaultWatchBegin(), 0) << "a new watch starts lowered";
  arithmeticFaultWatchEnd();
}

}  // namespace
