// A small Standard MIDI File writer. It knows nothing of notes or turtles: the caller starts a
// file on a byte sink, then writes each track between beginTrack and endTrack; the byte layout is
// in midi/format.h. Each track is encoded into memory whole, so its length is known when the
// chunk goes out: the sink receives the header chunk and each track chunk in order and never has
// to seek (a pipe or a browser's memory will do).
//
// Every number is big-endian; a delta or a length is a variable-length quantity (7 bits a byte,
// the high bit set on all but the last). Events never use running status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "midi/format.h"

namespace tovra {

// The largest delta or length the format carries: 2^28 - 1. A larger one fails the write.
constexpr uint32_t kMaxVariableLength = (1u << 28) - 1;

// Where the finished chunks go: `write` returns false when the bytes were refused.
struct MidiSink {
  bool (*write)(void* context, const uint8_t* data, size_t size) = nullptr;
  void* context = nullptr;
};

// A sink that writes to an open stream (a refusal or a stream error is a failure).
MidiSink midiSinkTo(std::FILE* file);
// A sink that appends to a string.
MidiSink midiSinkTo(std::string& bytes);

// What the writer ended with: the reason of its first failure.
enum class MidiWriteResult {
  kDone = 0,       // every chunk went out
  kRefused,        // the sink refused a chunk
  kNoMemory,       // a track could not be held in memory
  kDeltaTooLarge,  // a delta (or a length) of 2^28 or more
  kCount
};
inline constexpr const char* kMidiWriteMessages[] = {"", "error writing", "not enough memory for a track",
                                                     "delta time too large for a MIDI file"};
static_assert(std::size(kMidiWriteMessages) == static_cast<size_t>(MidiWriteResult::kCount),
              "one message per writer result");
inline const char* midiWriteMessage(MidiWriteResult result) {
  return kMidiWriteMessages[static_cast<size_t>(result)];
}

// What the writer handed to its sink, counted as it encodes, so that a summary of the file needs
// no reading back: the same facts a reader of the bytes would find.
struct MidiTally {
  uint64_t bytes = 0;      // handed to the sink
  uint64_t lastTick = 0;   // the latest end of a track, in ticks (the sum of its deltas)
  uint64_t trackTick = 0;  // the open track's time so far
  uint64_t notes = 0;      // note-ons with a velocity above 0
  uint16_t channels = 0;   // a bit for each channel those notes are on
  uint64_t programs[2] = {0, 0};  // a bit for each program a program change names
  uint32_t tempo = 500000;        // the tempo event's, a quarter note (the default without one)
  int tempos = 0;                 // tempo events written
  int division = kDivision;       // ticks per quarter note, from the header
  // False when the file holds something this count does not follow (a tempo event other than
  // one at the very start, a time division in frames, a track too long for its length field):
  // the summary then reads the file back.
  bool exact = true;
};

// The length of the tallied file in seconds through its tempo.
double tallySeconds(const MidiTally& tally);

// The writer's state. Its status is sticky: after the first failure nothing more is written,
// and the caller reads `failed` and `failure` once at the end.
struct MidiWriter {
  MidiSink sink;
  bool failed = false;
  MidiWriteResult failure = MidiWriteResult::kDone;  // the first failure's reason
  uint32_t trackBytes = 0;  // bytes of the open track after its chunk header
  // The bytes not yet handed to the sink: the header chunk, then the open track from its
  // "MTrk", encoded here so that a byte costs a store instead of a call.
  std::vector<uint8_t> block;
  size_t used = 0;
  MidiTally tally;
};

// Adds short events written with writeShortEvent, which counts nothing itself so that the
// encoding of a note stays a few stores: their deltas' sum, their note-ons with a velocity above 0
// (all on `channel`) and the programs their program changes name (two 64-bit masks; none on the
// percussion channel, as a reader of the file counts them).
inline void tallyEvents(MidiTally& t, uint64_t ticks, uint64_t noteOns, unsigned channel, const uint64_t programs[2]) {
  t.trackTick += ticks;
  t.notes += noteOns;
  if (noteOns != 0) t.channels = static_cast<uint16_t>(t.channels | (1u << (channel & kChannelMask)));
  if ((channel & kChannelMask) == kPercussionChannel) return;  // there a program change picks a drum kit
  t.programs[0] |= programs[0];
  t.programs[1] |= programs[1];
}
inline void tallyProgram(uint64_t programs[2], uint8_t program) {
  programs[(program >> 6) & 1] |= uint64_t{1} << (program & 63);
}

constexpr size_t kWriterBlock = size_t{64} << 10;

// Makes room for at least 7 more bytes (one short event), growing the block; a failure to grow
// fails the writer with "not enough memory for a track".
void growMidiWriter(MidiWriter& writer);

// Starts a file on `sink`: the header chunk "MThd" 00 00 00 06, format, tracks, division (the
// low 16 bits of each).
void beginMidiFile(MidiWriter& writer, MidiSink sink, int format, int tracks, int division);

// Opens a track chunk: "MTrk" and a length of 0 until endTrack. Nothing after a failure.
void beginTrack(MidiWriter& writer);

// Closes the open track: the end-of-track event 00 FF 2F 00, the chunk's length written over the
// 0 beginTrack left, and the chunk handed to the sink.
void endTrack(MidiWriter& writer);

// One channel event: delta, type | channel, then `count` data bytes. REQUIRES: channel <= 15
// (the save only hands out channels 0 to 15; a larger one would spill into the type bits).
void writeChannelEvent(MidiWriter& writer, uint32_t delta, uint8_t type, unsigned channel, const uint8_t* data,
                       int count);

// One meta event: delta, FF, type, length, data.
void writeMetaEvent(MidiWriter& writer, uint32_t delta, uint8_t type, const uint8_t* data, int count);

// A set-tempo meta event at delta 0: microseconds per quarter note in 24 bits.
void writeTempoEvent(MidiWriter& writer, uint32_t microsecondsPerQuarter);

// Bytes already encoded as events, appended to the open track (the caller tallies them with
// tallyEvents).
void writeRawBytes(MidiWriter& writer, const uint8_t* data, size_t count);

// A whole track whose count bytes of events lie at chunk + 8, with room for the chunk's head in
// the 8 bytes in front of them and for the end of track in the 4 behind: the chunk is completed
// in place and handed to the sink as it is, without a copy. `ticks` is the sum of the deltas.
void writeWholeTrack(MidiWriter& writer, uint8_t* chunk, size_t count, uint64_t ticks);

// One event of two data bytes (note-on, note-off) or one (program change), encoded in place:
// the status byte is type | channel. REQUIRES: channel <= 15. It counts nothing in the tally: the
// caller adds its events with tallyEvents.
inline void writeShortEvent(MidiWriter& w, uint32_t delta, uint8_t status, uint8_t data1, uint8_t data2, int count) {
  if (w.failed) return;
  if (delta > kMaxVariableLength) {
    const uint8_t data[2] = {data1, data2};
    writeChannelEvent(w, delta, static_cast<uint8_t>(status & 0xF0), status & 0x0Fu, data, count);
    return;
  }
  if (w.block.size() - w.used < 7) {
    growMidiWriter(w);
    if (w.failed) return;
  }
  uint8_t* out = w.block.data() + w.used;
  uint8_t* const start = out;
  if (delta < 0x80) {
    *out++ = static_cast<uint8_t>(delta);
  } else {
    out += encodeVariableLength(delta, out);
  }
  *out++ = status;
  *out++ = data1;
  if (count == 2) *out++ = data2;
  const size_t n = static_cast<size_t>(out - start);
  w.used += n;
  w.trackBytes += static_cast<uint32_t>(n);
}

}  // namespace tovra
