// Note lists and the production text: the CSV's header and rows in time order, the JSON read back
// by an independent parser with the run's settings (awkward file names included), and what a bad
// request leaves behind (nothing).
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "render/events.h"
#include "support.h"

using namespace tovra;
namespace fs = std::filesystem;

namespace {

// The program is derived from the channel, so channels 0, 1 and 15 give programs 3, 4 and 18, and
// a mixed-up row shows in the instrument's name. Velocity 64 and map 2 are the same for each note.
// The channel counts from 0, though the written lists count from 1.
TracedNote note(uint32_t start, uint32_t duration, uint8_t channel, uint8_t pitch, uint64_t symbol,
                float x, float y, float z) {
  TracedNote n;
  n.startTick = start;
  n.durationTicks = duration;
  n.channel = channel;
  n.program = static_cast<uint8_t>(channel + 3);
  n.pitch = pitch;
  n.velocity = 64;
  n.map = 2;
  n.symbolIndex = symbol;
  n.x = x;
  n.y = y;
  n.z = z;
  return n;
}

// Recorded in the order a production made them: a brace voice went back in time, and two notes
// start together (they keep their order).
RunTrace piece() {
  RunTrace trace;
  // The coordinates also test how numbers are written: 0.1f must come out as 0.1, not with the
  // extra digits it shows when widened to double, and 1e20f takes the exponent form.
  trace.notes = {note(0, 12, 0, 60, 0, 0, 10, 0), note(96, 24, 0, 62, 2, 0, 20, 0),
                 note(48, 12, 15, 67, 5, 0.1f, -3.5f, 1e20f), note(96, 12, 1, 70, 9, 2, 3, 4)};
  return trace;
}

using tovra::testing::readFile;

// Standard output of a command.
std::string output(const std::string& command) {
  // The text stays empty if the command cannot be started, and the exit status is not looked at,
  // so a script that fails shows up as a difference in the compared text.
  std::string text;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// Each test gets a fixture object of its own, and with it its own folder, so files written by one
// test cannot meet those of another.
class EventsTest : public ::testing::Test {
 protected:
  // With an empty folder path, file() would give names such as "/notes.csv" at the root, so the
  // test stops here first.
  void SetUp() override { ASSERT_FALSE(folder.path.empty()); }
  std::string file(const std::string& name) const { return folder.path + "/" + name; }
  tovra::testing::TempFolder folder{"tovra-events"};
};

}  // namespace

TEST_F(EventsTest, CsvHasAHeaderAndOneRowPerNoteInTimeOrder) {
  TraceSettings settings;
  settings.tempoMicroseconds = 400000;
  std::string detail;
  ASSERT_EQ(writeEvents(piece(), settings, file("notes.csv"), detail), EventsResult::kDone) << detail;
  // At 400000 microseconds per beat of 96 ticks, tick 48 falls at 0.2 seconds. The note at 48 was
  // recorded third but comes second, and the two at 96 stay in recorded order, symbol 2 before
  // symbol 9.
  EXPECT_EQ(readFile(file("notes.csv")),
            "start_tick,start_seconds,duration_ticks,channel,program,instrument,pitch,velocity,map,symbol_index,x,y,z\n"
            "0,0,12,1,3,Honky-tonk Piano,60,64,2,0,0,10,0\n"
            "48,0.2,12,16,18,Rock Organ,67,64,2,5,0.1,-3.5,1e+20\n"
            "96,0.4,24,1,3,Honky-tonk Piano,62,64,2,2,0,20,0\n"
            "96,0.4,12,2,4,Electric Piano 1,70,64,2,9,2,3,4\n");
}

TEST_F(EventsTest, JsonParsesWithTheRunsSettings) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  TraceSettings settings;
  // The name holds a quote, a backslash, control characters, a valid two-byte letter and the lone
  // byte 0xff, which is not UTF-8. The spaces after \x01 and \xa9 are needed: the next letters, c
  // and b, are hex digits and would be read as part of the escape.
  settings.ruleFile = "odd \"name\"\\with\ttab\x01 caf\xc3\xa9 bad\xff.l";
  settings.mapFile = "maps/tovra.ini";
  settings.depth = 6;
  settings.tempoBpm = 90;
  // Times must follow this value and not the rounded bpm: tick 96 is expected at exactly 0.666666
  // seconds, while 90 bpm would give 0.6666 recurring.
  settings.tempoMicroseconds = 666666;
  settings.interpretationSeed = 1234;
  settings.interpretationSeedFromMap = true;
  settings.generatorSeed = 77;
  std::string detail;
  ASSERT_EQ(writeEvents(piece(), settings, file("notes.JSON"), detail), EventsResult::kDone) << detail;
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "print(json.dumps(d['settings'],sort_keys=True,ensure_ascii=True))\n"
      "print(len(d['notes']),[n['start_tick'] for n in d['notes']],d['notes'][1]['channel'],"
      "d['notes'][1]['z'],d['notes'][3]['start_seconds'])\n";
  const std::string reader = folder.write("read.py", script);
  const std::string printed = output("python3 '" + reader + "' '" + file("notes.JSON") + "'");
  EXPECT_EQ(printed,
            "{\"depth\": 6, \"division\": 96, \"map_file\": \"maps/tovra.ini\", \"rule_file\": "
            "\"odd \\\"name\\\"\\\\with\\ttab\\u0001 caf\\u00e9 bad\\ufffd.l\", \"seeds\": {\"generator\": 77, "
            "\"interpretation\": 1234, \"interpretation_from_map\": true}, \"tempo_bpm\": 90, "
            "\"tempo_microseconds\": 666666}\n"
            "4 [0, 48, 96, 96] 16 1e+20 0.666666\n");
}

TEST_F(EventsTest, EmptyPieceGivesAHeaderOrAnEmptyArray) {
  std::string detail;
  ASSERT_EQ(writeEvents(RunTrace{}, TraceSettings{}, file("none.csv"), detail), EventsResult::kDone);
  EXPECT_EQ(readFile(file("none.csv")),
            "start_tick,start_seconds,duration_ticks,channel,program,instrument,pitch,velocity,map,symbol_index,x,y,z\n");
  ASSERT_EQ(writeEvents(RunTrace{}, TraceSettings{}, file("none.json"), detail), EventsResult::kDone);
  // Only the empty array is looked for, as the settings before it are no part of this test.
  EXPECT_NE(readFile(file("none.json")).find("\"notes\": [\n]"), std::string::npos);
}

TEST_F(EventsTest, BadRequestsLeaveNoFile) {
  // A folder that already has the target's name makes opening the file for writing fail.
  fs::create_directory(file("taken.csv"));
  struct Case {
    std::string path;
    EventsResult result;
  } cases[] = {
      {file("notes.txt"), EventsResult::kBadExtension},
      {file("csv"), EventsResult::kBadExtension},
      {file("missing/notes.csv"), EventsResult::kNotWritten},
      {file("taken.csv"), EventsResult::kNotWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string detail;
    EXPECT_EQ(writeEvents(piece(), TraceSettings{}, c.path, detail), c.result);
    if (c.result == EventsResult::kNotWritten) {
      // The reason must begin with the path; searching backwards from position 0 can match only at
      // the start.
      EXPECT_EQ(detail.rfind(c.path + ": ", 0), 0u) << detail;
    }
  }
  std::string detail;
  EXPECT_EQ(writeProductionText("F", 1, file("missing/p.out"), detail), EventsResult::kNotWritten);
  // The one entry left is the folder made above, so neither an output, a temporary file nor the
  // folder "missing" was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

TEST_F(EventsTest, ProductionTextIsTheStringAsItIs) {
  const std::string production = "F[+F(12.5)]F{-F}\\2/\n\xff";
  std::string detail;
  ASSERT_EQ(writeProductionText(production.data(), production.size(), file("p.out"), detail), EventsResult::kDone);
  EXPECT_EQ(readFile(file("p.out")), production);
  // Writing nothing over the file from before must empty it, not leave the old text standing.
  ASSERT_EQ(writeProductionText("", 0, file("p.out"), detail), EventsResult::kDone);
  EXPECT_EQ(readFile(file("p.out")), "");
}

TEST(EventsText, JsonStringsAndSeconds) {
  EXPECT_EQ(jsonString("plain.l"), "\"plain.l\"");
  EXPECT_EQ(jsonString("a\"b\\c\n\x7f"), "\"a\\\"b\\\\c\\u000a\\u007f\"");
  EXPECT_EQ(jsonString("\xe2\x82\xac \xed\xa0\x80 \xc0\xaf \xf0\x9f\x8e\xb5"), "\"\xe2\x82\xac \\ufffd\\ufffd\\ufffd \\ufffd\\ufffd \xf0\x9f\x8e\xb5\"");
  EXPECT_DOUBLE_EQ(tickSeconds(96, 500000), 0.5);
  // 500000 microseconds per 96 ticks make 192 ticks a second. The largest tick checks that the
  // product of tick and tempo is not formed in 32 bits.
  EXPECT_DOUBLE_EQ(tickSeconds(4294967295u, 500000), 4294967295.0 / 192);
  EXPECT_TRUE(hasExtension("a.CSV", ".csv"));
  // A name that is nothing but the extension does not count as having one.
  EXPECT_FALSE(hasExtension(".csv", ".csv"));
}

TEST(NoteInstrument, NamesTheProgramOrOnChannel10TheDrum) {
  TracedNote note;
  note.program = 73;
  note.pitch = 42;
  EXPECT_EQ(noteInstrument(note), "Flute");
  note.channel = 9;
  EXPECT_EQ(noteInstrument(note), "Closed Hi-Hat");
  // A drum key without a name gives an empty text and does not fall back on the program, which is
  // still 73.
  note.pitch = 20;
  EXPECT_EQ(noteInstrument(note), "");
}

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
// The note list's numbers have the bytes of the library's shortest to_chars also where a standard
// library lacks it: every kind of value, then many bit patterns at random.
template <typename T, typename Bits>
void expectLikeToChars(Bits bits) {
  T value;
  // T and Bits must have the same size, so callers pass a uint32_t for float and a uint64_t for
  // double.
  std::memcpy(&value, &bits, sizeof value);
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  // to_chars writes no closing zero, so the end pointer bounds the text. A failed ASSERT leaves
  // only this helper; the caller's loops go on to the next value.
  ASSERT_EQ(portableShortestText(value), std::string(digits, end)) << std::string(digits, end);
  ASSERT_EQ(shortestText(value), std::string(digits, end));
}

TEST(ShortestText, MatchesTheLibrarysShortestToChars) {
  // Among these are both zeros, the smallest and largest doubles, powers of ten near the change to
  // exponent form, and integers around and beyond 2^53, where neighbouring whole numbers are no
  // longer all exact.
  const double doubles[] = {0.0, -0.0, 1, -1, 0.1, 0.2, 1e20, 1e21, 1e22, 1e23, 123456789012345680.0,
                            1152921504606846976.0, 5e-324, 1.7976931348623157e308, 2.5, 1e-5, 1e-4, 0.001,
                            123.456, 1e15, 1e16, 9007199254740993.0, 100, 1000000, 0.666666,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
  for (double d : doubles) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    expectLikeToChars<double>(bits);
    expectLikeToChars<float>(static_cast<uint32_t>(0));
    float f = static_cast<float>(d);
    uint32_t fbits;
    std::memcpy(&fbits, &f, sizeof fbits);
    expectLikeToChars<float>(fbits);
  }
  // A fixed start repeats the same patterns in each run, so a failure can be reproduced. It must
  // not be 0, which the shifts and xors would keep at 0 for ever.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 40000; ++i) {
    const uint64_t bits = next();
    expectLikeToChars<double>(bits);
    expectLikeToChars<float>(static_cast<uint32_t>(bits >> 32));
    // Integers and short decimals, where fixed and scientific notation compete.
    const double whole = static_cast<double>(bits >> (bits & 63));
    // The shift above is masked to 0..63, which keeps it below the width of the type and spreads
    // the whole numbers over all magnitudes.
    uint64_t wholeBits;
    std::memcpy(&wholeBits, &whole, sizeof wholeBits);
    expectLikeToChars<double>(wholeBits);
    // The remainder is made signed before the subtraction, or small ones would wrap round. The
    // range is -1000 to 1000 in thousandths: 1234567 becomes 234567 and then 234.567.
    const float small = static_cast<float>(static_cast<int64_t>(bits % 2000001) - 1000000) / 1000.0f;
    uint32_t smallBits;
    std::memcpy(&smallBits, &small, sizeof smallBits);
    expectLikeToChars<float>(smallBits);
  }
}
#endif
