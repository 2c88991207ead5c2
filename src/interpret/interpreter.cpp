// Symbol interpreter.
#include "interpret/interpreter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "base/allocation.h"
#include "base/numbers.h"
#include "interpret/play.h"
#include "turtle/alphabet.h"

namespace tovra {
namespace {

constexpr size_t kParameterText = 79;  // characters of a parameter (sign included) converted

// Reads the parameter behind a symbol: "(" and a sign directly behind it are optional, then
// digits, "." and ")" are taken; the first other character becomes the current symbol.
// Without a parameter the value is 0.
float readParameter(const char*& cursor, char& current) {
  char c = *cursor++;
  char text[kParameterText + 1];
  size_t length = 0;
  if (c == '(') {
    c = *cursor++;
    if (c == '+' || c == '-') {
      text[length++] = c;
      c = *cursor++;
    }
  }
  bool plainInteger = true;
  size_t digits = 0;
  while (isDigit(c) || c == '.' || c == ')') {
    if (length < kParameterText) {
      text[length++] = c;
      if (isDigit(c) && plainInteger)
        ++digits;
      else
        plainInteger = false;
    }
    c = *cursor++;
  }
  current = c;
  if (length == 0) return 0.0f;
  text[length] = '\0';
  size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (plainInteger && digits > 0 && digits <= 15) {  // exact in a double: no conversion needed
    int64_t value = 0;
    for (size_t i = start; i < length; ++i) value = value * 10 + (text[i] - '0');
    double d = static_cast<double>(value);
    return static_cast<float>(text[0] == '-' ? -d : d);
  }
  // Only signs, digits, "." and ")" are in the text, so strtod reads exactly the decimal prefix.
  return static_cast<float>(std::strtod(text, nullptr));
}

// n: the parameter truncated toward zero; false when it does not fit 32 bits (a fault).
bool toInteger(float p, int32_t& n) {
  if (!fitsInt32(p)) return false;
  n = static_cast<int32_t>(p);
  return true;
}

bool storeFloat(float& target, double value) {
  if (std::isnan(value)) return false;
  target = static_cast<float>(value);
  return true;
}

// Tested before most moves, so written without branches: |v| == infinity is exactly isinf.
[[gnu::always_inline]] inline bool isInfinite(const TurtleState& s) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const int any = int{std::fabs(s.x) == kInfinity} | int{std::fabs(s.y) == kInfinity} |
                  int{std::fabs(s.z) == kInfinity} | int{std::fabs(s.length) == kInfinity} |
                  int{std::fabs(s.thickness) == kInfinity};
  return any != 0;
}

// The range-width test at the start of the emitting pass.
PassResult checkRangeWidths(const Interpretation& run) {
  for (const MapRecord& record : run.maps.records) {
    const Turtle::RangeSet& ranges = record.ownRanges ? record.ranges : run.turtle.ranges;
    const Range& pitch = ranges[record.pitch];
    const double pitchWidth = static_cast<double>(pitch.maximum) - pitch.minimum;
    if (std::isnan(pitchWidth)) return PassResult::kFault;
    if (std::isinf(pitchWidth)) return PassResult::kInfinite;
    for (int id : {record.duration, record.velocity}) {
      const Range& r = ranges[id];
      const double width = static_cast<double>(r.maximum) - r.minimum;
      if (std::isnan(width)) return PassResult::kFault;
      if (std::isinf(static_cast<float>(width))) return PassResult::kInfinite;
    }
  }
  return PassResult::kDone;
}

// One pass over the production: kPass 0 measures (records the ranges), 1 emits the notes. The
// pass is a template argument so each pass's loop holds only its own work.
template <int kPass>
class Pass {
 public:
  explicit Pass(Interpretation& run)
      : run_(run),
        turtle_(run.turtle),
        s_(run.turtle.state),
        notes_{run.turtle, run.maps},
        trace_(kPass == 1 && run.trace != nullptr && !run.trace->lost ? run.trace : nullptr) {}

  PassResult go() {
    Maps& maps = run_.maps;
    makeMapCurrent(maps, 0, true);
    int activeMap = 0;
    if (kPass == 1) {
      PassResult width = checkRangeWidths(run_);
      if (width != PassResult::kDone) return width;
    }
    s_ = initialTurtleState(run_.angleRadians, run_.initialThickness);
    turtle_.drawLength = 10;
    turtle_.states.depth = 0;
    if (kPass == 0) {
      for (MapRecord& record : maps.records) record.rangesStarted = false;
      selectOwnRanges(0);
    }

    if (kPass == 1) {
      spreads_ = noteSpreads(notes_);
      // The maps' own transpositions; a note is looked at only once a transposition could take
      // it beyond the keys (transposeArmed_), so a plain piece pays nothing per note.
      for (const MapRecord& record : maps.records) {
        mapTransposeLow_ = std::min(mapTransposeLow_, int64_t{record.transpose});
        mapTransposeHigh_ = std::max(mapTransposeHigh_, int64_t{record.transpose});
      }
      armTransposition();
    }
    moved_ = true;

    cursor_ = run_.production;
    current_ = *cursor_++;
    PassResult result = PassResult::kDone;
    int dots = 0;
    // The stop check's countdown, its fault flag and the last symbol live in locals for the loop
    // and go back into the run on every way out of it.
    StopCheck& stop = run_.stop;
    int countdown = stop.countdown;
    const volatile std::sig_atomic_t* const fault = stop.fault;
    char last = run_.lastSymbol;
    auto leave = [&](PassResult left) {
      stop.countdown = countdown;
      run_.lastSymbol = last;
      return left;
    };
    while (current_ != '\0') {
      if (++dots == 100) {
        progressMark(run_.console, '.');
        dots = 0;
      }
      if (s_.map != activeMap) {
        makeMapCurrent(maps, s_.map, false);
        activeMap = s_.map;
        if (kPass == 1) spreads_ = noteSpreads(notes_);
        if (kPass == 0) selectOwnRanges(activeMap);
      }
      if (moved_) {
        if (isInfinite(s_)) return leave(PassResult::kInfinite);
        moved_ = false;
      }
      if (fault != nullptr && *fault != 0) return leave(PassResult::kFault);
      last = current_;
      [[maybe_unused]] const char* const before = cursor_;
      const PassResult code = act();
      if (code != PassResult::kDone) return leave(code);
      // Every action steps past its symbol (and its parameter): one that did not would read the
      // same symbol for ever.
      assert(cursor_ != before && "an action did not step past its symbol");
      if (kPass == 0 && !rangesSeen_) {  // the first update of a pass looks at all fifteen
        turtle_.updateRanges();
        rangesSeen_ = true;
      }
      if (--countdown <= 0) {  // StopCheck::escaped with the countdown held here
        countdown = StopCheck::kInterval;
        if (stop.escapePressed != nullptr && stop.escapePressed(stop.context)) {
          result = PassResult::kEscaped;
          break;
        }
      }
    }
    leave(result);
    showMessage(run_.console, "\n");
    return result;
  }

 private:
  // The range update after a symbol's action, in the measuring pass. Only the quantities the
  // action can change are looked at: the others hold values the ranges already contain, so
  // comparing them again could not widen anything.
  // A map with ranges of its own (own_ set once its first move is made) is widened too.
  PassResult moveRanges(PassResult result) {
    if (kPass == 0 && result == PassResult::kDone) {
      turtle_.updateMoveRanges();
      if (own_ != nullptr) turtle_.updateMoveRanges(*own_);
    }
    return result;
  }
  PassResult directionRanges(PassResult result) {
    if (kPass == 0 && result == PassResult::kDone) {
      turtle_.updateDirectionRanges();
      if (own_ != nullptr) turtle_.updateDirectionRanges(*own_);
    }
    return result;
  }
  PassResult oneRange(PassResult result, int id, const float& value) {  // value read after the action
    if (kPass == 0 && result == PassResult::kDone) {
      turtle_.widen(id, value);
      if (own_ != nullptr) Turtle::widen(*own_, id, value);
    }
    return result;
  }
  PassResult allRanges(PassResult result) {
    if (kPass == 0 && result == PassResult::kDone) {
      turtle_.updateRanges();
      if (own_ != nullptr) turtle_.updateRanges(*own_);
    }
    return result;
  }
  // After a pop. From the first move on, every quantity an action changes is widened at once, so a
  // state pushed after it holds values the ranges contain already; only a state pushed before it
  // (whose values the first move's restart of the ranges may have left out) widens them.
  // A map's own ranges take the restored state's values every time: that state may come from
  // before they started, or from while another map was current.
  PassResult popRanges(PassResult result) {
    if (kPass == 0 && result == PassResult::kDone && (firstMove_ || turtle_.states.depth < preMoveStates_)) {
      turtle_.updateRanges();
      if (!firstMove_) preMoveStates_ = turtle_.states.depth;
    }
    if (kPass == 0 && result == PassResult::kDone && own_ != nullptr) turtle_.updateRanges(*own_);
    return result;
  }

  // The measuring pass's target for the ranges of map k, now current: its own ranges once its
  // first move is made; until then nothing (that move starts them).
  void selectOwnRanges(int k) {
    MapRecord& record = run_.maps.records[k];
    own_ = record.ownRanges && record.rangesStarted ? &record.ranges : nullptr;
    pendingMap_ = record.ownRanges && !record.rangesStarted ? k : -1;
  }
  // The first move of a map with ranges of its own, before the turtle moves: every range starts
  // at the current value (x, y and z where the move begins).
  void startOwnRanges() {
    MapRecord& record = run_.maps.records[pendingMap_];
    turtle_.startRanges(record.ranges);
    record.rangesStarted = true;
    own_ = &record.ranges;
    pendingMap_ = -1;
  }

  // A symbol without a parameter (the character behind it cannot start one) skips the reader.
  float parameter() {
    const char c = *cursor_;
    if (c != '(' && c != '.' && c != ')' && !isDigit(c)) {
      current_ = c;
      ++cursor_;
      return 0.0f;
    }
    return readParameter(cursor_, current_);
  }
  void next() { current_ = *cursor_++; }

  // theta of a turn or roll: the parameter in degrees, or the turtle's angle without one.
  float turnAngle(float p) const { return p != 0 ? degreesToRadians(p) : s_.angle; }

  PassResult fault() const { return PassResult::kFault; }

  // A move of `step` from the symbol at `symbol`. The emitting pass of a run that keeps a trace
  // goes through traceMove; every other move costs this one test.
  [[gnu::always_inline]] PassResult move(float step, bool sounding, const char* symbol) {
    if (kPass == 1) run_.checks.move = symbol;
    if (trace_ != nullptr) return traceMove(step, sounding, symbol);
    return advance(step, sounding, nullptr);
  }

  // The trace hook: the move as always, then a TracedMove and, when it made events, a TracedNote.
  // When the records cannot grow, the trace is marked lost and the pass goes on without it.
  PassResult traceMove(float step, bool sounding, const char* symbol) {
    const float x0 = s_.x, y0 = s_.y, z0 = s_.z;
    const float thickness = s_.thickness;
    const uint8_t map = static_cast<uint8_t>(s_.map);
    TracedNote note;
    const PassResult result = advance(step, sounding, &note);
    if (result != PassResult::kDone) return result;
    if (trace_->lost) {  // given up so the lists could grow: the MIDI file comes first
      trace_ = nullptr;
      return PassResult::kDone;
    }
    TracedMove moved{x0, y0, z0, s_.x, s_.y, s_.z, thickness, -1};
    try {
      if (allocationRefused("trace")) throw std::bad_alloc();
      if (note.pitch != 0) {
        note.map = map;
        note.symbolIndex = static_cast<uint64_t>(symbol - run_.production);
        note.x = x0;
        note.y = y0;
        note.z = z0;
        moved.channel = static_cast<int8_t>(note.channel);
        trace_->notes.push_back(note);
      }
      trace_->moves.push_back(moved);
    } catch (const std::bad_alloc&) {
      dropTrace(*trace_);
      trace_ = nullptr;
    }
    return PassResult::kDone;
  }

  PassResult advance(float step, bool sounding, TracedNote* traced) {
    turtle_.drawLength = step;
    if (kPass == 0 && pendingMap_ >= 0) startOwnRanges();
    const double st = step;
    if (!storeFloat(s_.x, static_cast<double>(s_.x) + st * s_.forwardDirection.x)) return fault();
    if (!storeFloat(s_.y, static_cast<double>(s_.y) + st * s_.forwardDirection.y)) return fault();
    if (!storeFloat(s_.z, static_cast<double>(s_.z) + st * s_.forwardDirection.z)) return fault();
    if (kPass == 0) {
      if (sounding) ++run_.objects;
      if (firstMove_) {
        turtle_.restartRanges();
        firstMove_ = false;
        preMoveStates_ = turtle_.states.depth;  // the states pushed before the first move
      }
      return PassResult::kDone;
    }
    if (!sounding) return playRest(notes_, spreads_) ? PassResult::kDone : fault();
    switch (playNote(notes_, spreads_, run_.lists, s_.channel, traced, transposeArmed_ ? &run_.checks : nullptr)) {
      case NoteResult::kPlaced: return PassResult::kDone;
      case NoteResult::kFault: return fault();
      case NoteResult::kNoMemory: break;
    }
    return PassResult::kNoMemory;
  }

  // Rotates two vectors about an axis that the turn leaves alone: one rotation matrix for both.
  // A string turns by the same few angles about the same few axes over and over, so the matrices
  // are kept per (axis, angle) bit pattern; a kept matrix is the one axisRotation computes from
  // those exact bits.
  PassResult turn(Vec3& first, Vec3& second, const Vec3& axis, float theta) {
    const AxisRotation* rotation = rotationFor(axis, theta);
    if (rotation == nullptr) return fault();
    Vec3 out;
    if (!rotate(*rotation, first, out)) return fault();
    first = out;
    if (!rotate(*rotation, second, out)) return fault();
    second = out;
    return PassResult::kDone;
  }

  const AxisRotation* rotationFor(const Vec3& axis, float theta) {
    uint32_t key[4];
    std::memcpy(&key[0], &axis.x, sizeof key[0]);
    std::memcpy(&key[1], &axis.y, sizeof key[1]);
    std::memcpy(&key[2], &axis.z, sizeof key[2]);
    std::memcpy(&key[3], &theta, sizeof key[3]);
    uint32_t hash = key[0] * 0x9E3779B1u;
    hash = (hash ^ key[1]) * 0x85EBCA77u;
    hash = (hash ^ key[2]) * 0xC2B2AE3Du;
    hash = (hash ^ key[3]) * 0x27D4EB2Fu;
    const uint32_t index = hash >> (32 - kKnownRotationBits);
    const KnownRotation& slot = knownRotations_[index];
    if (slot.known && std::memcmp(slot.key, key, sizeof key) == 0) return &slot.rotation;
    return newRotation(index, key, axis, theta);
  }

  // A rotation not kept: out of line, so that the turns stay small enough to inline.
  [[gnu::noinline]] const AxisRotation* newRotation(uint32_t index, const uint32_t (&key)[4], const Vec3& axis,
                                                    float theta) {
    auto& slot = knownRotations_[index];
    slot.known = false;
    TurnAngle angle;
    if (!angleFor(key[3], theta, angle) || !axisRotation(axis, angle, slot.rotation)) return nullptr;
    std::memcpy(slot.key, key, sizeof key);
    slot.known = true;
    return &slot.rotation;
  }

  // The cosine and sine of a turn angle: a string turns by one or two angles (left and right,
  // down and up) about axes that keep changing, so the last two angles' are kept.
  bool angleFor(uint32_t bits, float theta, TurnAngle& out) {
    for (const KnownAngle& known : knownAngles_) {
      if (known.known && known.bits == bits) {
        out = known.angle;
        return true;
      }
    }
    if (!turnAngleOf(theta, out)) return false;
    KnownAngle& slot = knownAngles_[nextAngle_];
    nextAngle_ ^= 1;
    slot = KnownAngle{bits, true, out};
    return true;
  }

  PassResult tumble(float p) {
    const float theta = degreesToRadians(p);
    using Rotation = bool (*)(const Vec3&, float, Vec3&);
    const Rotation rotations[3] = {rotateAboutWorldX, rotateAboutWorldY, rotateAboutWorldZ};
    for (Rotation rotate : rotations) {
      const double share = 2.0 * run_.random.uniform();
      const double a = theta > 0 ? static_cast<double>(theta) - static_cast<double>(theta) * share : kPi * share;
      if (std::isnan(a)) return fault();
      const float angle = static_cast<float>(a);
      for (Vec3* v : {&s_.forwardDirection, &s_.upDirection, &s_.leftDirection}) {
        Vec3 out;
        if (!rotate(*v, angle, out)) return fault();
        *v = out;
      }
    }
    return PassResult::kDone;
  }

  PassResult align() {
    const Vec3& f = s_.forwardDirection;
    if (f.x == 0 || f.z == 0) return PassResult::kDone;
    Vec3 left;
    if (!cross(f, Vec3{0, 1, 0}, left)) return fault();
    s_.leftDirection = left;
    Vec3 up;
    if (!cross(s_.forwardDirection, s_.leftDirection, up)) return fault();
    s_.upDirection = up;
    return PassResult::kDone;
  }

  PassResult scale(float& target, float p, bool usePositiveOnly, double fallback) {
    const bool given = usePositiveOnly ? p > 0 : p != 0;
    const double factor = given ? static_cast<double>(p) : fallback;
    return storeFloat(target, static_cast<double>(target) * factor) ? PassResult::kDone : fault();
  }

  // Saves the state; false when the stack is full.
  bool push() {
    StateStack& stack = turtle_.states;
    if (stack.full()) return false;
    stack.slots[stack.depth++] = s_;
    return true;
  }

  // Once 60 + the turtle's transposition + some map's could lie beyond 0..127, every later note is
  // looked at (the pops of [ ] { } only bring back transpositions set here before).
  void armTransposition() {
    const int64_t base = int64_t{kBaseNote} + s_.transpose;
    if (base + mapTransposeLow_ < 0 || base + mapTransposeHigh_ > 127) transposeArmed_ = true;
  }

  // A channel beyond 16 (given, or braces counted past it) and one that lands on 10 unasked.
  [[gnu::cold, gnu::noinline]] void checkChannel(int32_t given, const char* symbol) {
    const int32_t reached = given >= 1 ? given : s_.channel == 0 ? 17 : 0;
    if (reached > 16) run_.checks.record(run_.checks.channel, reached, s_.channel + 1, symbol);
    if (s_.channel == 9 && given != 10) run_.checks.record(run_.checks.drums, given, 10, symbol);
  }

  template <char kSymbol>
  PassResult pop(bool keepTime) {
    StateStack& stack = turtle_.states;
    if (stack.depth == 0) return PassResult::kStackEmpty;
    const int32_t time = s_.time;
    s_ = stack.slots[--stack.depth];
    if (keepTime) s_.time = time;
    none<kSymbol>();
    return changed<kSymbol>(PassResult::kDone);
  }

  // "*" and the backslash's second half: n >= 1 selects channel (n - 1) mod 16.
  PassResult selectChannel(int32_t n, const char* symbol) {
    if (n >= 1) {
      s_.channel = (n - 1) % 16;
      if (kPass == 1 && n > 16) checkChannel(n, symbol);
    }
    return PassResult::kDone;
  }

  template <typename T>
  PassResult stackedFactor(float& factor, ValueStack<float>& stack, float p, T enabled) {
    if (!enabled) return PassResult::kDone;
    if (p > 0) {
      if (!stack.full()) stack.push(factor);
      return storeFloat(factor, static_cast<double>(factor) * p) ? PassResult::kDone : fault();
    }
    factor = stack.pop();
    return PassResult::kDone;
  }

  // What the alphabet says of each symbol, applied around its action: its parameter read as its
  // kind, and after the action the ranges of the quantities it changes widened (measuring) and the
  // infinity test armed when it changed one that can become infinite.
  template <char kSymbol>
  float number() {
    static_assert(alphabetEntry(kSymbol).parameter == ParameterKind::kNumber);
    return parameter();
  }
  template <char kSymbol>
  bool whole(int32_t& n) {
    static_assert(alphabetEntry(kSymbol).parameter == ParameterKind::kWhole);
    return toInteger(parameter(), n);
  }
  template <char kSymbol>
  void none() {
    static_assert(alphabetEntry(kSymbol).parameter == ParameterKind::kNone);
    next();
  }
  template <char kSymbol>
  PassResult changed(PassResult result) {
    constexpr QuantitySet kChanges = alphabetEntry(kSymbol).changes;
    if constexpr ((kChanges & kUnboundedQuantities) != 0) moved_ = true;
    if constexpr (kChanges == kNoQuantity) {
      return result;
    } else if constexpr (kChanges == kMoveQuantities) {
      return moveRanges(result);
    } else if constexpr (kChanges == kDirectionQuantities) {
      return directionRanges(result);
    } else if constexpr (kChanges == kEveryQuantity) {
      return popRanges(result);
    } else {
      static_assert(kChanges == quantityBit(kVarLength) || kChanges == quantityBit(kVarThickness),
                    "a symbol that changes other quantities needs its range update here");
      return oneRange(result, kChanges == quantityBit(kVarLength) ? kVarLength : kVarThickness,
                      kChanges == quantityBit(kVarLength) ? s_.length : s_.thickness);
    }
  }
  // A move: its step without a parameter and whether it sounds come from the alphabet.
  template <char kSymbol>
  PassResult step() {
    constexpr AlphabetSymbol kEntry = alphabetEntry(kSymbol);
    static_assert(kEntry.step != Step::kNone);
    const char* const symbol = cursor_ - 1;  // the move's place, for the trace
    const float p = number<kSymbol>();
    const float unit = kEntry.step == Step::kHalf ? static_cast<float>(static_cast<double>(s_.length) / 2) : s_.length;
    const bool sounding = kEntry.sounding == Sounding::kAlways || (kEntry.sounding == Sounding::kInBraces && s_.braceMode);
    return changed<kSymbol>(move(p > 0 ? p : unit, sounding, symbol));
  }
  template <char kSymbol>
  [[gnu::always_inline]] PassResult turnBy(Vec3& first, Vec3& second, const Vec3& axis, bool negative) {
    const float theta = turnAngle(number<kSymbol>());
    return changed<kSymbol>(turn(first, second, axis, negative ? -theta : theta));
  }
  template <char kSymbol>
  PassResult scaleBy(float& target, bool usePositiveOnly, double fallback) {
    return changed<kSymbol>(scale(target, number<kSymbol>(), usePositiveOnly, fallback));
  }

  PassResult act() {
    const double scaling = run_.defaultScalingFactor;
    const char* const symbol = cursor_ - 1;  // the current symbol's place, for the checks
    TurtleState& s = s_;
    switch (current_) {
      case 'F': return step<'F'>();
      case 'f': return step<'f'>();
      case 'g': return step<'g'>();
      case 'Z': return step<'Z'>();
      case 'z': return step<'z'>();
      case '+': return turnBy<'+'>(s.forwardDirection, s.upDirection, s.leftDirection, false);
      case '-': return turnBy<'-'>(s.forwardDirection, s.upDirection, s.leftDirection, true);
      case '&': return turnBy<'&'>(s.forwardDirection, s.leftDirection, s.upDirection, false);
      case '^': return turnBy<'^'>(s.forwardDirection, s.leftDirection, s.upDirection, true);
      case '<': return turnBy<'<'>(s.leftDirection, s.upDirection, s.forwardDirection, false);
      case '>': return turnBy<'>'>(s.leftDirection, s.upDirection, s.forwardDirection, true);
      case '|':
        s.forwardDirection = Vec3{-s.forwardDirection.x, -s.forwardDirection.y, -s.forwardDirection.z};
        s.leftDirection = Vec3{-s.leftDirection.x, -s.leftDirection.y, -s.leftDirection.z};
        none<'|'>();
        return changed<'|'>(PassResult::kDone);
      case '%':
        s.upDirection = Vec3{-s.upDirection.x, -s.upDirection.y, -s.upDirection.z};
        s.leftDirection = Vec3{-s.leftDirection.x, -s.leftDirection.y, -s.leftDirection.z};
        none<'%'>();
        return changed<'%'>(PassResult::kDone);
      case '$': none<'$'>(); return changed<'$'>(align());
      case '~': return changed<'~'>(tumble(number<'~'>()));
      case '\'': return scaleBy<'\''>(s.length, true, scaling);
      case '"': return scaleBy<'"'>(s.length, true, 1.0 / scaling);
      case '!': return scaleBy<'!'>(s.thickness, true, 0.7);
      case '?': return scaleBy<'?'>(s.thickness, true, 1.4285714285714286);
      case ':': return scaleBy<':'>(s.angle, false, scaling);
      case ';': return scaleBy<';'>(s.angle, false, 1.0 / scaling);
      case '[':
        if (!push()) return PassResult::kStackFull;
        none<'['>();
        return changed<'['>(PassResult::kDone);
      case '{': {
        if (!push()) return PassResult::kStackFull;
        int32_t n = 0;
        if (!whole<'{'>(n)) return fault();
        s.channel = n >= 1 ? (n - 1) % 16 : (s.channel + 1) % 16;
        s.braceMode = true;
        if (kPass == 1 && (n > 16 || (n < 1 && (s.channel == 0 || s.channel == 9)))) checkChannel(n, symbol);
        return changed<'{'>(PassResult::kDone);
      }
      case ']': return pop<']'>(true);
      case '}': return pop<'}'>(false);
      case '\\': {
        if (!turtle_.timeStack.full()) turtle_.timeStack.push(s.time);
        int32_t n = 0;
        if (!whole<'\\'>(n)) return fault();
        return changed<'\\'>(selectChannel(n, symbol));
      }
      case '/':
        s.time = turtle_.timeStack.pop();
        none<'/'>();
        return changed<'/'>(PassResult::kDone);
      case '*': {
        int32_t n = 0;
        if (!whole<'*'>(n)) return fault();
        return changed<'*'>(selectChannel(n, symbol));
      }
      case 'c': {
        int32_t n = 0;
        if (!whole<'c'>(n)) return fault();
        s.instrument = n >= 1 ? n : (wrapAdd(s.instrument, 1) % 255) + 1;
        if (kPass == 1 && s.instrument > 127) {
          run_.checks.record(run_.checks.program, s.instrument, s.instrument % 127, symbol);
        }
        return changed<'c'>(PassResult::kDone);
      }
      case 't': {
        int32_t n = 0;
        if (!whole<'t'>(n)) return fault();
        s.transpose = n;
        if (kPass == 1) armTransposition();
        return changed<'t'>(PassResult::kDone);
      }
      case 'T': {
        // The parameter is read even when the stack is not in force; only then is it a number.
        const float p = parameter();
        static_assert(alphabetEntry('T').parameter == ParameterKind::kWhole);
        if (!run_.maps.tstackInForce) return PassResult::kDone;
        int32_t n = 0;
        if (!toInteger(p, n)) return fault();
        if (n != 0) {
          if (!turtle_.transposeStack.full()) turtle_.transposeStack.push(s.transpose);
          s.transpose = wrapAdd(s.transpose, n);
        } else {
          s.transpose = turtle_.transposeStack.pop();
        }
        if (kPass == 1) armTransposition();
        return changed<'T'>(PassResult::kDone);
      }
      case 'd': {
        const float p = number<'d'>();
        s.durationFactor = p > 0 ? p : 1.0f;
        return changed<'d'>(PassResult::kDone);
      }
      case 'D': return changed<'D'>(stackedFactor(s.durationFactor, turtle_.durationStack, number<'D'>(),
                                                  run_.maps.fstacksInForce));
      case 'v': {
        const float p = number<'v'>();
        s.velocityFactor = p > 0 ? p : 1.0f;
        return changed<'v'>(PassResult::kDone);
      }
      case 'V': return changed<'V'>(stackedFactor(s.velocityFactor, turtle_.velocityStack, number<'V'>(),
                                                  run_.maps.fstacksInForce));
      case 'm': {
        int32_t n = 0;
        if (!whole<'m'>(n)) return fault();
        s.map = ((n % 10) + 10) % 10;
        if (kPass == 1 && (n < 0 || n > 9)) {
          run_.checks.record(run_.checks.map, n, s.map, symbol);
        }
        return changed<'m'>(PassResult::kDone);
      }
      case '(': number<'('>(); return changed<'('>(PassResult::kDone);
      default: next(); return PassResult::kDone;  // not a symbol of the alphabet: skipped
    }
  }

  Interpretation& run_;
  Turtle& turtle_;
  TurtleState& s_;
  NoteContext notes_;
  RunTrace* trace_;  // the emitting pass's trace, or null
  NoteSpreads spreads_;  // the current map's, in the emitting pass
  // A symbol changed a quantity the infinity test looks at (position, length, thickness): the
  // test runs before the next symbol only then, as the others cannot make one infinite.
  bool moved_ = true;
  const char* cursor_ = nullptr;
  char current_ = 0;
  bool firstMove_ = true;
  bool rangesSeen_ = false;
  Turtle::RangeSet* own_ = nullptr;  // measuring: the current map's own ranges, when it has them
  int pendingMap_ = -1;              // measuring: the current map's own ranges wait for its first move
  int preMoveStates_ = 0;  // of the states on the stack, how many were pushed before the first move
  bool transposeArmed_ = false;  // the emitting pass: notes go through the transposition check
  int64_t mapTransposeLow_ = 0, mapTransposeHigh_ = 0;
  static constexpr int kKnownRotationBits = 6;
  struct KnownRotation {
    uint32_t key[4] = {};  // the axis's and the angle's float bits
    bool known = false;
    AxisRotation rotation;
  };
  KnownRotation knownRotations_[1 << kKnownRotationBits];
  struct KnownAngle {
    uint32_t bits = 0;  // the angle's float bits
    bool known = false;
    TurnAngle angle;
  };
  KnownAngle knownAngles_[2];
  int nextAngle_ = 0;
};

}  // namespace

PassResult interpret(Interpretation& run, int pass) {
  if (pass == 0) return Pass<0>(run).go();
  // The emitting pass only adds notes, so the lists of channels that rewind are sorted once at
  // its end instead of kept in order note by note.
  run.lists.sortRewinds = true;
  const PassResult result = Pass<1>(run).go();
  finishMidiNoteLists(run.lists);
  run.lists.sortRewinds = false;
  return result;
}

}  // namespace tovra
