// A small Standard MIDI File writer. It knows nothing of notes or turtles: the caller installs a
// byte hook and a track hook and asks for a file of a format, a track count and a division.
//
// Bytes of a file (all numbers big-endian):
//   header  "MThd" 00 00 00 06, format (2 bytes), tracks (2), division (2)
//   track   "MTrk", length (4, back-patched: the track's events and its end-of-track event),
//           events, end of track 00 FF 2F 00
//   event   delta as a variable-length quantity (7 bits a byte, high bit set on all but the last),
//           then a status byte with data bytes (never running status), or FF type length data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tovra {

struct MidiWriter {
  // Outputs one byte; returns the byte written, or -1 on failure.
  int (*Mf_putc)(int byte, void* user) = nullptr;
  // Writes the events of track t through the event operations below.
  void (*Mf_mf_writetrack)(int track, void* user) = nullptr;
  // Receives the reason of the first failure: "mfmf_write() called without setting Mf_putc",
  // "mfmf_write() called without setting Mf_mf_writetrack", "Mf_putc undefined", "error writing"
  // (the byte hook returned -1, or the stream refused its buffer before the back-patch), "error
  // seeking during final stage of write", "delta time too large for a MIDI file". The writer
  // then outputs nothing more; the program itself never ends here.
  void (*Mf_error)(const char* message, void* user) = nullptr;
  void* user = nullptr;

  uint32_t mf_byte_count = 0;  // bytes of the current track chunk after its header
  bool failed = false;         // sticky: set by the first failure
  std::string failure;         // its reason
  std::FILE* file = nullptr;
};

// Writes a whole file to `file` (open, seekable, the one Mf_putc writes to).
// Returns 0, or -1 after a failure (reported through Mf_error).
int mfmf_write(MidiWriter& writer, int format, int tracks, int division, std::FILE* file);

// One channel event: delta, status type | channel, count data bytes. Returns count.
int mf_channel_event(MidiWriter& writer, uint32_t delta, int type, unsigned channel, const uint8_t* data,
                     int count);

// One meta event. Returns count, or -1 when a data byte could not be written.
int mf_meta_event(MidiWriter& writer, uint32_t delta, int type, const uint8_t* data, int count);

// A set-tempo meta event at delta 0 (microseconds per quarter note, 24 bits).
void mf_tempo_event(MidiWriter& writer, uint32_t tempo);

// The largest delta or length the format carries: 2^28 - 1. A larger one fails the write.
constexpr uint32_t kMaxVariableLength = (1u << 28) - 1;

}  // namespace tovra
