// Standard MIDI File writer.
#include "midi/writer.h"

#include <cerrno>

#include "midi/format.h"

namespace tovra {
namespace {

void mf_fail(MidiWriter& w, const char* message) {
  if (w.failed) return;
  w.failed = true;
  w.failure = message;
  if (w.Mf_error != nullptr) w.Mf_error(message, w.user);
}

int mf_put_byte(MidiWriter& w, int b) {
  if (w.failed) return -1;
  if (w.Mf_putc == nullptr) {
    mf_fail(w, "Mf_putc undefined");
    return -1;
  }
  int r = w.Mf_putc(b & 0xFF, w.user);
  if (r == -1) {
    mf_fail(w, "error writing");
    return -1;
  }
  ++w.mf_byte_count;
  return r;
}

void mf_put_u32(MidiWriter& w, uint32_t v) {
  mf_put_byte(w, static_cast<int>(v >> 24));
  mf_put_byte(w, static_cast<int>(v >> 16));
  mf_put_byte(w, static_cast<int>(v >> 8));
  mf_put_byte(w, static_cast<int>(v));
}

void mf_put_u16(MidiWriter& w, uint32_t v) {
  mf_put_byte(w, static_cast<int>(v >> 8));
  mf_put_byte(w, static_cast<int>(v));
}

void mf_put_varlen(MidiWriter& w, uint32_t v) {
  if (v > kMaxVariableLength) {
    mf_fail(w, "delta time too large for a MIDI file");
    return;
  }
  uint32_t buffer = v & 0x7F;
  while ((v >>= 7) != 0) {
    buffer <<= 8;
    buffer |= 0x80;
    buffer += v & 0x7F;
  }
  for (;;) {
    mf_put_byte(w, static_cast<int>(buffer & 0xFF));
    if ((buffer & 0x80) == 0) break;
    buffer >>= 8;
  }
}

void mf_header_chunk(MidiWriter& w, int format, int tracks, int division) {
  for (char c : {'M', 'T', 'h', 'd'}) mf_put_byte(w, c);
  mf_put_u32(w, 6);
  mf_put_u16(w, static_cast<uint32_t>(format));
  mf_put_u16(w, static_cast<uint32_t>(tracks));
  mf_put_u16(w, static_cast<uint32_t>(division));
}

void mf_track_chunk(MidiWriter& w, int track, std::FILE* file) {
  if (w.failed) return;
  long start = std::ftell(file);
  for (char c : {'M', 'T', 'r', 'k'}) mf_put_byte(w, c);
  mf_put_u32(w, 0);
  w.mf_byte_count = 0;
  w.Mf_mf_writetrack(track, w.user);
  mf_meta_event(w, 0, kMetaEndOfTrack, nullptr, 0);
  if (w.failed) return;
  // Seeking flushes the stream; flush first so that bytes the file system refuses (a full disk)
  // are told apart from a stream that cannot be repositioned.
  if (std::fflush(file) != 0) {
    mf_fail(w, "error writing");
    return;
  }
  long end = std::ftell(file);
  if (start < 0 || end < 0 || std::fseek(file, start, SEEK_SET) != 0) {
    mf_fail(w, "error seeking during final stage of write");
    return;
  }
  uint32_t length = w.mf_byte_count;
  for (char c : {'M', 'T', 'r', 'k'}) mf_put_byte(w, c);
  mf_put_u32(w, length);
  std::fseek(file, end, SEEK_SET);
}

}  // namespace

int mfmf_write(MidiWriter& w, int format, int tracks, int division, std::FILE* file) {
  w.file = file;
  if (w.Mf_putc == nullptr) {
    mf_fail(w, "mfmf_write() called without setting Mf_putc");
    return -1;
  }
  if (w.Mf_mf_writetrack == nullptr) {
    mf_fail(w, "mfmf_write() called without setting Mf_mf_writetrack");
    return -1;
  }
  mf_header_chunk(w, format, tracks, division);
  for (int t = 0; t < tracks && !w.failed; ++t) mf_track_chunk(w, t, file);
  return w.failed ? -1 : 0;
}

int mf_channel_event(MidiWriter& w, uint32_t delta, int type, unsigned channel, const uint8_t* data,
                     int count) {
  mf_put_varlen(w, delta);
  if (channel > 15) std::perror("error: MIDI channel greater than 16\n");
  mf_put_byte(w, static_cast<int>((static_cast<unsigned>(type) | channel) & 0xFF));
  for (int i = 0; i < count; ++i) mf_put_byte(w, data[i]);
  return count;
}

int mf_meta_event(MidiWriter& w, uint32_t delta, int type, const uint8_t* data, int count) {
  mf_put_varlen(w, delta);
  mf_put_byte(w, kMeta);
  mf_put_byte(w, type);
  mf_put_varlen(w, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    if (mf_put_byte(w, data[i]) != data[i]) return -1;
  }
  return count;
}

void mf_tempo_event(MidiWriter& w, uint32_t tempo) {
  mf_put_byte(w, 0);
  mf_put_byte(w, kMeta);
  mf_put_byte(w, kMetaTempo);
  mf_put_byte(w, 3);
  mf_put_byte(w, static_cast<int>((tempo >> 16) & 0xFF));
  mf_put_byte(w, static_cast<int>((tempo >> 8) & 0xFF));
  mf_put_byte(w, static_cast<int>(tempo & 0xFF));
}

}  // namespace tovra
