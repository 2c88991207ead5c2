// The chunks and events of a Standard MIDI File as they stand in its bytes: the one reader under
// the summary's scan of a written file and the timetable MIDI output plays by. Any format, any
// time division; chunks of unknown kinds are skipped, as the format asks. The reader checks the
// framing (chunk lengths, variable-length numbers, running status) and says in words what is
// wrong; what an event means is its caller's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "midi/format.h"

namespace tovra {

struct MidiFileHeader {
  uint16_t format = 0;
  uint16_t tracks = 0;    // as the header says; the readers go by the chunks themselves
  uint16_t division = 0;  // ticks per quarter note, or with the high bit set SMPTE frames and ticks a frame
};

// One event of a track, its data left where it stands in the file.
struct MidiFileEvent {
  enum class Kind {
    kChannelMessage,  // status is its status byte; length 1 or 2 data bytes
    kMetaEvent,       // status 0xFF; metaType and length bytes of data
    kSysExEvent,      // status 0xF0 or 0xF7; length bytes of data
    kSystemMessage,   // any other system status (0xF1 to 0xFE): its length is unknown, so the track cannot go on
  };
  Kind kind = Kind::kChannelMessage;
  uint64_t tick = 0;  // from the track's start
  int status = 0;     // running status filled in
  int metaType = 0;
  size_t data = 0;    // where the data begins in the file
  size_t length = 0;  // how many bytes of data
};

enum class MidiChunkStep {
  kTrack = 0,  // a track chunk begins: read its events with nextEvent
  kEnd,        // no chunk after the last
  kBroken,     // a chunk runs past the end of the file, or the file has no track; reason says which
};

// Bytes is anything with size() and operator[] giving a char: a std::string, or a window onto a
// file that moves with the reading (reads only go forward, but for the data of the event just read).
template <typename Bytes>
class MidiChunkReader {
 public:
  explicit MidiChunkReader(Bytes& bytes) : bytes_(bytes) {}

  // The header chunk. False with "not a MIDI file" when the bytes do not begin with one at least
  // six bytes long that fits in the file.
  bool header(MidiFileHeader& header, std::string& reason) {
    if (bytes_.size() < 14 || bytes_[0] != 'M' || bytes_[1] != 'T' || bytes_[2] != 'h' || bytes_[3] != 'd') {
      reason = "not a MIDI file";
      return false;
    }
    pos_ = 4;
    const uint64_t length = number(4);
    if (length < 6 || length > bytes_.size() - pos_) {
      reason = "not a MIDI file";
      return false;
    }
    end_ = pos_ + static_cast<size_t>(length);
    header.format = static_cast<uint16_t>(number(2));
    header.tracks = static_cast<uint16_t>(number(2));
    header.division = static_cast<uint16_t>(number(2));
    return true;
  }

  // Moves past the chunk being read to the next track chunk, skipping chunks of other kinds.
  // kBroken with "a chunk runs past the end of the file", or "no track" when the chunks have
  // ended without one. Call after header.
  MidiChunkStep nextTrack(std::string& reason) {
    pos_ = end_;
    while (pos_ + 8 <= bytes_.size()) {
      const bool isTrack =
          bytes_[pos_] == 'M' && bytes_[pos_ + 1] == 'T' && bytes_[pos_ + 2] == 'r' && bytes_[pos_ + 3] == 'k';
      pos_ += 4;
      const uint64_t length = number(4);
      if (length > bytes_.size() - pos_) {
        reason = "a chunk runs past the end of the file";
        return MidiChunkStep::kBroken;
      }
      end_ = pos_ + static_cast<size_t>(length);
      if (isTrack) {
        ++tracks_;
        tick_ = 0;
        status_ = 0;
        ended_ = false;
        return MidiChunkStep::kTrack;
      }
      pos_ = end_;
    }
    if (tracks_ == 0) {
      reason = "no track";
      return MidiChunkStep::kBroken;
    }
    return MidiChunkStep::kEnd;
  }

  uint32_t trackNumber() const { return tracks_ - 1; }  // of the track being read, from 0

  // Whether the track holds another event: false at its chunk's end and after its end of track
  // (what follows that in the chunk is not read).
  bool moreEvents() const { return pos_ < end_ && !ended_; }

  // Reads the next event of the track and moves past it. False with "a track ends in the middle
  // of an event" or "a data byte without a status". After a kSystemMessage, read no further.
  bool nextEvent(MidiFileEvent& event, std::string& reason) {
    uint64_t delta = 0;
    if (!variable(delta)) return truncated(reason);
    tick_ += delta;
    if (pos_ >= end_) return truncated(reason);
    int byte = byteAt(pos_);
    if (byte >= 0x80) {
      ++pos_;
      if (byte < 0xF0) status_ = byte;  // system messages cancel nothing
    } else if (status_ == 0) {
      reason = "a data byte without a status";
      return false;
    } else {
      byte = status_;  // running status: the byte just seen is the first data byte
    }
    event.tick = tick_;
    event.status = byte;
    event.metaType = 0;
    event.data = pos_;
    event.length = 0;
    if (byte == kMeta) {
      if (pos_ >= end_) return truncated(reason);
      event.kind = MidiFileEvent::Kind::kMetaEvent;
      event.metaType = byteAt(pos_++);
      if (!data(event, reason)) return false;
      if (event.metaType == kMetaEndOfTrack) ended_ = true;
    } else if (byte == 0xF0 || byte == 0xF7) {
      event.kind = MidiFileEvent::Kind::kSysExEvent;
      if (!data(event, reason)) return false;
    } else if (byte >= 0xF0) {
      event.kind = MidiFileEvent::Kind::kSystemMessage;
      ended_ = true;
      return true;
    } else {
      const int type = byte & kTypeMask;
      const size_t length = type == kProgramChange || type == 0xD0 ? 1 : 2;
      if (length > end_ - pos_) return truncated(reason);
      event.kind = MidiFileEvent::Kind::kChannelMessage;
      event.length = length;
      pos_ += length;
    }
    lastTick_ = std::max(lastTick_, tick_);
    return true;
  }

  // The latest tick of an event read, over all tracks.
  uint64_t lastTick() const { return lastTick_; }

  int byteAt(size_t pos) { return static_cast<unsigned char>(bytes_[pos]); }

  // A big-endian number of size bytes at pos.
  uint64_t numberAt(size_t pos, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<uint64_t>(byteAt(pos + static_cast<size_t>(i)));
    return value;
  }

 private:
  uint64_t number(int size) {
    const uint64_t value = numberAt(pos_, size);
    pos_ += static_cast<size_t>(size);
    return value;
  }

  // A variable-length number of at most four bytes within the track.
  bool variable(uint64_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= end_) return false;
      const int byte = byteAt(pos_++);
      value = (value << 7) | static_cast<uint64_t>(byte & 0x7F);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  // The length and the data of a meta or system-exclusive event, which must fit in the track.
  bool data(MidiFileEvent& event, std::string& reason) {
    uint64_t length = 0;
    if (!variable(length) || length > end_ - pos_) return truncated(reason);
    event.data = pos_;
    event.length = static_cast<size_t>(length);
    pos_ += event.length;
    return true;
  }

  static bool truncated(std::string& reason) {
    reason = "a track ends in the middle of an event";
    return false;
  }

  Bytes& bytes_;
  size_t pos_ = 0;
  size_t end_ = 0;  // of the chunk being read
  uint32_t tracks_ = 0;
  uint64_t tick_ = 0;
  int status_ = 0;
  bool ended_ = false;
  uint64_t lastTick_ = 0;
};

}  // namespace tovra
