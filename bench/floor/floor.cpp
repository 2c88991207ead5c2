// The floor: a hand-written program that writes the MIDI file tovra writes for a one-rule
// L-system with the default maps (`tovra -s65536 --seed=1 --quiet FILE.l` without a map file),
// byte for byte, and does only the work those bytes need. It is the measure of what such a
// program costs at least, not a second tovra: it reads the simple form only (the depth, the
// angle, the axiom and one rule "P=SUCCESSOR"), knows the symbols F + - & ^ [ ] and skips every
// other character (right for the pieces it is meant for, whose strings hold no other), and
// checks nothing.
//
// What the bytes need:
// - the rewriting, level by level, into one buffer sized in advance;
// - the measuring walk: the range of x (the default map's pitch) and of the forward vector's x
//   (its velocity) over the piece; the duration comes from the step of the last move, which is
//   always the length 10 here, so every note is an eighth (48 ticks) and follows the one before;
// - the emitting walk: each move's note number and velocity with tovra's float and double rules
//   (every stored value a float, each formula evaluated in double from float operands and
//   rounded once; the rotation matrices normalise the axis to floats first), then the note's
//   eight bytes;
// - one write of the file.
// y and z are never read by the default map, so they are not kept.
//
// Usage: floor [--durable] FILE.l   writes FILE.mid beside it (the extension replaced).
// --durable writes a temporary, flushes it to the disk, renames it and flushes the folder, as
// tovra's saves do; without it the file is opened, written and closed.
//
// Build: g++ -std=c++20 -O2 -ffp-contract=off -o floor bench/floor/floor.cpp
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr double kPi = 3.141592653589793;

struct Vec {
  float x, y, z;
};

struct State {
  float x;
  Vec f, u, l;  // forward, up, left
};

struct Rules {
  int depth = 0;
  float angle = 10;
  std::string axiom;
  char predecessor = 0;
  std::string successor;
};

// Depth, angle, axiom and one rule; blanks removed, "#" starts a comment, "@" ends the file.
bool readRules(const char* path, Rules& rules) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char line[256];
  int numbers = 0;
  bool haveAxiom = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text;
    for (const char* c = line; *c != '\0' && *c != '#' && *c != '\n'; ++c) {
      if (*c != ' ' && *c != '\t' && *c != '\r') text += *c;
    }
    if (text.empty()) continue;
    if (text[0] == '@') break;
    const char c0 = text[0];
    const bool number = (c0 >= '0' && c0 <= '9') ||
                        ((c0 == '+' || c0 == '-' || c0 == '.') && text.size() > 1 && text[1] >= '0' && text[1] <= '9');
    if (number) {
      if (numbers == 0) rules.depth = std::max(0, std::atoi(text.c_str()));
      if (numbers == 1) rules.angle = static_cast<float>(std::atof(text.c_str()));
      ++numbers;
    } else if (!haveAxiom) {
      rules.axiom = text;
      haveAxiom = true;
    } else if (rules.predecessor == 0) {
      const size_t equals = text.find('=');
      rules.predecessor = text[0];
      rules.successor = equals == std::string::npos ? std::string(1, text[0]) : text.substr(equals + 1);
    }
  }
  std::fclose(file);
  return true;
}

// The production: each level rewritten from the one before; both buffers sized once for the last.
std::unique_ptr<char[]> rewrite(const Rules& rules) {
  size_t length = rules.axiom.size();
  size_t count = 0;
  for (char c : rules.axiom) count += c == rules.predecessor;
  size_t perSuccessor = 0;
  for (char c : rules.successor) perSuccessor += c == rules.predecessor;
  size_t longest = length;
  for (int level = 0; level < rules.depth; ++level) {
    length += count * (rules.successor.size() - 1);
    count *= perSuccessor;
    longest = std::max(longest, length);
  }
  std::unique_ptr<char[]> a(new char[longest + 1]), b(new char[longest + 1]);
  std::memcpy(a.get(), rules.axiom.c_str(), rules.axiom.size() + 1);
  const char p = rules.predecessor;
  const char* successor = rules.successor.data();
  const size_t n = rules.successor.size();
  for (int level = 0; level < rules.depth; ++level) {
    const char* in = a.get();
    char* out = b.get();
    for (char c; (c = *in) != '\0'; ++in) {
      if (c == p) {
        std::memcpy(out, successor, n);
        out += n;
      } else {
        *out++ = c;
      }
    }
    *out = '\0';
    a.swap(b);
  }
  return a;
}

// The rotation of two vectors about an axis by theta, as tovra computes it: cosine, sine and
// 1 - cosine rounded to floats, the axis divided by its length (a float) and each component
// rounded to a float, the matrix in double, each rotated component one double expression rounded
// to a float. The matrices are kept per (axis, angle) bit pattern.
// Held as floats: GCC 12 at -O2 drops the rounding of float(cos(theta)) when the float goes
// straight into a double field (it stores sincos's doubles), which changes the matrices.
struct Angle {
  float c, s, t;
};

Angle angleOf(float theta) {
  const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
  const float s = static_cast<float>(std::sin(static_cast<double>(theta)));
  const float t = static_cast<float>(1.0 - c);
  return Angle{c, s, t};
}

struct Matrix {
  double r[9];
};

Matrix matrixFor(const Vec& axis, const Angle& a) {
  const double ax = axis.x, ay = axis.y, az = axis.z;
  const float n = static_cast<float>(std::sqrt(ax * ax + ay * ay + az * az));
  const double dx = static_cast<float>(ax / n), dy = static_cast<float>(ay / n), dz = static_cast<float>(az / n);
  const double c = a.c, s = a.s, t = a.t;
  return Matrix{{c + t * dx * dx, t * dx * dy - s * dz, t * dx * dz + s * dy, t * dx * dy + s * dz, c + t * dy * dy,
                 t * dy * dz - s * dx, t * dx * dz - s * dy, t * dy * dz + s * dx, c + t * dz * dz}};
}

[[gnu::always_inline]] inline Vec apply(const Matrix& m, const Vec& v) {
  const double x = v.x, y = v.y, z = v.z;
  const double* r = m.r;
  return Vec{static_cast<float>(r[0] * x + r[1] * y + r[2] * z), static_cast<float>(r[3] * x + r[4] * y + r[5] * z),
             static_cast<float>(r[6] * x + r[7] * y + r[8] * z)};
}

class Turns {
 public:
  Turns(float theta) : plus_(angleOf(theta)), minus_(angleOf(-theta)), plusBits_(bits(theta)), minusBits_(bits(-theta)) {}

  // sign 0 for theta, 1 for -theta.
  [[gnu::always_inline]] inline void turn(Vec& first, Vec& second, const Vec& axis, int sign) {
    uint32_t key[4];
    std::memcpy(key, &axis, sizeof(Vec));
    key[3] = sign == 0 ? plusBits_ : minusBits_;
    uint32_t hash = key[0] * 0x9E3779B1u;
    hash = (hash ^ key[1]) * 0x85EBCA77u;
    hash = (hash ^ key[2]) * 0xC2B2AE3Du;
    hash = (hash ^ key[3]) * 0x27D4EB2Fu;
    Slot& slot = slots_[hash >> (32 - kBits)];
    if (!slot.known || slot.key[0] != key[0] || slot.key[1] != key[1] || slot.key[2] != key[2] ||
        slot.key[3] != key[3]) {
      slot.matrix = matrixFor(axis, sign == 0 ? plus_ : minus_);
      std::memcpy(slot.key, key, sizeof key);
      slot.known = true;
    }
    first = apply(slot.matrix, first);
    second = apply(slot.matrix, second);
  }

 private:
  static uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  }
  static constexpr int kBits = 8;
  struct Slot {
    uint32_t key[4] = {};
    bool known = false;
    Matrix matrix;
  };
  Angle plus_, minus_;
  uint32_t plusBits_, minusBits_;
  Slot slots_[1 << kBits];
};

constexpr float kStep = 10;  // the turtle's length; no symbol here changes it
constexpr int kStackSlots = 2048;

State initialState() { return State{0, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}; }

// One walk of the production: visit.moved(state) after every move, visit.turned(state) after
// every turn.
template <typename Visit>
void walk(const char* production, float theta, Visit& visit) {
  static State stack[kStackSlots];
  int depth = 0;
  State s = initialState();
  Turns turns(theta);
  for (const char* c = production; *c != '\0'; ++c) {
    switch (*c) {
      case 'F':
        s.x = static_cast<float>(static_cast<double>(s.x) + static_cast<double>(kStep) * s.f.x);
        visit.moved(s);
        break;
      case '+': turns.turn(s.f, s.u, s.l, 0); visit.turned(s); break;
      case '-': turns.turn(s.f, s.u, s.l, 1); visit.turned(s); break;
      case '&': turns.turn(s.f, s.l, s.u, 0); visit.turned(s); break;
      case '^': turns.turn(s.f, s.l, s.u, 1); visit.turned(s); break;
      case '[': stack[depth++] = s; break;
      case ']': s = stack[--depth]; break;
      default: break;
    }
  }
}

struct Bounds {
  float low = 0, high = 0;
  void widen(float v) {
    high = v > high ? v : high;
    low = v < low ? v : low;
  }
};

// "slide to" on the major scale, then 60 added and the low seven bits kept.
int noteNumber(int32_t offset) {
  static const int kMajor[] = {0, 2, 4, 5, 7, 9, 11, 12};
  const int64_t q = offset >= 0 ? offset / 12 : -((-static_cast<int64_t>(offset) + 11) / 12);
  const int64_t r = offset - q * 12;
  int i = 0;
  while (kMajor[i] < r) ++i;
  const int f = static_cast<int>((q * 12 + kMajor[i]) & 0x7F);
  return (60 + f) & 0x7F;
}

int32_t truncated(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The measuring walk: the ranges of x and of the forward vector's x, and the notes.
struct Measure {
  Bounds xs, fxs;
  bool started = false;  // the first move was made
  uint64_t notes = 0;
  [[gnu::always_inline]] void moved(const State& s) {
    if (!started) {
      fxs.low = fxs.high = s.f.x;
      started = true;
    }
    xs.widen(s.x);
    ++notes;
  }
  [[gnu::always_inline]] void turned(const State& s) {
    if (started) fxs.widen(s.f.x);
  }
};

// The emitting walk: each move's note, eight bytes: its note-on at delta 0, its note-off 48
// ticks later.
struct Emit {
  uint8_t* out;
  double pitchMid, pitchRange, velocityMid, velocityRange;
  bool pitchVaries, velocityVaries;
  uint8_t pitchOf[129];  // the note numbers of the offsets -64 to 64
  [[gnu::always_inline]] void moved(const State& s) {
    int32_t c = 0;
    if (pitchVaries) c = truncated((static_cast<double>(s.x) - pitchMid) * 30 / pitchRange);
    const uint8_t pitch = c >= -64 && c <= 64 ? pitchOf[c + 64] : static_cast<uint8_t>(noteNumber(c));
    int32_t v = 64;
    if (velocityVaries) v = truncated((static_cast<double>(s.f.x) - velocityMid) * 30 / velocityRange + 64);
    const uint8_t velocity = static_cast<uint8_t>(v < 1 ? 1 : v > 127 ? 127 : v);
    out[0] = 0;
    out[1] = 0x90;
    out[2] = pitch;
    out[3] = velocity;
    out[4] = 0x30;
    out[5] = 0x80;
    out[6] = pitch;
    out[7] = 0;
    out += 8;
  }
  void turned(const State&) {}
};

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool save(const std::string& name, const uint8_t* bytes, size_t size, bool durable) {
  if (!durable) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, bytes, size);
    return close(fd) == 0 && ok;
  }
  const std::string temporary = name + ".floor-tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes, size) && fdatasync(fd) == 0;
  ok = close(fd) == 0 && ok && rename(temporary.c_str(), name.c_str()) == 0;
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool durable = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--durable") == 0) {
      durable = true;
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: floor [--durable] FILE.l\n");
    return 2;
  }
  Rules rules;
  if (!readRules(path, rules)) {
    std::fprintf(stderr, "floor: cannot read %s\n", path);
    return 1;
  }
  const std::unique_ptr<char[]> production = rewrite(rules);
  const float theta = static_cast<float>(static_cast<double>(rules.angle) * kPi / 180.0);

  // The measuring walk: x from 0 (the ranges start at 0 and x there), the forward vector's x from
  // the first move on (the ranges of the directions restart at the first move).
  Measure measure;
  walk(production.get(), theta, measure);
  const Bounds& xs = measure.xs;
  const Bounds& fxs = measure.fxs;
  const uint64_t notes = measure.notes;

  const double pitchMid = (static_cast<double>(xs.low) + xs.high) / 2;
  const double pitchRange = static_cast<double>(xs.high) - xs.low;
  const double velocityMid = (static_cast<double>(fxs.low) + fxs.high) / 2;
  const double velocityRange = static_cast<double>(fxs.high) - fxs.low;
  const bool pitchVaries = pitchRange > 0.00001;
  const bool velocityVaries = velocityRange > 0.00001;
  // The note numbers of the offsets a value inside its range can give (-15 to 15), with room.
  uint8_t pitchOf[129];
  for (int c = -64; c <= 64; ++c) pitchOf[c + 64] = static_cast<uint8_t>(noteNumber(c));

  // The file: header, the conductor track (the run's text and the tempo), one track of notes.
  std::string base = path;
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  char angleText[64];
  std::snprintf(angleText, sizeof angleText, "%3.2f", static_cast<double>(rules.angle));
  const std::string text = "Tovra v0.7CL: " + base + " : recursions=" + std::to_string(rules.depth) +
                           ", angle=" + angleText + ", Map file: tovra.ini ";
  const size_t textLength = text.size();  // a one-byte length below 128
  const size_t conductor = 4 + textLength + 7 + 4;
  const size_t noteTrack = 3 + 8 * notes + 4;
  const size_t size = 14 + 8 + conductor + (notes == 0 ? 0 : 8 + noteTrack);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  uint8_t* p = bytes.get();
  std::memcpy(p, "MThd\0\0\0\6\0\1\0", 11);
  p[11] = notes == 0 ? 1 : 2;
  p[12] = 0;
  p[13] = 96;
  p += 14;
  std::memcpy(p, "MTrk", 4);
  putU32(p + 4, static_cast<uint32_t>(conductor));
  p += 8;
  *p++ = 0;
  *p++ = 0xFF;
  *p++ = 0x01;
  *p++ = static_cast<uint8_t>(textLength);
  std::memcpy(p, text.data(), textLength);
  p += textLength;
  std::memcpy(p, "\0\xFF\x51\x03\x07\xA1\x20\0\xFF\x2F\0", 11);
  p += 11;
  if (notes > 0) {
    std::memcpy(p, "MTrk", 4);
    putU32(p + 4, static_cast<uint32_t>(noteTrack));
    p += 8;
    // The program change, then each note's on and off: the next note starts where this one
    // ends, after its note-off (the repeated program change in front of it is not written).
    std::memcpy(p, "\0\xC0\0", 3);
    Emit emit{p + 3, pitchMid, pitchRange, velocityMid, velocityRange, pitchVaries, velocityVaries, {}};
    std::memcpy(emit.pitchOf, pitchOf, sizeof pitchOf);
    walk(production.get(), theta, emit);
    std::memcpy(emit.out, "\0\xFF\x2F\0", 4);
  }

  std::string name = path;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  name += ".mid";
  if (!save(name, bytes.get(), size, durable)) {
    std::fprintf(stderr, "floor: cannot write %s\n", name.c_str());
    return 1;
  }
  return 0;
}
