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
// pass is a template argument so each pass's loop holds only its own work. kRetrace: the
// measuring pass walked again, silently, up to the symbol at retraceTo, to give the turtle the
// geometry an emitting pass that took it from the move tape stopped with.
template <int kPass, bool kRetrace = false>
class Pass {
 public:
  explicit Pass(Interpretation& run, const char* retraceTo = nullptr)
      : run_(run),
        turtle_(run.turtle),
        s_(run.turtle.state),
        notes_{run.turtle, run.maps},
        trace_(kPass == 1 && run.trace != nullptr && !run.trace->lost ? run.trace : nullptr),
        retraceTo_(retraceTo) {
    static_assert(!kRetrace || kPass == 0, "only the measuring pass is walked again");
  }

  // Where the pass stopped: the place of the first symbol it did not finish... or did not begin.
  // After a fault in an action, the symbol behind the faulting one; after the fault flag, the one
  // it did not begin.
  const char* stopPlace() const { return stopPlace_; }
  // The emitting pass took its geometry from the move tape.
  bool replayed() const { return replay_; }
  // The pass walked the whole production.
  bool finished() const { return finished_; }

  PassResult go() {
    Maps& maps = run_.maps;
    makeMapCurrent(maps, 0, true);
    activeMap_ = 0;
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
      findDirectionsRead();
      if (!kRetrace) beginTape();
    }
    if (kPass == 1) beginReplay();

    if (kPass == 1) {
      useSpreads();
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
    // The progress dots (one before every hundredth symbol) and the stop check (after every
    // kInterval-th) share one countdown to whichever comes first. The stop check's countdown, the
    // fault flag and the last symbol live in locals for the loop and go back into the run on every
    // way out of it.
    StopCheck& stop = run_.stop;
    int countdown = stop.countdown;
    int dotsLeft = 99;  // a dot goes out after the 99th symbol, before the 100th
    // The measuring pass's first symbol is an event of its own: the ranges' first update.
    int span = kPass == 0 ? 1 : std::max(1, std::min(countdown, dotsLeft));
    int untilEvent = span;
    static constexpr volatile std::sig_atomic_t kNoFault = 0;
    const volatile std::sig_atomic_t* const fault = stop.fault != nullptr ? stop.fault : &kNoFault;
    char last = run_.lastSymbol;
    auto leave = [&](PassResult left) {
      stop.countdown = countdown - (span - untilEvent);
      run_.lastSymbol = last;
      stopPlace_ = cursor_ - 1;
      return left;
    };
    while (current_ != '\0') {
      if (kRetrace && cursor_ - 1 == retraceTo_) return leave(PassResult::kDone);
      if (moved_) {
        if (isInfinite(s_)) return leave(PassResult::kInfinite);
        moved_ = false;
      }
      if (!kRetrace && *fault != 0) return leave(PassResult::kFault);
      last = static_cast<char>(current_);
      [[maybe_unused]] const char* const before = cursor_;
      const PassResult code = act();
      if (code != PassResult::kDone) return leave(code);
      // Every action steps past its symbol (and its parameter): one that did not would read the
      // same symbol for ever.
      assert(cursor_ != before && "an action did not step past its symbol");
      if (!kRetrace && --untilEvent <= 0) {
        if (kPass == 0 && !rangesSeen_) {  // the first update of a pass looks at all fifteen
          turtle_.updateRanges();
          rangesSeen_ = true;
        }
        countdown -= span;
        dotsLeft -= span;
        if (countdown <= 0) {  // StopCheck::escaped with the countdown held here
          countdown = StopCheck::kInterval;
          if (stop.escapePressed != nullptr && stop.escapePressed(stop.context)) {
            result = PassResult::kEscaped;
            untilEvent = span = 0;
            break;
          }
        }
        if (dotsLeft <= 0) {
          dotsLeft = 100;
          if (current_ != '\0') progressMark(run_.console, '.');
        }
        untilEvent = span = std::max(1, std::min(countdown, dotsLeft));
      }
    }
    leave(result);
    if (kRetrace) return result;
    finished_ = result == PassResult::kDone;
    if (kPass == 0 && !kRetrace) endTape(result);
    showMessage(run_.console, "\n");
    return result;
  }

 private:
  // After an action that can change the map ("m", a pop): the map the state names made current,
  // before the next symbol.
  [[gnu::always_inline]] void followMap() {
    if (s_.map != activeMap_) [[unlikely]] changeMap();
  }
  [[gnu::noinline]] void changeMap() {
    makeMapCurrent(run_.maps, s_.map, false);
    activeMap_ = s_.map;
    if (kPass == 1) useSpreads();
    if (kPass == 0) selectOwnRanges(activeMap_);
  }

  // The emitting pass's note parameters for the current map, with its pitch function's table
  // (made the first time the map is current, kept for the pass).
  void useSpreads() {
    spreads_ = noteSpreads(notes_);
    const size_t map = static_cast<size_t>(activeMap_);
    if (!pitchTableMade_[map]) {
      fillPitchTable(spreads_, pitchTables_[map]);
      pitchTableMade_[map] = true;
    }
    spreads_.pitchTable = pitchTables_[map].data();
  }

  // The move tape. The measuring pass keeps, after every move, the geometric quantities some map
  // reads; the emitting pass, when the tape is complete, sets them from it at each move and turns
  // and moves nothing itself.
  void beginTape() {
    MoveTape& tape = run_.moveTape;
    tape.count = 0;
    tape.complete = false;
    recording_ = run_.trace == nullptr;  // a traced emitting pass records every position itself
    tapeCount_ = 0;
    tapeWrite_ = tapeEnd_ = nullptr;
    if (!recording_) return;
    QuantitySet read = 0;
    for (const MapRecord& record : run_.maps.records) {
      for (int id : {record.pitch, record.duration, record.velocity}) {
        if (id >= 0 && id < kVariableCount) read |= quantityBit(static_cast<VariableId>(id));
      }
    }
    for (int id = kVarX; id <= kVarLz; ++id) {
      if ((read & quantityBit(static_cast<VariableId>(id))) == 0) continue;
      tapePlaces_[tape.count] = turtle_.valuePlace(id);
      tape.ids[static_cast<size_t>(tape.count++)] = static_cast<uint8_t>(id);
    }
    if (tape.count == 0) return;
    // Room for a move at every character, so no move needs to look; pages the pass never writes
    // are never touched. A production that could hold more moves than the limit keeps no tape.
    const size_t characters = std::strlen(run_.production);
    const size_t wanted = characters * static_cast<size_t>(tape.count);
    if (wanted / static_cast<size_t>(tape.count) != characters || wanted > kMoveTapeLimit) {
      recording_ = false;
      return;
    }
    if (tape.capacity < wanted) {
      tape.values.reset();
      tape.capacity = 0;
      try {
        if (allocationRefused("move tape")) throw std::bad_alloc();
        tape.values.reset(new float[wanted]);  // left unwritten: the pass writes what it keeps
        tape.capacity = wanted;
      } catch (const std::bad_alloc&) {
        recording_ = false;
        return;
      }
    }
    tapeCount_ = tape.count;
    tapeWrite_ = tape.values.get();
    tapeEnd_ = tapeWrite_ + tape.capacity;
  }
  // After a move of the measuring pass.
  [[gnu::always_inline]] void recordMove() {
    assert(tapeEnd_ - tapeWrite_ >= tapeCount_ && "a move beyond the tape's room");
    float* const w = tapeWrite_;
    switch (tapeCount_) {
      case 0: return;
      case 1: w[0] = *tapePlaces_[0]; break;
      case 2:
        w[0] = *tapePlaces_[0];
        w[1] = *tapePlaces_[1];
        break;
      case 3:
        w[0] = *tapePlaces_[0];
        w[1] = *tapePlaces_[1];
        w[2] = *tapePlaces_[2];
        break;
      default:
        for (int i = 0; i < tapeCount_; ++i) w[i] = *tapePlaces_[i];
    }
    tapeWrite_ = w + tapeCount_;
  }
  void endTape(PassResult result) {
    MoveTape& tape = run_.moveTape;
    tape.complete = recording_ && result == PassResult::kDone;
    tape.end = s_;
  }
  void beginReplay() {
    const MoveTape& tape = run_.moveTape;
    replay_ = tape.complete && trace_ == nullptr && run_.trace == nullptr;
    if (!replay_) return;
    tapeCount_ = tape.count;
    for (int i = 0; i < tapeCount_; ++i) tapePlaces_[i] = turtle_.valuePlace(tape.ids[static_cast<size_t>(i)]);
    tapeRead_ = tape.values.get();
  }
  // At a move of the emitting pass that replays the tape.
  [[gnu::always_inline]] void replayMove() {
    const float* const r = tapeRead_;
    switch (tapeCount_) {
      case 0: return;
      case 1: *tapePlaces_[0] = r[0]; break;
      case 2:
        *tapePlaces_[0] = r[0];
        *tapePlaces_[1] = r[1];
        break;
      case 3:
        *tapePlaces_[0] = r[0];
        *tapePlaces_[1] = r[1];
        *tapePlaces_[2] = r[2];
        break;
      default:
        for (int i = 0; i < tapeCount_; ++i) *tapePlaces_[i] = r[i];
    }
    tapeRead_ = r + tapeCount_;
  }
  // The emitting pass takes its geometry from the tape (turns and moves compute nothing).
  bool replaying() const { return kPass == 1 && replay_; }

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
  // Of the nine direction components, only those some map reads are widened: the ranges of the
  // others are never looked at.
  [[gnu::always_inline]] PassResult directionRanges(PassResult result) {
    if (kPass == 0 && result == PassResult::kDone) {
      if (directionsRead_ == 1) {
        turtle_.widen(directionIds_[0], *directionPlaces_[0]);
      } else {
        for (int i = 0; i < directionsRead_; ++i) turtle_.widen(directionIds_[i], *directionPlaces_[i]);
      }
      if (own_ != nullptr) turtle_.updateDirectionRanges(*own_);
    }
    return result;
  }
  void findDirectionsRead() {
    directionsRead_ = 0;
    for (int id = kVarFx; id <= kVarLz; ++id) {
      bool read = false;
      for (const MapRecord& record : run_.maps.records) {
        read = read || record.pitch == id || record.duration == id || record.velocity == id;
      }
      if (!read) continue;
      directionIds_[directionsRead_] = id;
      directionPlaces_[directionsRead_++] = turtle_.valuePlace(id);
    }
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
    char c2 = 0;
    const float p = readParameter(cursor_, c2);
    current_ = c2;
    return p;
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

  [[gnu::always_inline]] PassResult advance(float step, bool sounding, TracedNote* traced) {
    turtle_.drawLength = step;
    if (kPass == 0 && pendingMap_ >= 0) startOwnRanges();
    if (replaying()) {
      replayMove();
    } else {
      const double st = step;
      if (!storeFloat(s_.x, static_cast<double>(s_.x) + st * s_.forwardDirection.x)) return fault();
      if (!storeFloat(s_.y, static_cast<double>(s_.y) + st * s_.forwardDirection.y)) return fault();
      if (!storeFloat(s_.z, static_cast<double>(s_.z) + st * s_.forwardDirection.z)) return fault();
    }
    if (kPass == 0) {
      recordMove();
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
    if (replaying()) {  // the draws are made all the same: the generator ends where it would
      for (int axis = 0; axis < 3; ++axis) run_.random.uniform();
      return PassResult::kDone;
    }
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
    const PassResult result = changed<kSymbol>(PassResult::kDone);  // widens the ranges of the map it left
    followMap();
    return result;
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
    // (The emitting pass that replays the tape meets the values the measuring pass tested; a
    // pop brings back values that were tested before they were saved.)
    if constexpr ((kChanges & kUnboundedQuantities) != 0 && kChanges != kEveryQuantity) moved_ = !replaying();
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
  [[gnu::always_inline]] PassResult step() {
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
    const float p = number<kSymbol>();
    if (replaying()) return PassResult::kDone;
    const float theta = turnAngle(p);
    return changed<kSymbol>(turn(first, second, axis, negative ? -theta : theta));
  }
  // "|" and "%": two of the directions reversed.
  template <char kSymbol>
  PassResult reverse(Vec3& first, Vec3& second) {
    none<kSymbol>();
    if (replaying()) return PassResult::kDone;
    first = Vec3{-first.x, -first.y, -first.z};
    second = Vec3{-second.x, -second.y, -second.z};
    return changed<kSymbol>(PassResult::kDone);
  }
  template <char kSymbol>
  PassResult scaleBy(float& target, bool usePositiveOnly, double fallback) {
    return changed<kSymbol>(scale(target, number<kSymbol>(), usePositiveOnly, fallback));
  }

  [[gnu::always_inline]] PassResult act() {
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
      case '|': return reverse<'|'>(s.forwardDirection, s.leftDirection);
      case '%': return reverse<'%'>(s.upDirection, s.leftDirection);
      case '$':
        none<'$'>();
        if (replaying()) return PassResult::kDone;
        return changed<'$'>(align());
      case '~': return changed<'~'>(tumble(number<'~'>()));
      case '\'': return scaleBy<'\''>(s.length, true, run_.defaultScalingFactor);
      case '"': return scaleBy<'"'>(s.length, true, 1.0 / run_.defaultScalingFactor);
      case '!': return scaleBy<'!'>(s.thickness, true, 0.7);
      case '?': return scaleBy<'?'>(s.thickness, true, 1.4285714285714286);
      case ':': return scaleBy<':'>(s.angle, false, run_.defaultScalingFactor);
      case ';': return scaleBy<';'>(s.angle, false, 1.0 / run_.defaultScalingFactor);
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
        followMap();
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
  // The symbol at hand, as a character code: an int, which no store through a float or a byte
  // pointer can alias, so the loop keeps it in a register.
  int current_ = 0;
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
  int activeMap_ = 0;  // the map made current
  int directionsRead_ = 0;  // measuring: the direction components some map reads
  int directionIds_[9] = {};
  const float* directionPlaces_[9] = {};
  std::array<PitchTable, kMapCount> pitchTables_;  // the emitting pass's, per map
  std::array<bool, kMapCount> pitchTableMade_{};
  const char* retraceTo_ = nullptr;  // kRetrace: the symbol the walk stops before
  const char* stopPlace_ = nullptr;  // the symbol the pass did not begin
  bool finished_ = false;
  // The move tape: the measuring pass writes it (recording_), the emitting pass reads it (replay_).
  bool recording_ = false;
  bool replay_ = false;
  int tapeCount_ = 0;
  float* tapePlaces_[12] = {};
  float* tapeWrite_ = nullptr;
  float* tapeEnd_ = nullptr;
  const float* tapeRead_ = nullptr;
};

}  // namespace

void setGeometry(TurtleState& state, const TurtleState& from) {
  state.x = from.x;
  state.y = from.y;
  state.z = from.z;
  state.forwardDirection = from.forwardDirection;
  state.upDirection = from.upDirection;
  state.leftDirection = from.leftDirection;
}

// The geometry an emitting pass that replayed the tape stopped with (its turtle moved nothing):
// the measuring pass walked again, silently and from the same seed, up to the symbol the emitting
// pass did not begin; only the geometric fields of its state are kept, everything else of the
// run stays as the emitting pass left it.
void retraceGeometry(Interpretation& run, const char* until, const Random& seeded) {
  const Turtle turtle = run.turtle;
  const std::array<MapRecord, kMapCount> records = run.maps.records;
  const CurrentMap current = run.maps.current;
  const Random random = run.random;
  const int64_t objects = run.objects;
  const char lastSymbol = run.lastSymbol;
  const int countdown = run.stop.countdown;
  run.random = seeded;
  Pass<0, true>(run, until).go();
  const TurtleState walked = run.turtle.state;
  run.turtle = turtle;
  run.maps.records = records;
  run.maps.current = current;
  run.random = random;
  run.objects = objects;
  run.lastSymbol = lastSymbol;
  run.stop.countdown = countdown;
  setGeometry(run.turtle.state, walked);
}

PassResult interpret(Interpretation& run, int pass) {
  if (pass == 0) return Pass<0>(run).go();
  // The emitting pass only adds notes, so the lists of channels that rewind are sorted once at
  // its end instead of kept in order note by note.
  run.lists.sortRewinds = true;
  const Random seeded = run.random;
  Pass<1> emitting(run);
  const PassResult result = emitting.go();
  // A replayed pass leaves the turtle where the measuring pass did, or, stopped early, where it
  // stopped: its state is reported after a fault, and a caller may look at it.
  if (emitting.replayed() && emitting.finished()) {
    setGeometry(run.turtle.state, run.moveTape.end);
  } else if (emitting.replayed()) {
    retraceGeometry(run, emitting.stopPlace(), seeded);
  }
  finishMidiNoteLists(run.lists);
  run.lists.sortRewinds = false;
  return result;
}

}  // namespace tovra
