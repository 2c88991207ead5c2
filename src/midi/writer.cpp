// Standard MIDI File writer.
#include "midi/writer.h"

#include <algorithm>
#include <cstring>

#include "midi/format.h"

namespace tovra {
namespace {

void handOver(MidiWriter& w) {
  if (w.used == 0) return;
  const size_t n = w.used;
  w.used = 0;
  if (std::fwrite(w.block.data(), 1, n, w.file) != n || std::ferror(w.file) != 0) {
    w.failed = true;
    w.failure = "error writing";
  }
}

// The bytes encoded before a failure still reach the stream, as they would have byte by byte.
void fail(MidiWriter& w, const char* message) {
  if (w.failed) return;
  handOver(w);
  if (w.failed) return;
  w.failed = true;
  w.failure = message;
}

void putByte(MidiWriter& w, int b) {
  if (w.failed) return;
  if (w.used == w.block.size()) {
    handOver(w);
    if (w.failed) return;
  }
  w.block[w.used++] = static_cast<uint8_t>(b);
  ++w.trackBytes;
}

void putU32(MidiWriter& w, uint32_t v) {
  putByte(w, static_cast<int>(v >> 24));
  putByte(w, static_cast<int>(v >> 16));
  putByte(w, static_cast<int>(v >> 8));
  putByte(w, static_cast<int>(v));
}

void putU16(MidiWriter& w, uint32_t v) {
  putByte(w, static_cast<int>(v >> 8));
  putByte(w, static_cast<int>(v));
}

void putVariableLength(MidiWriter& w, uint32_t v) {
  if (v > kMaxVariableLength) {
    fail(w, "delta time too large for a MIDI file");
    return;
  }
  uint32_t buffer = v & 0x7F;
  while ((v >>= 7) != 0) {
    buffer <<= 8;
    buffer |= 0x80;
    buffer += v & 0x7F;
  }
  for (;;) {
    putByte(w, static_cast<int>(buffer & 0xFF));
    if ((buffer & 0x80) == 0) break;
    buffer >>= 8;
  }
}

void putTag(MidiWriter& w, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) putByte(w, tag[i]);
}

}  // namespace

void flushMidiWriter(MidiWriter& w) {
  if (!w.failed) handOver(w);
}

void beginMidiFile(MidiWriter& w, std::FILE* file, int format, int tracks, int division) {
  w.file = file;
  w.block.assign(kWriterBlock, 0);
  w.used = 0;
  putTag(w, "MThd");
  putU32(w, 6);
  putU16(w, static_cast<uint32_t>(format));
  putU16(w, static_cast<uint32_t>(tracks));
  putU16(w, static_cast<uint32_t>(division));
}

void beginTrack(MidiWriter& w) {
  flushMidiWriter(w);
  if (w.failed) return;
  w.trackStart = std::ftell(w.file);
  putTag(w, "MTrk");
  putU32(w, 0);
  w.trackBytes = 0;
}

void endTrack(MidiWriter& w) {
  writeMetaEvent(w, 0, kMetaEndOfTrack, nullptr, 0);
  flushMidiWriter(w);
  if (w.failed) return;
  // Seeking flushes the stream; flush first so that bytes the file system refuses (a full disk)
  // are told apart from a stream that cannot be repositioned.
  if (std::fflush(w.file) != 0) {
    fail(w, "error writing");
    return;
  }
  const long end = std::ftell(w.file);
  if (w.trackStart < 0 || end < 0 || std::fseek(w.file, w.trackStart, SEEK_SET) != 0) {
    fail(w, "error seeking during final stage of write");
    return;
  }
  const uint32_t length = w.trackBytes;
  putTag(w, "MTrk");
  putU32(w, length);
  flushMidiWriter(w);
  std::fseek(w.file, end, SEEK_SET);
}

void writeChannelEvent(MidiWriter& w, uint32_t delta, uint8_t type, unsigned channel, const uint8_t* data, int count) {
  putVariableLength(w, delta);
  putByte(w, static_cast<int>((type | channel) & 0xFF));
  for (int i = 0; i < count; ++i) putByte(w, data[i]);
}

void writeRawBytes(MidiWriter& w, const uint8_t* data, size_t count) {
  while (count > 0 && !w.failed) {
    if (w.used == w.block.size()) handOver(w);
    if (w.failed) return;
    const size_t n = std::min(count, w.block.size() - w.used);
    std::memcpy(w.block.data() + w.used, data, n);
    w.used += n;
    w.trackBytes += static_cast<uint32_t>(n);
    data += n;
    count -= n;
  }
}

void writeMetaEvent(MidiWriter& w, uint32_t delta, uint8_t type, const uint8_t* data, int count) {
  putVariableLength(w, delta);
  putByte(w, kMeta);
  putByte(w, type);
  putVariableLength(w, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) putByte(w, data[i]);
}

void writeTempoEvent(MidiWriter& w, uint32_t tempo) {
  putByte(w, 0);
  putByte(w, kMeta);
  putByte(w, kMetaTempo);
  putByte(w, 3);
  putByte(w, static_cast<int>((tempo >> 16) & 0xFF));
  putByte(w, static_cast<int>((tempo >> 8) & 0xFF));
  putByte(w, static_cast<int>(tempo & 0xFF));
}

}  // namespace tovra
