// The symbol interpreter and the two passes: geometry and musical state after short strings,
// brackets against braces, the reports of every failure, and the tumbles both passes share.
#include <gtest/gtest.h>

#include "support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interpret/passes.h"
#include <csignal>

namespace tovra {
namespace {

using tovra::testing::Capture;

// One interpreter setup over a production text, with screen and log captured separately. The
// members are initialised in the order they are declared, so `run` must stay below the ones it is
// built from; *turtle in particular needs the allocation made first. Calling measure() or both()
// again works on the same turtle, maps and lists, which some tests rely on.
struct Fixture {
  Capture screen, log;
  Console console;
  std::unique_ptr<Turtle> turtle = std::make_unique<Turtle>();
  Maps maps;
  MidiNoteList lists;
  Random random;
  std::string production;
  Interpretation run{console, *turtle, maps, lists, random};

  // run.production points into the `production` string, so that string must not be changed or
  // moved while the fixture is in use. The maps are set up here, so a test that needs other
  // switches or bindings changes the records after construction.
  explicit Fixture(std::string text) : production(std::move(text)) {
    console.screen = screen.stream;
    console.log = log.stream;
    initMapRecords(maps);
    run.production = production.c_str();
  }
  // The measuring pass alone.
  PassResult measure(float basicAngle = 90, int32_t seed = 7) { return runPass(run, 0, basicAngle, seed); }
  // The whole stage and its report, as the run shows it.
  InterpretResult both(float basicAngle = 90, int32_t seed = 7) {
    // Both passes get the same basic angle and seed. The report is a separate step, so tests that
    // compare failure messages have to call both(), not measure().
    const InterpretResult result = runInterpretation(run, basicAngle, seed);
    showInterpretReport(console, result, run);
    return result;
  }
};

// The starting length 10 scaled by 0.9f, with the product formed in double and rounded to float
// once, as the exact comparisons below expect.
constexpr float kTenTimesScaling = static_cast<float>(10 * static_cast<double>(0.9f));

// Runs only the measuring pass and checks where the turtle ends and how many objects it counted.
// The turtle starts at the origin facing +y, so a plain F ends at (0, 10, 0).
TEST(Interpreter, GeometryAfterShortStrings) {
  struct Case {
    std::string text;
    float angle;
    float x, y, z;
    int64_t objects;
  };
  const std::string zeros78(78, '0');
  // A step parameter of zero or less falls back to the default, as F(-4) shows, while a turn
  // accepts a negative one: -(-90) turns like +(90). Z defaults to half a step, but Z(4) moves the
  // full 4. f and z count as objects only inside braces: "fgz" moves 10 + 10 + 5 = 25 with none,
  // and "FfgZz{fz}" reaches 40 with F, Z and the two in braces making 4. Closing a bracket or
  // brace puts the position back, so "[F]F" ends at 10.
  const Case cases[] = {
      {"F", 90, 0, 10, 0, 1},
      {"F(4)", 90, 0, 4, 0, 1},
      {"F(-4)", 90, 0, 10, 0, 1},
      {"Z", 90, 0, 5, 0, 1},
      {"Z(4)", 90, 0, 4, 0, 1},
      {"F(2.5)", 90, 0, 2.5, 0, 1},
      {"F2.5", 90, 0, 2.5, 0, 1},
      {"F(+2.5)", 90, 0, 2.5, 0, 1},
      {"F(2)7", 90, 0, 2, 0, 1},
      {"F(1.5.3)", 90, 0, 1.5, 0, 1},
      {"F(.5)", 90, 0, 0.5, 0, 1},
      {"F(" + zeros78 + "5)", 90, 0, 5, 0, 1},            // 79 characters: all converted
      {"F(" + zeros78 + "05)", 90, 0, 10, 0, 1},          // the 5 is the 80th: cut, p = 0
      {"F(+" + zeros78 + "5)F", 90, 0, 20, 0, 2},         // the sign counts; "5)" is consumed
      {"+F", 90, -10, 0, 0, 1},
      {"-F", 90, 10, 0, 0, 1},
      {"&F", 90, 0, 0, 10, 1},
      {"^F", 90, 0, 0, -10, 1},
      {"<F", 90, 0, 10, 0, 1},
      {"-(-90)F", 10, -10, 0, 0, 1},
      {"+(0)F", 90, -10, 0, 0, 1},
      {"(5)F", 90, 0, 10, 0, 1},
      {"(-90)F", 10, 10, 0, 0, 1},  // "(" reads no number; "-" turns by 90
      {"|F", 90, 0, -10, 0, 1},
      {"%F", 90, 0, 10, 0, 1},
      {"[F]F", 90, 0, 10, 0, 2},
      {"{F}F", 90, 0, 10, 0, 2},
      {"[+F]F", 90, 0, 10, 0, 2},
      {"'F", 90, 0, kTenTimesScaling, 0, 1},
      {"'(-1)F", 90, 0, kTenTimesScaling, 0, 1},
      {"fgz", 90, 0, 25, 0, 0},
      {"{fz}", 90, 0, 0, 0, 2},
      {"FfgZz{fz}", 90, 0, 40, 0, 4},
      {"AQ#=.,)_`@xy09F", 90, 0, 10, 0, 1},
      {"", 90, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Fixture f(c.text);
    ASSERT_EQ(f.measure(c.angle), PassResult::kDone) << c.text;
    const TurtleState& s = f.turtle->state;
    // The tolerance is for the turns: a rotation by 90 degrees in float can leave a tiny residue
    // where the table says 0.
    EXPECT_NEAR(s.x, c.x, 1e-5) << c.text;
    EXPECT_NEAR(s.y, c.y, 1e-5) << c.text;
    EXPECT_NEAR(s.z, c.z, 1e-5) << c.text;
    EXPECT_EQ(f.run.objects, c.objects) << c.text;
    // A completed measuring pass writes one line feed to the log and no message.
    EXPECT_EQ(f.log.text(), "\n") << c.text;
  }
}

// Each case reads one field of the turtle after the measuring pass. The getters widen to double,
// which holds the float and small integer values exactly, so the comparison can be exact.
TEST(Interpreter, StateAfterShortStrings) {
  using Get = double (*)(const Turtle&);
  struct Case {
    const char* text;
    const char* field;
    Get get;
    double expected;
  };
  const Get angle = [](const Turtle& t) { return double(t.state.angle); };
  const Get length = [](const Turtle& t) { return double(t.state.length); };
  const Get thickness = [](const Turtle& t) { return double(t.state.thickness); };
  const Get instrument = [](const Turtle& t) { return double(t.state.instrument); };
  const Get channel = [](const Turtle& t) { return double(t.state.channel); };
  const Get brace = [](const Turtle& t) { return double(t.state.braceMode); };
  const Get map = [](const Turtle& t) { return double(t.state.map); };
  const Get transpose = [](const Turtle& t) { return double(t.state.transpose); };
  const Get duration = [](const Turtle& t) { return double(t.state.durationFactor); };
  const Get velocity = [](const Turtle& t) { return double(t.state.velocityFactor); };
  const Get drawLength = [](const Turtle& t) { return double(t.drawLength); };
  const float radians = degreesToRadians(90);
  // The scaling symbols multiply in double and round once, and the expected values are written the
  // same way. A plain c, or c(0), adds 2 modulo 255: 254 + 2 = 256 gives 1, and 255 + 2 = 257
  // gives 2. Channel parameters count from 1 and wrap at 16: {(5) gives 4, {(17) gives 0, *(20)
  // gives 19 - 16 = 3. Maps wrap at 10, so m(13) is 3 and m(-1) is 9. t drops the fraction.
  const Case cases[] = {
      {":", "angle", angle, float(radians * double(0.9f))},
      {":(-1)", "angle", angle, -radians},
      {";", "angle", angle, float(radians * (1.0 / double(0.9f)))},
      {";(2)", "angle", angle, float(radians * 2.0)},
      {"'", "length", length, kTenTimesScaling},
      {"'(3)", "length", length, 30},
      {"\"", "length", length, float(10 * (1.0 / double(0.9f)))},
      {"\"(0.5)", "length", length, 5},
      {"!", "thickness", thickness, float(10 * 0.7)},
      {"?", "thickness", thickness, float(10 * 1.4285714285714286)},
      {"!(2)", "thickness", thickness, 20},
      {"ccc", "instrument", instrument, 6},
      {"c(5)", "instrument", instrument, 5},
      {"c(0)", "instrument", instrument, 2},
      {"c(254)c", "instrument", instrument, 1},
      {"c(255)c", "instrument", instrument, 2},
      {"c(2147483520)c", "instrument", instrument, 2},  // the largest float below 2^31
      {"t(-7)", "transpose", transpose, -7},
      {"t(5.9)", "transpose", transpose, 5},
      {"{", "channel", channel, 1},
      {"{", "bracemode", brace, 1},
      {"{(5)", "channel", channel, 4},
      {"{(17)", "channel", channel, 0},
      {"{{{{{{{{{{{{{{{{", "channel", channel, 0},
      {"{}", "bracemode", brace, 0},
      {"*(3)", "channel", channel, 2},
      {"*(3)*(0)", "channel", channel, 2},
      {"*(20)", "channel", channel, 3},
      {"\\(2)", "channel", channel, 1},
      {"m(13)", "map", map, 3},
      {"m(4)m", "map", map, 0},
      {"m(-1)", "map", map, 9},
      {"d(2)", "durationfactor", duration, 2},
      {"d(2)d(-1)", "durationfactor", duration, 1},
      {"v(0.5)", "velocityfactor", velocity, 0.5},
      {"D(3)", "durationfactor", duration, 1},  // "fstacks" off: nothing
      {"T(3000000000)", "transpose", transpose, 0},  // "tstack" off: no truncation, no fault
      {"F(3)[F(7)]", "drawlength", drawLength, 7},  // not restored by the brackets
      {"F(3)[t(4)]", "transpose", transpose, 0},
  };
  for (const Case& c : cases) {
    Fixture f(c.text);
    ASSERT_EQ(f.measure(), PassResult::kDone) << c.text;
    EXPECT_EQ(c.get(*f.turtle), c.expected) << c.text << " " << c.field;
  }
}

// "|" negates the forward and left directions, "%" the left and up directions. Negating 0 gives
// -0, whereas 0 - 0 would give +0. Since -0 == 0 compares equal, only signbit can tell them apart.
TEST(Interpreter, NegationFlipsTheSignOfZero) {
  Fixture f("|%");
  ASSERT_EQ(f.measure(), PassResult::kDone);
  const TurtleState& s = f.turtle->state;
  EXPECT_TRUE(std::signbit(s.forwardDirection.x));
  EXPECT_EQ(s.forwardDirection.y, -1);
  EXPECT_FALSE(std::signbit(s.leftDirection.x)) << "negated twice";
  EXPECT_EQ(s.leftDirection.z, 1);
  EXPECT_TRUE(std::signbit(s.upDirection.y));
  EXPECT_EQ(s.upDirection.x, -1);
}

// Turns rotate with the same arithmetic as the turtle's own rotation, bit for bit, and "$" aligns
// by cross products only when both horizontal components are non-zero.
TEST(Interpreter, TurnsAndAlignmentMatchTheTurtleGeometry) {
  struct Case {
    const char* text;
    const char* symbols;  // one per turn, with its angle in degrees in `degrees`
    std::vector<float> degrees;
    bool align;
  };
  // In the first text "-" has no parameter and the 200 belongs to ">", which is why `degrees`
  // holds 90 for "-".
  const Case cases[] = {
      {"+(37)&(11)<(5)^(3)->(200)", "+&<^->", {37, 11, 5, 3, 90, 200}, false},
      {"+(45)&(45)$", "+&", {45, 45}, true},
      {"+$", "+", {90}, true},    // forward (-1, 0, 0): nothing happens
      {"&$", "&", {90}, true},    // forward (0, 0, 1): nothing happens
  };
  for (const Case& c : cases) {
    Fixture f(c.text);
    ASSERT_EQ(f.measure(), PassResult::kDone) << c.text;
    TurtleState e = initialTurtleState(degreesToRadians(90), 10);
    for (size_t i = 0; c.symbols[i] != '\0'; ++i) {
      // 90 in the table stands for a turn without a parameter, which uses the state's own angle
      // instead of converting a number.
      const float theta = c.degrees[i] == 90 ? e.angle : degreesToRadians(c.degrees[i]);
      Vec3 *a = nullptr, *b = nullptr, *axis = nullptr;
      float sign = 1;
      // Each turn rotates two directions about the third, which stays as it is. The opposite
      // symbol of a pair only flips the sign and then falls through to share the axes.
      switch (c.symbols[i]) {
        case '-': sign = -1; [[fallthrough]];
        case '+': a = &e.forwardDirection, b = &e.upDirection, axis = &e.leftDirection; break;
        case '^': sign = -1; [[fallthrough]];
        case '&': a = &e.forwardDirection, b = &e.leftDirection, axis = &e.upDirection; break;
        case '>': sign = -1; [[fallthrough]];
        default: a = &e.leftDirection, b = &e.upDirection, axis = &e.forwardDirection; break;
      }
      // The rotation goes to a separate vector and is copied back only after it succeeds.
      Vec3 out;
      ASSERT_TRUE(rotateAboutAxis(*a, *axis, sign * theta, out));
      *a = out;
      ASSERT_TRUE(rotateAboutAxis(*b, *axis, sign * theta, out));
      *b = out;
    }
    // The left direction has to be computed first, because the up direction is the cross product
    // of forward with the new left. With forward x or z equal to 0 the directions stay untouched.
    if (c.align && e.forwardDirection.x != 0 && e.forwardDirection.z != 0) {
      ASSERT_TRUE(cross(e.forwardDirection, Vec3{0, 1, 0}, e.leftDirection));
      ASSERT_TRUE(cross(e.forwardDirection, e.leftDirection, e.upDirection));
    }
    const TurtleState& s = f.turtle->state;
    for (auto [got, want] : {std::pair{s.forwardDirection, e.forwardDirection}, {s.upDirection, e.upDirection},
                             {s.leftDirection, e.leftDirection}}) {
      // Comparing bytes also catches a difference between 0 and -0, which == would miss.
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
          << c.text << ": (" << got.x << ", " << got.y << ", " << got.z << ") against (" << want.x << ", "
          << want.y << ", " << want.z << ")";
    }
  }
}

TEST(Interpreter, RangesOfAStraightWalk) {
  Fixture f("F(3)F(4)+");
  ASSERT_EQ(f.measure(), PassResult::kDone);
  const auto& r = f.turtle->ranges;
  // The starting position counts too: y runs from 0 over 3 to 3 + 4 = 7.
  EXPECT_EQ(r[kVarY].minimum, 0);
  EXPECT_EQ(r[kVarY].maximum, 7);
  EXPECT_EQ(r[kVarX].minimum, r[kVarX].maximum);
  // Restarted at the first move: the drawlength range holds 3 and 4, not the 10 it began with.
  EXPECT_EQ(r[kVarDrawLength].minimum, 3);
  EXPECT_EQ(r[kVarDrawLength].maximum, 4);
  // The "+" turns forward from (0, 1, 0) to (-1, 0, 0), so its x goes from 0 to -1 although no
  // move follows.
  EXPECT_EQ(r[kVarFx].minimum, -1) << "the turn after the last move still counts";
  EXPECT_EQ(r[kVarFx].maximum, 0);
}

// The stacks are not emptied when a pass begins. The test counts pushes over several passes on one
// turtle, then checks what T and D leave behind within one pass.
TEST(Interpreter, ValueStacksLastFromThePassIntoTheNext) {
  Fixture f("\\(1)\\(1)\\(1)F");
  f.maps.records[0].tstack = true;
  f.maps.records[0].fstacks = true;
  ASSERT_EQ(f.measure(), PassResult::kDone);
  EXPECT_EQ(f.turtle->timeStack.depth, 3);
  ASSERT_EQ(f.both(), InterpretResult::kDone);
  // 3 from measure() plus 3 for each of the two passes of both().
  EXPECT_EQ(f.turtle->timeStack.depth, 9) << "three passes pushed three times each";

  struct Case {
    const char* text;
    bool tstack;
    int32_t transpose;
    float durationFactor;
  };
  // A T with a non-zero parameter pushes and T(0) pops: T(5)T(-2)T(0) returns to 5. Popping past
  // the first push gives the bottom value again, so the last T(0) in the third case still yields
  // 4. D works the same way with a plain D as the pop: after D(2)D(3) it returns to 2, and further
  // pops stop at the initial 1.
  const Case cases[] = {
      {"T(5)", true, 5, 1},
      {"T(5)T(-2)T(0)", true, 5, 1},
      {"t(4)T(5)T(0)T(0)", true, 4, 1},  // the bottom slot again
      {"m(3)T(5)", false, 0, 1},     // map 0's switch holds for the whole pass
      {"D(2)D(3)D", true, 0, 2},
      {"D(2)DDD", true, 0, 1},
  };
  for (const Case& c : cases) {
    Fixture g(c.text);
    g.maps.records[0].tstack = c.tstack;
    g.maps.records[0].fstacks = true;
    // Map 3's switch is on in each case, so "m(3)T(5)" would transpose by 5 if the switch were
    // taken from the current map.
    g.maps.records[3].tstack = true;
    ASSERT_EQ(g.measure(), PassResult::kDone) << c.text;
    EXPECT_EQ(g.turtle->state.transpose, c.transpose) << c.text;
    EXPECT_EQ(g.turtle->state.durationFactor, c.durationFactor) << c.text;
  }
}

// Returns the absolute note-on times of one list, separated by spaces, such as "0 48". Deltas are
// relative to the event before, so those of other events have to be added as well, or later notes
// would come out too early.
std::string noteTimes(const MidiNoteList& lists, int list) {
  std::string out;
  uint32_t t = 0;
  for (const MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
    t += e->delta;
    // The high four bits of the status give the kind of event, 0x90 being note-on; the low four
    // are the channel and are ignored.
    if ((e->status & 0xF0) == 0x90) out += (out.empty() ? "" : " ") + std::to_string(t);
  }
  return out;
}

TEST(Passes, BracketsFollowOnAndBracesPlayInParallel) {
  struct Case {
    const char* text;
    std::vector<std::string> notesPerList;  // note-on times of lists 0, 1, 2
  };
  // A default step lasts 48. "]" leaves the time where it is, so in "[F]F" the second note starts
  // at 48. "}" puts the time back, so in "{F}F" both start at 0, the inner one on list 1. In the
  // fourth text "/" returns to the time at which "\" was met: list 1 gets 48 and 96, then 48
  // again. "{*(1)FFF}F" sends the inner notes back to list 0, where the outer note at 0 is merged
  // in time order.
  const Case cases[] = {
      {"[F]F", {"0 48", "", ""}},
      {"{F}F", {"0", "0", ""}},
      {"{FF}F{(3)F}F", {"0 48", "0 48", "48"}},
      {"F\\(2)FF/F", {"0", "48 48 96", ""}},
      {"{*(1)FFF}F", {"0 0 48 96", "", ""}},
      {"gF{g}ff", {"48", "", ""}},
  };
  for (const Case& c : cases) {
    Fixture f(c.text);
    ASSERT_TRUE(interpretationGoesOn(f.both())) << c.text;
    for (int list = 0; list < 3; ++list) {
      EXPECT_EQ(noteTimes(f.lists, list), c.notesPerList[list]) << c.text << " list " << list;
      // A list is marked used exactly when it holds notes; moves without a note must not mark it.
      EXPECT_EQ(f.lists.channelUsed[list], !c.notesPerList[list].empty()) << c.text << " list " << list;
    }
  }
}

// The expected state text for tests that check which state is reported. It comes from
// showStateReport itself, so it cannot catch a change of layout; FailureReports spells the layout
// out for that.
std::string stateReport(const TurtleState& s) {
  Capture capture;
  Console console;
  console.screen = capture.stream;
  showStateReport(console, s);
  return capture.text();
}

TEST(Passes, FailureReports) {
  // The 2048th opening symbol fails, so 2047 levels fit. Brackets and braces share this depth,
  // which the case with 2047 "[" and one "{" shows.
  const std::string deep(2048, '[');
  std::string thirteen;
  // Each "'(1000)" multiplies the length by 1000. Starting at 10, twelve give 1e37, still a finite
  // float; the thirteenth gives 1e40, beyond the float maximum of about 3.4e38.
  for (int i = 0; i < 13; ++i) thirteen += "'(1000)";
  const std::string start = "\nInterpreting production\n";
  // A format string: %s takes the length, the one field that differs between the cases. The angle
  // is 90 degrees in radians.
  const std::string plainState =
      "Last Turtle State:\nangle=1.570796,\nx=0.000000, y=0.000000, z=0.000000,\n"
      "fdirection.x=0.000000, fdirection.y=1.000000, fdirection.z=0.000000,\n"
      "udirection.x=1.000000, udirection.y=0.000000, udirection.z=0.000000,\n"
      "ldirection.x=0.000000, ldirection.y=0.000000, ldirection.z=1.000000,\n"
      "length=%s, thickness=10.000000\n";
  struct Case {
    const char* name;
    std::string text;
    InterpretResult result;
    std::string log;
  };
  // The infinite length is reported only once another symbol follows: the trailing A does nothing
  // itself, and without it the run ends as one with no objects. The report still names "'" as the
  // last symbol. 3000000000 lies above the largest 32-bit integer, 2147483647. -2147483904 is the
  // nearest float below -2147483648, so it is the first value out of range on the negative side.
  const Case cases[] = {
      {"stack full at the 2048th [", deep, InterpretResult::kStackFull, start + "\nInterpret failed. Stack full!\n"},
      {"stack full at {", std::string(2047, '[') + "{", InterpretResult::kStackFull,
       start + "\nInterpret failed. Stack full!\n"},
      {"pop from empty", "F]", InterpretResult::kStackEmpty, start + "\nInterpret failed. Pop from empty stack\n"},
      {"pop from empty at }", "[]}", InterpretResult::kStackEmpty, start + "\nInterpret failed. Pop from empty stack\n"},
      {"infinite length", thirteen + "A", InterpretResult::kInfinite,
       start + "Arithmetic error while interpreting. Have to quit\nLast Symbol Interpreted: '\n" +
           formatText(plainState.c_str(), "inf")},
      {"infinite length as the last symbol is no failure", thirteen, InterpretResult::kNoObjects,
       start + "\n\nNo objects. Done.\n"},
      {"instrument too large", "c(3000000000)", InterpretResult::kFault,
       start + "Arithmetic error while interpreting. Quitting\nLast symbol interpreted: c\n" +
           formatText(plainState.c_str(), "10.000000")},
      {"channel too large", "*(-2147483904)", InterpretResult::kFault,
       start + "Arithmetic error while interpreting. Quitting\nLast symbol interpreted: *\n" +
           formatText(plainState.c_str(), "10.000000")},
      {"no objects", "gf", InterpretResult::kNoObjects, start + "\n\nNo objects. Done.\n"},
      {"empty production", "", InterpretResult::kNoObjects, start + "\n\nNo objects. Done.\n"},
      {"both passes", "F", InterpretResult::kDone, start + "\n\n"},
  };
  for (const Case& c : cases) {
    Fixture f(c.text);
    EXPECT_EQ(f.both(90), c.result) << c.name;
    EXPECT_EQ(f.log.text(), c.log) << c.name;
  }
}

TEST(Passes, EscapeInTheMeasuringPassEndsTheRunButNotInTheEmittingPass) {
  // 5000 moves: the keyboard is looked at after the 4096th symbol of each pass.
  const std::string moves(5000, 'F');
  {
    Fixture f(moves);
    // Escape comes at the first look at the keyboard, which falls in the measuring pass.
    tovra::testing::ScriptedStop keys{1};
    f.run.stop = keys.check(StopCheck::kInterval);
    EXPECT_EQ(f.both(), InterpretResult::kEscaped);
    EXPECT_EQ(f.log.text(), "\nInterpreting production\n\n\nInterpretation aborted\n");
    EXPECT_EQ(f.run.lastSymbol, 'F');
    // 4096 moves of 10 each.
    EXPECT_EQ(f.turtle->state.y, 40960) << "the pass stopped after the 4096th move";
  }
  {
    Fixture f(moves);
    // 5000 symbols allow one look per pass, so the second look falls in the emitting pass.
    tovra::testing::ScriptedStop keys{2};
    f.run.stop = keys.check(StopCheck::kInterval);
    EXPECT_EQ(f.both(), InterpretResult::kDone) << "the lists of an emitting pass stopped early are kept";
    EXPECT_EQ(f.log.text(), "\nInterpreting production\n\n\n");
    EXPECT_EQ(keys.looks, 2);
  }
}

TEST(Passes, ASignalledArithmeticFaultEndsThePassWithTheFaultReport) {
  Fixture f(std::string(5000, 'F'));
  // The flag goes up while the pass runs (here: when the keyboard is looked at).
  static volatile std::sig_atomic_t raised = 0;
  raised = 0;
  f.run.stop.fault = &raised;
  f.run.stop.escapePressed = [](void*) {
    raised = 1;
    // No escape is reported, so only the raised flag can end the pass.
    return false;
  };
  EXPECT_EQ(f.both(), InterpretResult::kFault);
  EXPECT_EQ(f.log.text(), "\nInterpreting production\nArithmetic error while interpreting. Quitting\n"
                          "Last symbol interpreted: F\n" + stateReport(f.turtle->state));
  EXPECT_EQ(f.turtle->state.y, 40960) << "no move after the flag went up";
}

TEST(Passes, AFaultInTheEmittingPassReportsTheGeometryItReached) {
  // The emitting pass takes its positions and directions from what the measuring pass kept after
  // each move; when it faults (here the signalled fault, raised when the emitting pass looks at
  // the keyboard after its 4096th symbol) it must still report the turtle where it stood, as a
  // pass that moves the turtle itself (a traced one) does.
  std::string text;
  while (text.size() < 12000) text += "F+(30)&(20)[<(10)F~(15)]%F$|F";  // 14 symbols in 30 characters
  static volatile std::sig_atomic_t raised = 0;
  static int looks = 0;
  std::string reports[2];
  TurtleState states[2];
  // The first round runs untraced and the second traced; both have to fault at the same symbol and
  // report the same state.
  for (int traced = 0; traced < 2; ++traced) {
    Fixture f(text);
    RunTrace trace;
    if (traced == 1) f.run.trace = &trace;
    // The statics are shared by both rounds, so each must start from zero or the second would
    // fault too early.
    raised = 0;
    looks = 0;
    f.run.stop.fault = &raised;
    f.run.stop.escapePressed = [](void*) {
      // The text holds more than 4096 but fewer than 8192 symbols, so each pass looks once and the
      // second look is in the emitting pass.
      if (++looks == 2) raised = 1;
      return false;
    };
    EXPECT_EQ(f.both(), InterpretResult::kFault);
    reports[traced] = f.log.text();
    states[traced] = f.turtle->state;
  }
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_NE(reports[0].find("Last symbol interpreted: "), std::string::npos) << reports[0];
  // If both rounds reported the turtle at its start, the equality above would hold without showing
  // anything.
  EXPECT_NE(states[0].x, 0) << "the report shows where the turtle went";
  EXPECT_EQ(states[0].time, states[1].time) << "the rest of the state is the emitting pass's";
}

TEST(Passes, ZeroTimesInfinityIsAFault) {
  // The fifty nines are far beyond the float range, so the parameter becomes infinite, and 0 times
  // infinity is not a number.
  Fixture f("F(" + std::string(50, '9') + ")");  // an infinite step along (0, 1, 0): 0 times inf in x
  EXPECT_EQ(f.both(90), InterpretResult::kFault);
  EXPECT_EQ(f.log.text(), "\nInterpreting production\nArithmetic error while interpreting. Quitting\n"
                          "Last symbol interpreted: F\n" + stateReport(f.turtle->state));
  EXPECT_EQ(f.turtle->state.y, 0) << "the faulting move stored nothing";
}

// Each text gets through the measuring pass; what is tested is the width, maximum minus minimum,
// of the ranges bound to pitch and duration when the emitting pass starts.
TEST(Passes, RangeWidthsAtTheStartOfTheEmittingPass) {
  // 3e38 is just below the float maximum. In big | big big the y goes to 3e38, back to 0 and on to
  // -3e38, so each position is finite and only the width is too large.
  const std::string big = "F(300000000000000000000000000000000000000)";
  // The infinite step is used after two turns of 45 degrees, which make all three forward
  // components non-zero. Straight ahead it would already fault in the measuring pass, as 0 times
  // infinity.
  const std::string infinite = "F(" + std::string(50, '9') + ")";
  struct Case {
    const char* name;
    std::string text;
    int pitch, duration;
    const char* first;  // the report's first message
    InterpretResult result;
  };
  const Case cases[] = {
      // y from -3e38 to 3e38: a width of 6e38, infinite only as a float.
      {"duration width overflows the float", big + "|" + big + big, kVarX, kVarY,
       "\nArithmetic error while interpreting. Have to quit\n\nLast Symbol Interpreted: F\n",
       InterpretResult::kInfiniteEmitting},
      {"pitch width is tested unrounded", big + "|" + big + big, kVarY, kVarDrawLength, nullptr,
       InterpretResult::kDone},
      // The first move is infinite: the drawlength range is inf to inf.
      {"inf minus inf", "+(45)&(45)" + infinite, kVarDrawLength, kVarDrawLength,
       "Arithmetic error while interpreting. Quitting\nLast symbol interpreted: F\n", InterpretResult::kFault},
  };
  for (const Case& c : cases) {
    Fixture f(c.text);
    // None of the texts contains m, so map 0 is the one whose bindings count.
    f.maps.records[0].pitch = c.pitch;
    f.maps.records[0].duration = c.duration;
    const InterpretResult result = f.both(90);
    EXPECT_EQ(result, c.result) << c.name;
    // The second line feed at the end is the one a completed measuring pass writes. The emitting
    // pass adds its own only when it completes, which is why the successful case expects one more.
    const std::string head = "\nInterpreting production\n\n";
    if (c.first == nullptr) {
      EXPECT_EQ(f.log.text(), head + "\n") << c.name;
      continue;
    }
    // The state is still the one the measuring pass ended with.
    EXPECT_EQ(f.log.text(), head + c.first + stateReport(f.turtle->state)) << c.name;
    // The fault comes before any event is added to the list.
    EXPECT_EQ(f.lists.listHead[0], nullptr) << c.name;
  }
}

TEST(Passes, ProgressDotsGoToTheScreenOnly) {
  struct Case {
    size_t symbols;
    size_t dots;
  };
  // One dot for each full hundred symbols: 99 give none and 199 still one. The g moves make no
  // objects, so the expected text holds the dots of a single pass.
  const Case cases[] = {{99, 0}, {100, 1}, {199, 1}, {200, 2}, {1000, 10}};
  for (const Case& c : cases) {
    Fixture f(std::string(c.symbols, 'g'));
    f.both();
    EXPECT_EQ(f.screen.text(), "\nInterpreting production\n" + std::string(c.dots, '.') + "\n\nNo objects. Done.\n")
        << c.symbols;
    EXPECT_EQ(f.log.text(), "\nInterpreting production\n\n\nNo objects. Done.\n") << c.symbols;
  }
}

TEST(Passes, BothPassesTumbleAlike) {
  const char* text = "~F|FF~F~(30)F&F~F~(400)F+F~F~F";
  Fixture f(text);
  // The binding that shows it: pitch from x, whose measured extremes the emitting pass must reach.
  ASSERT_EQ(f.measure(90, 4242), PassResult::kDone);
  // Copies, because both() below runs on the same turtle and overwrites its state and ranges.
  const TurtleState measured = f.turtle->state;
  const Range x = f.turtle->ranges[kVarX];
  // Notes on both sides of the start are needed, or one end of the range would just be the
  // starting position.
  ASSERT_TRUE(x.minimum < 0 && x.maximum > 0) << x.minimum << " " << x.maximum;
  ASSERT_EQ(f.both(90, 4242), InterpretResult::kDone);
  const TurtleState& emitted = f.turtle->state;
  for (auto [got, want] : {std::pair{emitted.forwardDirection, measured.forwardDirection}, {emitted.upDirection, measured.upDirection},
                           {emitted.leftDirection, measured.leftDirection}}) {
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  }
  EXPECT_EQ(emitted.x, measured.x);
  EXPECT_EQ(emitted.z, measured.z);
  // The notes at the smallest and the largest x sit at the bottom and the top of the range.
  int lowest = 127, highest = 0;
  // The text has no brace or channel symbol, so its notes are all on list 0.
  for (const MidiEvent* e = f.lists.listHead[0]; e != nullptr; e = e->next) {
    if ((e->status & 0xF0) != 0x90) continue;
    lowest = std::min<int>(lowest, e->data1);
    highest = std::max<int>(highest, e->data1);
  }
  EXPECT_EQ(lowest, 45);
  EXPECT_EQ(highest, 76);

  // A different seed tumbles differently.
  Fixture g(text);
  ASSERT_EQ(g.measure(90, 4243), PassResult::kDone);
  // Without this check, a tumble that ignored the seed would pass everything above.
  EXPECT_NE(std::memcmp(&g.turtle->state.forwardDirection, &measured.forwardDirection, sizeof(Vec3)), 0);
}

}  // namespace
}  // namespace tovra
