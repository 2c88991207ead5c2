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
};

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

// Bytes already encoded as events, appended to the open track.
void writeRawBytes(MidiWriter& writer, const uint8_t* data, size_t count);

// One event of two data bytes (note-on, note-off) or one (program change), encoded in place:
// the status byte is type | channel. REQUIRES: channel <= 15.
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
