// A small Standard MIDI File writer. It knows nothing of notes or turtles: the caller starts a
// file on a stream, then writes each track between beginTrack and endTrack; the byte layout is
// in midi/format.h.
//
// Every number is big-endian; a delta or a length is a variable-length quantity (7 bits a byte,
// the high bit set on all but the last). Events never use running status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tovra {

// The largest delta or length the format carries: 2^28 - 1. A larger one fails the write.
constexpr uint32_t kMaxVariableLength = (1u << 28) - 1;

// The writer's state. Its status is sticky: after the first failure nothing more is written,
// and the caller reads `failed` and `failure` once at the end.
struct MidiWriter {
  std::FILE* file = nullptr;  // the one byte sink: open for writing, seekable for the back-patch
  bool failed = false;
  // The reason of the first failure: "error writing" (a byte was refused, or the stream could not
  // be flushed before the back-patch), "error seeking during final stage of write", or "delta
  // time too large for a MIDI file".
  std::string failure;
  uint32_t trackBytes = 0;  // bytes of the open track after its chunk header
  long trackStart = -1;     // where the open track's chunk begins
  // Bytes not yet handed to the stream: events are encoded here and go out in blocks of
  // kWriterBlock, so a byte costs a store instead of a call.
  std::vector<uint8_t> block;
  size_t used = 0;
};

constexpr size_t kWriterBlock = size_t{64} << 10;

// Hands the encoded bytes to the stream; a refusal fails the writer with "error writing".
void flushMidiWriter(MidiWriter& writer);


// Starts a file on `file`: the header chunk "MThd" 00 00 00 06, format, tracks, division (the
// low 16 bits of each).
void beginMidiFile(MidiWriter& writer, std::FILE* file, int format, int tracks, int division);

// Opens a track chunk: "MTrk" and a length of 0 until endTrack. Nothing after a failure.
void beginTrack(MidiWriter& writer);

// Closes the open track: the end-of-track event 00 FF 2F 00, then the chunk's length written
// over the 0 beginTrack left.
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
inline void writeShortEvent(MidiWriter& w, uint32_t delta, uint8_t status, uint8_t data1, uint8_t data2,
                            int count) {
  if (w.failed) return;
  if (delta > kMaxVariableLength) {
    const uint8_t data[2] = {data1, data2};
    writeChannelEvent(w, delta, static_cast<uint8_t>(status & 0xF0), status & 0x0Fu, data, count);
    return;
  }
  if (w.block.size() - w.used < 7) {
    flushMidiWriter(w);
    if (w.failed) return;
  }
  uint8_t* out = w.block.data() + w.used;
  uint8_t* const start = out;
  if (delta < 0x80) {
    *out++ = static_cast<uint8_t>(delta);
  } else {
    int shift = 21;
    while ((delta >> shift) == 0) shift -= 7;
    for (; shift > 0; shift -= 7) *out++ = static_cast<uint8_t>(0x80 | ((delta >> shift) & 0x7F));
    *out++ = static_cast<uint8_t>(delta & 0x7F);
  }
  *out++ = status;
  *out++ = data1;
  if (count == 2) *out++ = data2;
  const size_t n = static_cast<size_t>(out - start);
  w.used += n;
  w.trackBytes += static_cast<uint32_t>(n);
}

}  // namespace tovra
