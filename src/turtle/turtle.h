// The turtle: its geometric and musical state, the vector operations the interpreter uses, the
// stacks on which states and single values are saved, and the fifteen mappable quantities with
// the ranges the measuring pass records.
//
// Floating point: every stored value is a float; each formula is evaluated in double from its
// float operands and rounded once when it is stored, so every build gives the same bytes.
#pragma once

#include <array>
#include <cstdint>

namespace tovra {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

struct TurtleState {
  float angle = 0;  // radians: default turning angle
  float x = 0, y = 0, z = 0;
  Vec3 forwardDirection{0, 1, 0};  // forward
  Vec3 upDirection{1, 0, 0};       // up
  Vec3 leftDirection{0, 0, 1};     // left
  float length = 10;               // default step
  float thickness = 10;
  int32_t instrument = 0;
  int32_t transpose = 0;
  float durationFactor = 1;
  float velocityFactor = 1;
  int32_t time = 0;  // ticks; where the next note or rest starts (wraps modulo 2^32)
  int32_t channel = 0;
  bool braceMode = false;
  int32_t map = 0;  // 0 to 9
};

constexpr double kPi = 3.141592653589793;

// float(deg * pi / 180) in double.
float degreesToRadians(float degrees);

// Cross product a x b into out, each component one double expression rounded once. False on an
// invalid operation (0 times infinity); out is then unchanged.
bool cross(const Vec3& a, const Vec3& b, Vec3& out);

// The rotation of a vector about an axis, in two steps, for turns that rotate two vectors about
// one axis: false when it met an invalid operation (a zero-length axis gives 0 / 0).
// Cosine, sine and 1 - cosine of an angle, each rounded to a float.
struct TurnAngle {
  float c = 1, s = 0, t = 0;
};
// False for an angle whose cosine is not a number (an infinite angle).
bool turnAngleOf(float theta, TurnAngle& out);
// The matrix for a rotation about axis (normalised here, each component rounded to a float).
struct AxisRotation {
  double r[3][3];
};
// False for an axis of zero or infinite length (0 / 0 or infinity / infinity).
bool axisRotation(const Vec3& axis, const TurnAngle& angle, AxisRotation& out);
// out = R v, each component one double expression rounded once; false on an invalid operation.
// Inline: the interpreter's turns call it twice a turn.
inline bool rotate(const AxisRotation& rotation, const Vec3& v, Vec3& out) {
  const auto& r = rotation.r;
  const double vx = v.x, vy = v.y, vz = v.z;
  const double a = r[0][0] * vx + r[0][1] * vy + r[0][2] * vz;
  const double b = r[1][0] * vx + r[1][1] * vy + r[1][2] * vz;
  const double c = r[2][0] * vx + r[2][1] * vy + r[2][2] * vz;
  if (a != a || b != b || c != c) return false;
  out = Vec3{static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)};
  return true;
}

// Rotations about the fixed world axes; the one about z turns clockwise seen from +z.
bool rotateAboutWorldX(const Vec3& v, float theta, Vec3& out);
bool rotateAboutWorldY(const Vec3& v, float theta, Vec3& out);
bool rotateAboutWorldZ(const Vec3& v, float theta, Vec3& out);

constexpr int kStackSlots = 2048;
constexpr int kStackLimit = 2047;  // a push at this depth is refused

// A value stack: popping at depth 0 returns the bottom slot and stays at 0.
template <typename T>
struct ValueStack {
  std::array<T, kStackSlots> slots{};
  int depth = 0;

  bool full() const { return depth >= kStackLimit; }
  void push(T value) { slots[depth++] = value; }  // REQUIRES: !full()
  T pop() {
    if (depth > 0) --depth;
    return slots[depth];
  }
};

struct StateStack {
  std::array<TurtleState, kStackSlots> slots{};
  int depth = 0;
  bool full() const { return depth >= kStackLimit; }
};

// The fifteen mappable quantities, in their fixed order.
// clang-format off
enum VariableId : int {
  kVarX, kVarY, kVarZ,
  kVarFx, kVarFy, kVarFz,
  kVarUx, kVarUy, kVarUz,
  kVarLx, kVarLy, kVarLz,
  kVarLength, kVarDrawLength, kVarThickness,
  kVariableCount
};
// clang-format on

struct Range {
  float minimum = 0;
  float maximum = 0;
};

// Everything of the turtle that lives for the whole run. The value stacks are never emptied, so
// what the measuring pass leaves on them is still there when the emitting pass begins.
struct Turtle {
  TurtleState state;
  float drawLength = 10;  // step of the most recent move; not saved by the brackets
  StateStack states;
  ValueStack<int32_t> timeStack;
  ValueStack<int32_t> transposeStack;
  ValueStack<float> durationStack;
  ValueStack<float> velocityStack;
  // What the measuring pass found each quantity to span; of the nine direction components only
  // those some map reads are kept up (no note reads the others).
  std::array<Range, kVariableCount> ranges{};
  // The 32-bit tick clock of the emitting pass: the first note placed at a time that wrapped
  // past 2^32 ticks (or back past 0), counted from 1; 0 for none.
  struct NoteClock {
    uint64_t wrappedFrom = 0;
    bool pending = false;  // the clock has wrapped and no note has been placed since
  };
  NoteClock clock;

  // The live value of a mappable quantity.
  float value(int id) const { return *valuePlace(id); }
  // Where quantity `id` lives (a state field or drawLength): a note path that reads the same
  // quantity for many notes looks it up once.
  const float* valuePlace(int id) const;
  float* valuePlace(int id) { return const_cast<float*>(static_cast<const Turtle*>(this)->valuePlace(id)); }

  // Written as selects rather than conditional stores so the compiler makes them branch-free
  // (maxss/minss keep exactly the strict comparisons: equal values leave the bound as it is).
  // Each update widens the piece's ranges, or the set given (a map's own ranges).
  using RangeSet = std::array<Range, kVariableCount>;
  static void widen(RangeSet& into, int id, float v) {
    const float high = into[id].maximum;
    into[id].maximum = v > high ? v : high;
    const float low = into[id].minimum;
    into[id].minimum = v < low ? v : low;
  }
  void widen(int id, float v) { widen(ranges, id, v); }

  void resetRanges();   // all minima and maxima 0
  void updateRanges() { updateRanges(ranges); }  // widen each range to hold the current value (strict comparisons)
  void updateRanges(RangeSet& into) const;
  // The same for some of the variables only: enough after an action that changed no other.
  void updateMoveRanges() { updateMoveRanges(ranges); }  // x, y, z and drawlength
  void updateMoveRanges(RangeSet& into) const {
    widen(into, kVarX, state.x);
    widen(into, kVarY, state.y);
    widen(into, kVarZ, state.z);
    widen(into, kVarDrawLength, drawLength);
  }
  void updateDirectionRanges() { updateDirectionRanges(ranges); }  // the nine direction components
  void updateDirectionRanges(RangeSet& into) const {
    widen(into, kVarFx, state.forwardDirection.x);
    widen(into, kVarFy, state.forwardDirection.y);
    widen(into, kVarFz, state.forwardDirection.z);
    widen(into, kVarUx, state.upDirection.x);
    widen(into, kVarUy, state.upDirection.y);
    widen(into, kVarUz, state.upDirection.z);
    widen(into, kVarLx, state.leftDirection.x);
    widen(into, kVarLy, state.leftDirection.y);
    widen(into, kVarLz, state.leftDirection.z);
  }
  // Every range of the set becomes the current value: a map's own ranges at its first move.
  void startRanges(RangeSet& into) const;
  void restartRanges();  // variables 4 to 15: the range becomes the current value
};

// The initial state of a pass: basic angle (radians) and initial thickness from the rule set.
TurtleState initialTurtleState(float angleRadians, float thickness);

}  // namespace tovra
