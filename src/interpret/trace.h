// What the emitting pass records when a run asks for a picture or a note list: one record per
// sounding note and one per move of the turtle, in the order the pass made them. The pass only
// appends to them and never reads them back; they are kept packed (see TracedNotes, TracedMoves)
// and read back as the plain values below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "midi/format.h"

namespace tovra {

constexpr int32_t kTraceDivision = kDivision;  // ticks per quarter note, as in the MIDI file

// A note that made events: a program change and a note-on at startTick, a note-off at
// startTick + durationTicks (both on the 32-bit tick clock of the channel lists; the end may pass
// 2^32, the MIDI file then wraps it). Notes whose pitch reduces to 0 make no events and have no
// record.
struct TracedNote {
  uint32_t startTick = 0;
  uint32_t durationTicks = 0;
  uint8_t channel = 0;   // 0 to 15
  uint8_t program = 0;   // 0 to 126
  uint8_t pitch = 0;     // 1 to 127
  uint8_t velocity = 0;  // 0 to 127
  uint8_t map = 0;       // 0 to 9: the map in force
  uint64_t symbolIndex = 0;  // offset of the move's symbol in the production string
  float x = 0, y = 0, z = 0;  // the turtle's position where the note starts (before the move)
};

// One move of the turtle, from (x0, y0, z0) to (x1, y1, z1).
struct TracedMove {
  float x0 = 0, y0 = 0, z0 = 0;
  float x1 = 0, y1 = 0, z1 = 0;
  float thickness = 0;
  int8_t channel = -1;  // 0 to 15 for a move that sounded; -1 for a rest or a silent move
};

// A column of records in chunks of 4096: it grows without copying what it holds and without
// the slack of a doubling vector, so a trace of millions of notes costs its records and no more.
template <typename T>
class TraceColumn {
 public:
  static constexpr size_t kShift = 12;
  static constexpr size_t kChunk = size_t{1} << kShift;
  TraceColumn() = default;
  TraceColumn(const TraceColumn& other) { *this = other; }
  TraceColumn(TraceColumn&&) noexcept = default;
  TraceColumn& operator=(TraceColumn&&) noexcept = default;
  TraceColumn& operator=(const TraceColumn& other) {
    if (this == &other) return *this;
    clear();
    for (size_t i = 0; i < other.size_; ++i) push_back(other[i]);
    return *this;
  }
  void push_back(const T& value) {  // throws std::bad_alloc when a chunk cannot be had
    if ((size_ & (kChunk - 1)) == 0 && (size_ >> kShift) == chunks_.size()) {
      chunks_.reserve(chunks_.size() + 1);
      chunks_.emplace_back(new T[kChunk]);
    }
    chunks_[size_ >> kShift][size_ & (kChunk - 1)] = value;
    ++size_;
  }
  const T& operator[](size_t i) const { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  T& operator[](size_t i) { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  size_t size() const { return size_; }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

// The notes, packed: start, duration and one word of channel, map, program, pitch and velocity
// (12 bytes); the symbol index and the position only when the trace keeps the details (a note
// list needs them, a picture does not). Read back as TracedNote values.
class TracedNotes {
 public:
  bool keepDetails = true;  // false: symbolIndex and x, y, z read back as 0

  void push_back(const TracedNote& note) {
    const uint32_t small = static_cast<uint32_t>(note.channel & 15) | static_cast<uint32_t>(note.map & 15) << 4 |
                           static_cast<uint32_t>(note.program) << 8 | static_cast<uint32_t>(note.pitch) << 16 |
                           static_cast<uint32_t>(note.velocity) << 24;
    if (keepDetails) {
      details_.push_back(Details{note.symbolIndex, {note.x, note.y, note.z}});
    }
    core_.push_back(Core{note.startTick, note.durationTicks, small});
  }
  TracedNote operator[](size_t i) const {
    const Core& c = core_[i];
    TracedNote note;
    note.startTick = c.start;
    note.durationTicks = c.duration;
    note.channel = static_cast<uint8_t>(c.small & 15);
    note.map = static_cast<uint8_t>(c.small >> 4 & 15);
    note.program = static_cast<uint8_t>(c.small >> 8);
    note.pitch = static_cast<uint8_t>(c.small >> 16);
    note.velocity = static_cast<uint8_t>(c.small >> 24);
    if (i < details_.size()) {
      const Details& d = details_[i];
      note.symbolIndex = d.symbolIndex;
      note.x = d.position[0];
      note.y = d.position[1];
      note.z = d.position[2];
    }
    return note;
  }
  uint32_t startTick(size_t i) const { return core_[i].start; }
  void setChannel(size_t i, uint8_t channel) { core_[i].small = (core_[i].small & ~15u) | (channel & 15u); }
  size_t size() const { return core_.size(); }
  bool empty() const { return core_.size() == 0; }
  void clear() {
    core_.clear();
    details_.clear();
  }
  void reserve(size_t) {}  // the chunks grow as needed
  TracedNotes& operator=(std::initializer_list<TracedNote> notes) {
    clear();
    for (const TracedNote& note : notes) push_back(note);
    return *this;
  }

  class Iterator {
   public:
    Iterator(const TracedNotes* notes, size_t i) : notes_(notes), i_(i) {}
    TracedNote operator*() const { return (*notes_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    const TracedNotes* notes_;
    size_t i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  struct Core {
    uint32_t start, duration, small;
  };
  struct Details {
    uint64_t symbolIndex;
    float position[3];
  };
  TraceColumn<Core> core_;
  TraceColumn<Details> details_;
};

// The moves, packed: each one's end point and channel (13 bytes); its start only where it is
// not the previous move's end (after a branch or a jump back in time), its thickness only where
// it changes. Read back in order as TracedMove values.
class TracedMoves {
 public:
  void push_back(const TracedMove& move) {
    const float start[3] = {move.x0, move.y0, move.z0};
    const bool jump = size() == 0 || std::memcmp(start, last_, sizeof start) != 0;
    const bool thicker = size() == 0 || std::memcmp(&move.thickness, &thickness_, sizeof thickness_) != 0;
    if (jump) starts_.push_back(Point{{move.x0, move.y0, move.z0}});
    if (thicker) thicknesses_.push_back(Thickness{size(), move.thickness});
    const uint8_t flags = static_cast<uint8_t>((move.channel + 1) & 31) | (jump ? kJump : 0);
    ends_.push_back(Point{{move.x1, move.y1, move.z1}});
    channels_.push_back(flags);
    last_[0] = move.x1;
    last_[1] = move.y1;
    last_[2] = move.z1;
    thickness_ = move.thickness;
  }
  size_t size() const { return channels_.size(); }
  bool empty() const { return size() == 0; }
  void clear() {
    ends_.clear();
    channels_.clear();
    starts_.clear();
    thicknesses_.clear();
  }
  void reserve(size_t) {}  // the chunks grow as needed
  void setChannel(size_t i, int8_t channel) {
    channels_[i] = static_cast<uint8_t>((channels_[i] & kJump) | ((channel + 1) & 31));
  }
  TracedMoves& operator=(std::initializer_list<TracedMove> moves) {
    clear();
    for (const TracedMove& move : moves) push_back(move);
    return *this;
  }

  class Iterator {
   public:
    Iterator(const TracedMoves* moves, size_t i) : moves_(moves), i_(i) {
      if (i_ < moves_->size()) load();
    }
    const TracedMove& operator*() const { return move_; }
    const TracedMove* operator->() const { return &move_; }
    Iterator& operator++() {
      ++i_;
      if (i_ < moves_->size()) load();
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    void load() {
      const uint8_t flags = moves_->channels_[i_];
      if (i_ == 0 || (flags & kJump) != 0) {
        const Point& start = moves_->starts_[jumps_++];
        move_.x0 = start.p[0];
        move_.y0 = start.p[1];
        move_.z0 = start.p[2];
      } else {
        move_.x0 = move_.x1;
        move_.y0 = move_.y1;
        move_.z0 = move_.z1;
      }
      if (thick_ < moves_->thicknesses_.size() && moves_->thicknesses_[thick_].from == i_) {
        move_.thickness = moves_->thicknesses_[thick_++].value;
      }
      const Point& end = moves_->ends_[i_];
      move_.x1 = end.p[0];
      move_.y1 = end.p[1];
      move_.z1 = end.p[2];
      move_.channel = static_cast<int8_t>((flags & 31) - 1);
    }
    const TracedMoves* moves_;
    size_t i_;
    size_t jumps_ = 0, thick_ = 0;
    TracedMove move_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  static constexpr uint8_t kJump = 0x80;
  struct Point {
    float p[3];
  };
  struct Thickness {
    size_t from;
    float value;
  };
  TraceColumn<Point> ends_;
  TraceColumn<uint8_t> channels_;
  TraceColumn<Point> starts_;
  TraceColumn<Thickness> thicknesses_;
  float last_[3] = {0, 0, 0};
  float thickness_ = 0;
};

struct RunTrace {
  TracedNotes notes;
  TracedMoves moves;
  bool lost = false;  // the records could not grow, or gave their memory to the lists: none kept
};

// Gives up the records and their memory; the trace is lost.
inline void dropTrace(RunTrace& trace) {
  trace.lost = true;
  trace.notes.clear();  // the chunks are freed
  trace.moves.clear();
}

// The settings of the run, for the header of a note list.
struct TraceSettings {
  std::string ruleFile;
  std::string mapFile;
  int32_t depth = 0;                   // the effective recursion depth
  int32_t tempoBpm = 120;              // quarter notes per minute, from the map file
  int32_t tempoMicroseconds = 500000;  // per quarter note, as written to the MIDI file
  int32_t interpretationSeed = 0;      // the map file's seed, else the clock's
  bool interpretationSeedFromMap = false;
  int32_t generatorSeed = 0;           // the clock seed the generator started from (mutations)
  int32_t division = kTraceDivision;
};

}  // namespace tovra
