// Turtle geometry, stacks and ranges. Expected floats are written as exact hexadecimal values:
// every stored result is a float computed in double from float operands and rounded once, so
// the bytes of a composition are the same on every build.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "turtle/turtle.h"
#include "support.h"

namespace tovra {
namespace {

// Runs the turtle's vector maths, stacks and range tracking against tables of expected values.
// Vector results come back through an out argument beside a success flag, so the geometry tests
// read the flag first and then hand the vector to this helper, which compares each component for
// plain equality and prints it in hexadecimal, the notation of the tables. The failure tests fill
// the vector with 7, 8, 9 beforehand to show that nothing was stored. The range tests share one
// numbered turtle and depend on call order: reset, update, then restart at the first move.
void expectVec(const Vec3& actual, float x, float y, float z, const std::string& name) {
  EXPECT_EQ(actual.x, x) << name << " x: " << std::hexfloat << actual.x;
  EXPECT_EQ(actual.y, y) << name << " y: " << std::hexfloat << actual.y;
  EXPECT_EQ(actual.z, z) << name << " z: " << std::hexfloat << actual.z;
}

// Widens to double before multiplying, so the length check measures the rounding of the stored
// floats and adds almost none of its own.
double lengthOf(const Vec3& v) {
  return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

// cos(90 degrees) as the float angle gives it: not quite 0.
constexpr float kCos90 = -0x1.777a5cp-25f;

// The results for 90, 180, 360 and 22.5 share the digits 1.921fb6 and differ only in the exponent,
// since scaling by a power of two is exact. The 1e30 row shows that an angle is converted as it
// stands and not first reduced to one turn.
TEST(TurtleGeometry, DegreesToRadians) {
  struct Case {
    float degrees;
    float radians;
  };
  const Case cases[] = {
      {0.0f, 0.0f},
      {90.0f, 0x1.921fb6p+0f},
      {30.0f, 0x1.0c1524p-1f},
      {-45.0f, -0x1.921fb6p-1f},
      {180.0f, 0x1.921fb6p+1f},
      {22.5f, 0x1.921fb6p-2f},
      {360.0f, 0x1.921fb6p+2f},
      {0.001f, 0x1.24d152p-16f},
      {1e30f, 0x1.c32834p+93f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(degreesToRadians(c.degrees), c.radians) << c.degrees << " degrees";
  }
}

TEST(TurtleGeometry, CrossProduct) {
  struct Case {
    const char* name;
    Vec3 a, b;
    Vec3 expected;
  };
  const Case cases[] = {
      {"x cross y", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"y cross x", {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {"forward cross left is up", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {"not normalised", {2, 0, 0}, {0, 3, 0}, {0, 0, 6}},
      {"parallel", {1, 2, 3}, {2, 4, 6}, {0, 0, 0}},
      {"rounded once", {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {-0x1.eb851ep-6f, 0x1.eb852p-5f, -0x1.eb852p-6f}},
  };
  for (const Case& c : cases) {
    // No expected component is 9, so a component that the call forgot to store shows up.
    Vec3 out{9, 9, 9};
    ASSERT_TRUE(cross(c.a, c.b, out)) << c.name;
    expectVec(out, c.expected.x, c.expected.y, c.expected.z, c.name);
  }
  const float inf = std::numeric_limits<float>::infinity();
  Vec3 out{7, 8, 9};
  // Only y and z meet the invalid product here; x comes to a plain 0. Finding 7 still in x
  // therefore shows that all three components are worked out and checked before the first is
  // stored.
  EXPECT_FALSE(cross({inf, 0, 0}, {0, 0, 0}, out));  // 0 times infinity
  expectVec(out, 7, 8, 9, "unchanged after an invalid operation");
}

TEST(TurtleGeometry, RotationAboutAnAxis) {
  // The float quarter turn is slightly more than half of pi, so its cosine is a tiny negative
  // number and the tables expect kCos90 where exact geometry has 0.
  const float quarter = degreesToRadians(90);
  struct Case {
    const char* name;
    Vec3 v, axis;
    float theta;
    Vec3 expected;
  };
  const Case cases[] = {
      // The axis is normalised: its length does not scale the result.
      {"x about z", {1, 0, 0}, {0, 0, 1}, quarter, {kCos90, 1, 0}},
      {"x about 2z", {1, 0, 0}, {0, 0, 2}, quarter, {kCos90, 1, 0}},
      {"x about 1000z", {1, 0, 0}, {0, 0, 1000}, quarter, {kCos90, 1, 0}},
      {"x about -z turns back", {1, 0, 0}, {0, 0, -3}, quarter, {kCos90, -1, 0}},
      {"y about x", {0, 1, 0}, {5, 0, 0}, quarter, {0, kCos90, 1}},
      {"z about y", {0, 0, 1}, {0, 0.5f, 0}, quarter, {1, 0, kCos90}},
      {"along the axis: c + t falls short of 1", {0, 0, 4}, {0, 0, 2}, quarter, {0, 0, 0x1.fffffep+1f}},
      {"by zero", {0.3f, -1.2f, 2.5f}, {1, 2, 3}, 0, {0.3f, -1.2f, 2.5f}},
      // Exact bits: n, the unit axis, c, s and t are floats; each output one double expression.
      {"general", {0.3f, -1.2f, 2.5f}, {1, 2, 3}, 0.7f, {0x1.cd04ecp+0f, -0x1.030ab8p+0f, 0x1.dfd24ep+0f}},
      {"general, rounding pinned", {-1.06f, -2.09f, 0.91f}, {-2.6f, 0.2f, -0.8f}, -2.65f,
       {0x1.11c9eap-3f, 0x1.5e2466p+0f, -0x1.0d720ep+1f}},
      {"general, short axis", {0.3f, -1.2f, 2.5f}, {0.5f, -0.25f, 4.0f}, -2.1f,
       {-0x1.1f9d08p-1f, 0x1.8081e6p-2f, 0x1.5a6452p+1f}},
  };
  // Along the axis, c is about -4.4e-8 and t = 1 - c rounds to exactly 1 as a float. Their sum is
  // then about 1 - 4.4e-8, and 4 times that rounds to the float just below 4, which is the
  // 0x1.fffffep+1 in the table.
  for (const Case& c : cases) {
    Vec3 out;
    ASSERT_TRUE(rotateAboutAxis(c.v, c.axis, c.theta, out)) << c.name;
    expectVec(out, c.expected.x, c.expected.y, c.expected.z, c.name);
    // The bits are already pinned above, so this guards the table itself: an expected vector that
    // is not a rotation of its input fails here. The tolerance scales with the length, as float
    // rounding does.
    EXPECT_NEAR(lengthOf(out), lengthOf(c.v), 1e-6 * lengthOf(c.v)) << c.name << ": the length is kept";
  }
}

// Each rotation rounds its result to floats, so the way back need not land on the same bits. The
// tolerance of 1e-6 is about four float steps at the size of the largest component, 2.5.
TEST(TurtleGeometry, RotationThereAndBackKeepsTheVector) {
  const Vec3 v{0.3f, -1.2f, 2.5f};
  const Vec3 axis{-2.6f, 0.2f, -0.8f};
  for (float degrees : {1.0f, 22.5f, 90.0f, 137.0f, 180.0f, 300.0f}) {
    const float theta = degreesToRadians(degrees);
    Vec3 there, back;
    ASSERT_TRUE(rotateAboutAxis(v, axis, theta, there));
    ASSERT_TRUE(rotateAboutAxis(there, axis, -theta, back));
    EXPECT_NEAR(back.x, v.x, 1e-6) << degrees;
    EXPECT_NEAR(back.y, v.y, 1e-6) << degrees;
    EXPECT_NEAR(back.z, v.z, 1e-6) << degrees;
  }
}

// A zero axis has no direction to normalise. It must be refused even with a zero angle, although a
// zero turn about a valid axis succeeds and returns the vector as it was.
TEST(TurtleGeometry, RotationAboutAZeroAxisIsAnInvalidOperation) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    Vec3 v, axis;
    float theta;
  };
  const Case cases[] = {
      {"zero axis", {1, 2, 3}, {0, 0, 0}, 0.5f},
      {"zero axis, zero angle", {1, 2, 3}, {0, 0, 0}, 0},
      {"infinite angle", {1, 2, 3}, {0, 0, 1}, inf},
  };
  for (const Case& c : cases) {
    Vec3 out{7, 8, 9};
    EXPECT_FALSE(rotateAboutAxis(c.v, c.axis, c.theta, out)) << c.name;
    expectVec(out, 7, 8, 9, std::string(c.name) + ": unchanged");
  }
}

// The three functions share one signature, so a single table can drive them through a function
// pointer. The turns about x and y agree with rotateAboutAxis, but x about z gives y = -1 here and
// +1 there; replacing the z function with the general rotation would mirror those turns.
TEST(TurtleGeometry, RotationsAboutTheWorldAxes) {
  using Rotation = bool (*)(const Vec3&, float, Vec3&);
  const float quarter = degreesToRadians(90);
  struct Case {
    const char* name;
    Rotation rotate;
    Vec3 v;
    float theta;
    Vec3 expected;
  };
  const Case cases[] = {
      {"y about x", rotateAboutWorldX, {0, 1, 0}, quarter, {0, kCos90, 1}},
      {"z about y", rotateAboutWorldY, {0, 0, 1}, quarter, {1, 0, kCos90}},
      // The rotation about z turns the other way: clockwise seen from +z.
      {"x about z", rotateAboutWorldZ, {1, 0, 0}, quarter, {kCos90, -1, 0}},
      {"y about z", rotateAboutWorldZ, {0, 1, 0}, quarter, {1, kCos90, 0}},
      {"axis unchanged, x", rotateAboutWorldX, {3, 0, 0}, quarter, {3, 0, 0}},
      {"axis unchanged, z", rotateAboutWorldZ, {0, 0, -2}, 1.0f, {0, 0, -2}},
      // Exact bits: cos and sin rounded to floats, each output one double expression.
      {"general x", rotateAboutWorldX, {-1.24f, 1.61f, 2.24f}, -2.73f, {-0x1.3d70a4p+0f, -0x1.28a528p-1f, -0x1.59388ap+1f}},
      {"general y", rotateAboutWorldY, {-1.24f, 1.61f, 2.24f}, -2.73f, {0x1.ec1aep-3f, 0x1.9c28f6p+0f, -0x1.464608p+1f}},
      {"general z", rotateAboutWorldZ, {-1.24f, 1.61f, 2.24f}, -2.73f, {0x1.f82532p-2f, -0x1.f8bc88p+0f, 0x1.1eb852p+1f}},
  };
  for (const Case& c : cases) {
    Vec3 out;
    ASSERT_TRUE(c.rotate(c.v, c.theta, out)) << c.name;
    expectVec(out, c.expected.x, c.expected.y, c.expected.z, c.name);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Rotation rotate : {rotateAboutWorldX, rotateAboutWorldY, rotateAboutWorldZ}) {
    // One vector serves both failing calls, so the check after them covers the infinite and the
    // NaN angle together. A rotation about x merely carries x over, and a 1 in place of the 7
    // would reveal a partial store.
    Vec3 out{7, 8, 9};
    EXPECT_FALSE(rotate({1, 2, 3}, std::numeric_limits<float>::infinity(), out));
    EXPECT_FALSE(rotate({1, 2, 3}, nan, out));
    expectVec(out, 7, 8, 9, "world rotation by an invalid angle leaves out unchanged");
  }
}

// A pop at depth 0 returns the bottom slot again and leaves the depth at 0, which is why "7pp3"
// ends at depth 1. In "12p3pp" the 3 reuses the slot of the popped 2, so the pops give 2, 3 and
// then the untouched 1.
TEST(TurtleStacks, ValueStackPopsAtDepthZeroReturnTheBottomSlot) {
  struct Case {
    const char* name;
    std::string ops;  // digits push that value, 'p' pops
    std::string pops;  // the values the pops return, in order
    int depth;         // at the end
  };
  const Case cases[] = {
      {"never pushed", "pp", "00", 0},
      {"push 5, pop twice", "5pp", "55", 0},
      {"last in first out", "123pppp", "3211", 0},
      {"bottom slot is the last value pushed at depth 0", "1p2p9ppp", "12999", 0},
      {"pop at 0 then push", "7pp3", "77", 1},
      {"deeper slots do not leak into the bottom", "12p3pp", "231", 0},
  };
  for (const Case& c : cases) {
    // Both element types run through the same operations, as the stack is a template. The floats
    // are cast to int before printing, so that 5 reads "5" and not "5.000000" and one expected
    // string serves both.
    ValueStack<int32_t> ints;
    ValueStack<float> floats;
    std::string intPops, floatPops;
    for (char op : c.ops) {
      if (op == 'p') {
        intPops += std::to_string(ints.pop());
        floatPops += std::to_string(static_cast<int>(floats.pop()));
      } else {
        ints.push(op - '0');
        floats.push(static_cast<float>(op - '0'));
      }
    }
    EXPECT_EQ(intPops, c.pops) << c.name;
    EXPECT_EQ(floatPops, c.pops) << c.name;
    EXPECT_EQ(ints.depth, c.depth) << c.name;
    EXPECT_EQ(floats.depth, c.depth) << c.name;
  }
}

TEST(TurtleStacks, FullAtDepth2047) {
  ValueStack<int32_t> stack;
  // The values pushed are 0 to 2046, so the depth ends at 2047 and the first pop returns 2046.
  // Asking full() before each push also shows that it does not turn true one push early.
  for (int i = 0; i < kStackLimit; ++i) {
    ASSERT_FALSE(stack.full()) << i;
    stack.push(i);
  }
  EXPECT_TRUE(stack.full());
  EXPECT_EQ(stack.depth, 2047);
  EXPECT_EQ(stack.pop(), 2046);
  EXPECT_FALSE(stack.full());
  StateStack states;
  // Setting the depth directly is enough to test the limit on both sides, without pushing
  // thousands of states.
  states.depth = 2046;
  EXPECT_FALSE(states.full());
  states.depth = 2047;
  EXPECT_TRUE(states.full());
}

TEST(TurtleStart, AngleAndThicknessComeFromTheRuleSet) {
  // Two different values, so swapped arguments would be noticed.
  const TurtleState s = initialTurtleState(0.5f, 3.0f);
  EXPECT_EQ(s.angle, 0.5f);
  EXPECT_EQ(s.thickness, 3.0f);
}

// A turtle whose fifteen quantities all differ: 1 to 15 in the fixed order, x, y, z negated.
Turtle numberedTurtle() {
  Turtle t;
  t.state.x = -1, t.state.y = -2, t.state.z = -3;
  t.state.forwardDirection = {4, 5, 6};
  t.state.upDirection = {7, 8, 9};
  t.state.leftDirection = {10, 11, 12};
  t.state.length = 13;
  // The draw length belongs to the turtle and not to its state, yet it takes place 14, between
  // length and thickness.
  t.drawLength = 14;
  t.state.thickness = 15;
  return t;
}

TEST(TurtleRanges, LiveValuesInTheFixedOrder) {
  const Turtle t = numberedTurtle();
  for (int id = 0; id < kVariableCount; ++id) {
    // Ids count from 0 and the numbers from 1: id 2 is z with -3, id 12 the length with 13. The
    // negative positions let the range tests below exercise the minimum side as well.
    const float expected = id < 3 ? -(id + 1.0f) : id + 1.0f;
    EXPECT_EQ(t.value(id), expected) << "variable " << id + 1;
  }
}

TEST(TurtleRanges, UpdateWidensWithStrictComparisons) {
  Turtle t = numberedTurtle();
  t.resetRanges();
  t.updateRanges();
  for (int id = 0; id < kVariableCount; ++id) {
    // From the reset, each range spans 0 and the value.
    const float v = t.value(id);
    EXPECT_EQ(t.ranges[id].minimum, v < 0 ? v : 0.0f) << "variable " << id + 1;
    EXPECT_EQ(t.ranges[id].maximum, v > 0 ? v : 0.0f) << "variable " << id + 1;
  }
  // Values inside the range leave it alone; a value beyond widens one side only.
  t.state.x = -0.5f;
  t.state.forwardDirection.x = 20;
  t.state.thickness = -7;
  t.updateRanges();
  // Here x = -0.5 lies within -1 to 0 and changes nothing, 20 raises only the maximum of 0 to 4,
  // and -7 lowers only the minimum of 0 to 15.
  EXPECT_EQ(t.ranges[kVarX].minimum, -1.0f);
  EXPECT_EQ(t.ranges[kVarX].maximum, 0.0f);
  EXPECT_EQ(t.ranges[kVarFx].minimum, 0.0f);
  EXPECT_EQ(t.ranges[kVarFx].maximum, 20.0f);
  EXPECT_EQ(t.ranges[kVarThickness].minimum, -7.0f);
  EXPECT_EQ(t.ranges[kVarThickness].maximum, 15.0f);

  // A range of one value widens on whichever side a new value falls.
  Turtle single;
  single.ranges[kVarLength] = {5, 5};
  single.state.length = 3;
  single.updateRanges();
  EXPECT_EQ(single.ranges[kVarLength].minimum, 3.0f);
  EXPECT_EQ(single.ranges[kVarLength].maximum, 5.0f);

  // The ranges are wide at this point, such as 0 to 20, so this shows that a reset clears measured
  // values and not just a new turtle.
  t.resetRanges();
  for (int id = 0; id < kVariableCount; ++id) {
    EXPECT_EQ(t.ranges[id].minimum, 0.0f) << id;
    EXPECT_EQ(t.ranges[id].maximum, 0.0f) << id;
  }
}

TEST(TurtleRanges, RestartLeavesThePositionRangesHoldingZero) {
  Turtle t = numberedTurtle();
  t.resetRanges();
  t.updateRanges();
  // Restart collapses the ranges after the positions onto the current values, so 0 to 4 becomes 4
  // to 4, while x keeps its -1 to 0.
  t.restartRanges();
  for (int id = 0; id < kVariableCount; ++id) {
    const float v = t.value(id);
    // kVarFx is the first id after the three positions.
    if (id < kVarFx) {
      EXPECT_EQ(t.ranges[id].minimum, v) << "position " << id + 1 << " keeps its measured range";
      EXPECT_EQ(t.ranges[id].maximum, 0.0f) << "position " << id + 1 << " still holds 0";
    } else {
      EXPECT_EQ(t.ranges[id].minimum, v) << "variable " << id + 1;
      EXPECT_EQ(t.ranges[id].maximum, v) << "variable " << id + 1;
    }
  }
}

TEST(TurtleRanges, MovingAlongPositiveYFromTheOrigin) {
  // As the measuring pass does it: update after each symbol, restart at the first move.
  Turtle t;
  t.state = initialTurtleState(degreesToRadians(30), 4);
  t.resetRanges();
  t.updateRanges();  // a symbol before the first move
  for (int step = 1; step <= 3; ++step) {
    t.state.y += 10;
    t.drawLength = 10;
    // Restart takes over the current values, so the draw length is set before it; in the other
    // order its range would begin at the value held earlier. The y range must survive the restart:
    // collapsed onto 10, it would lose the starting point and end as 10 to 30 instead of 0 to 30.
    if (step == 1) t.restartRanges();
    t.updateRanges();
  }
  EXPECT_EQ(t.ranges[kVarY].minimum, 0.0f);
  EXPECT_EQ(t.ranges[kVarY].maximum, 30.0f);
  for (int id : {kVarX, kVarZ}) {
    EXPECT_EQ(t.ranges[id].minimum, 0.0f) << id;
    EXPECT_EQ(t.ranges[id].maximum, 0.0f) << id;
  }
  // The other quantities never moved: each range is its one value, not stretched to 0.
  const float constant[][2] = {{kVarFy, 1}, {kVarUx, 1}, {kVarLz, 1}, {kVarFx, 0},
                               {kVarLength, 10}, {kVarDrawLength, 10}, {kVarThickness, 4}};
  for (const auto& c : constant) {
    // The table keeps ids and values in one float array; ids this small convert there and back
    // exactly.
    const int id = static_cast<int>(c[0]);
    EXPECT_EQ(t.ranges[id].minimum, c[1]) << id;
    EXPECT_EQ(t.ranges[id].maximum, c[1]) << id;
  }
}

}  // namespace
}  // namespace tovra
