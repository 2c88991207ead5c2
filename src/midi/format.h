// The Standard MIDI File bytes Tovra writes, in one place.
//
//   header  "MThd" 00 00 00 06, format (2 bytes), tracks (2), division (2), big-endian
//   track   "MTrk", length (4), events, end of track 00 FF 2F 00
//   channel event  delta (variable length), status = type | channel, one or two data bytes
//   meta event     delta, FF, meta type, length (variable length), data
#pragma once

#include <cstdint>

namespace tovra {

// Ticks per quarter note: the division of every file, and the unit of note durations.
constexpr int kDivision = 96;

// Status types (high nibble; the channel is the low nibble).
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kTypeMask = 0xF0;
constexpr uint8_t kChannelMask = 0x0F;

// Meta events.
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaText = 0x01;
constexpr uint8_t kMetaTempo = 0x51;  // three bytes: microseconds per quarter note
constexpr uint8_t kMetaEndOfTrack = 0x2F;

// The channel percussion is played on (channel 10 counted from 1).
constexpr int kPercussionChannel = 9;

// Encodes v (at most 2^28 - 1) as a variable-length quantity: 7 bits a byte, most significant
// first, the high bit set on all but the last. Returns the number of bytes (1 to 4).
inline int encodeVariableLength(uint32_t v, uint8_t* out) {
  int n = 0;
  for (int shift = 21; shift > 0; shift -= 7) {
    if ((v >> shift) != 0) out[n++] = static_cast<uint8_t>(0x80 | ((v >> shift) & 0x7F));
  }
  out[n++] = static_cast<uint8_t>(v & 0x7F);
  return n;
}

}  // namespace tovra
