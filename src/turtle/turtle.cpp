// Turtle geometry, stacks and ranges.
#include "turtle/turtle.h"

#include <cmath>

namespace tovra {
namespace {

// Only NaN is refused; an infinity passes and is stored.
bool storable(double a, double b, double c) { return !std::isnan(a) && !std::isnan(b) && !std::isnan(c); }

// The three values arrive by value and `out` is written after the test, so a refused result leaves
// `out` as it was, and `out` may be the very vector the caller computed from.
bool store(double a, double b, double c, Vec3& out) {
  if (!storable(a, b, c)) return false;
  out = Vec3{static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)};
  return true;
}

}  // namespace

float degreesToRadians(float degrees) { return static_cast<float>(static_cast<double>(degrees) * kPi / 180.0); }

bool cross(const Vec3& a, const Vec3& b, Vec3& out) {
  const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  // The order of the operands matters: (0,1,0) x (1,0,0) gives (0,0,-1), and swapping them gives
  // (0,0,1), which is the initial left for up x forward.
  return store(ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx, out);
}

bool turnAngleOf(float theta, TurnAngle& out) {
  const double cd = std::cos(static_cast<double>(theta));
  const double sd = std::sin(static_cast<double>(theta));
  if (std::isnan(cd) || std::isnan(sd)) return false;
  out.c = static_cast<float>(cd);
  out.s = static_cast<float>(sd);
  // Taken from the rounded cosine, not from `cd`, so that c and t belong together in the matrix;
  // angle 0 gives c = 1, s = 0, t = 0 and hence the identity.
  out.t = static_cast<float>(1.0 - out.c);
  return true;
}

bool axisRotation(const Vec3& axis, const TurnAngle& angle, AxisRotation& out) {
  const double ax = axis.x, ay = axis.y, az = axis.z;
  // The length is rounded to a float before the division; axis (3,0,4) has n = 5 and direction
  // (0.6, 0, 0.8).
  const float n = static_cast<float>(std::sqrt(ax * ax + ay * ay + az * az));
  const double dxd = ax / n, dyd = ay / n, dzd = az / n;
  if (!storable(dxd, dyd, dzd)) return false;
  const double dx = static_cast<float>(dxd), dy = static_cast<float>(dyd), dz = static_cast<float>(dzd);
  const double c = angle.c, s = angle.s, t = angle.t;
  // For axis (0,0,1) the rows become (c,-s,0), (s,c,0), (0,0,c+t), so a positive angle turns x
  // toward y.
  out.r[0][0] = c + t * dx * dx;
  out.r[0][1] = t * dx * dy - s * dz;
  out.r[0][2] = t * dx * dz + s * dy;
  out.r[1][0] = t * dx * dy + s * dz;
  out.r[1][1] = c + t * dy * dy;
  out.r[1][2] = t * dy * dz - s * dx;
  out.r[2][0] = t * dx * dz - s * dy;
  out.r[2][1] = t * dy * dz + s * dx;
  out.r[2][2] = c + t * dz * dz;
  return true;
}

bool rotateAboutAxis(const Vec3& v, const Vec3& axis, float theta, Vec3& out) {
  TurnAngle angle;
  AxisRotation rotation;
  // Each step fills what the next one reads, and only the last writes `out`, so a failure at any
  // step leaves it unchanged.
  return turnAngleOf(theta, angle) && axisRotation(axis, angle, rotation) && rotate(rotation, v, out);
}

namespace {

bool cosSin(float theta, double& c, double& s) {
  const double cd = std::cos(static_cast<double>(theta));
  const double sd = std::sin(static_cast<double>(theta));
  if (std::isnan(cd) || std::isnan(sd)) return false;
  c = static_cast<float>(cd);
  s = static_cast<float>(sd);
  return true;
}

}  // namespace

bool rotateAboutWorldX(const Vec3& v, float theta, Vec3& out) {
  double c, s;
  // c and s hold no value until cosSin succeeds, so the early return must come before their use.
  if (!cosSin(theta, c, s)) return false;
  const double x = v.x, y = v.y, z = v.z;
  return store(x, y * c - z * s, y * s + z * c, out);
}

bool rotateAboutWorldY(const Vec3& v, float theta, Vec3& out) {
  double c, s;
  if (!cosSin(theta, c, s)) return false;
  const double x = v.x, y = v.y, z = v.z;
  return store(x * c + z * s, y, z * c - x * s, out);
}

bool rotateAboutWorldZ(const Vec3& v, float theta, Vec3& out) {
  double c, s;
  if (!cosSin(theta, c, s)) return false;
  const double x = v.x, y = v.y, z = v.z;
  // The sine signs are opposite to axisRotation about +z: a quarter turn takes (1,0,0) to about
  // (0,-1,0) here and to (0,1,0) there.
  return store(x * c + y * s, y * c - x * s, z, out);
}

const float* Turtle::valuePlace(int id) const {
  switch (id) {
    case kVarX: return &state.x;
    case kVarY: return &state.y;
    case kVarZ: return &state.z;
    case kVarFx: return &state.forwardDirection.x;
    case kVarFy: return &state.forwardDirection.y;
    case kVarFz: return &state.forwardDirection.z;
    case kVarUx: return &state.upDirection.x;
    case kVarUy: return &state.upDirection.y;
    case kVarUz: return &state.upDirection.z;
    case kVarLx: return &state.leftDirection.x;
    case kVarLy: return &state.leftDirection.y;
    case kVarLz: return &state.leftDirection.z;
    case kVarLength: return &state.length;
    case kVarDrawLength: return &drawLength;
    // Thickness has no case of its own, so an id outside the enum also lands here.
    default: return &state.thickness;
  }
}

// As widen only extends a range, 0 stays inside it afterwards: a length of 10 then spans 0 to 10,
// where startRanges would give 10 to 10.
void Turtle::resetRanges() { ranges.fill(Range{}); }

void Turtle::updateRanges(RangeSet& into) const {
  updateMoveRanges(into);
  updateDirectionRanges(into);
  widen(into, kVarLength, state.length);
  widen(into, kVarThickness, state.thickness);
}

void Turtle::startRanges(RangeSet& into) const {
  for (int i = 0; i < kVariableCount; ++i) {
    const float v = value(i);
    into[i].minimum = v;
    into[i].maximum = v;
  }
}

void Turtle::restartRanges() {
  // Starting at kVarFx leaves the spans of x, y and z as they are.
  for (int i = kVarFx; i < kVariableCount; ++i) {
    float v = value(i);
    ranges[i].minimum = v;
    ranges[i].maximum = v;
  }
}

TurtleState initialTurtleState(float angleRadians, float thickness) {
  // All other fields take their defaults from TurtleState; drawLength belongs to Turtle and is not
  // touched.
  TurtleState state;
  state.angle = angleRadians;
  state.thickness = thickness;
  return state;
}

}  // namespace tovra
