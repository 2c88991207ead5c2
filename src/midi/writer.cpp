// Standard MIDI File writer.
#include "midi/writer.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "midi/format.h"

namespace tovra {
namespace {

// Builds each chunk of a MIDI file in one growing block and hands finished chunks to a caller's
// sink, keeping a tally of ticks, notes and bytes on the way. beginMidiFile resets the writer and
// leaves the header chunk waiting in the block; the next track's start sends it out. A track is
// then either built between beginTrack and endTrack, which fills in its length once known, or
// passed ready-made to writeWholeTrack, which bypasses the block. A failure sets a flag that turns
// later byte writes into no-ops, so callers can test it once per track.
bool writeToStream(void* context, const uint8_t* data, size_t size) {
  auto* file = static_cast<std::FILE*>(context);
  // The stream's error flag is sticky, so an earlier failure on it also refuses a write that went
  // through.
  return std::fwrite(data, 1, size, file) == size && std::ferror(file) == 0;
}

bool appendToString(void* context, const uint8_t* data, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
  return true;
}

void handOver(MidiWriter& w) {
  if (w.used == 0) return;
  const size_t n = w.used;
  // Emptied before the sink is called, so a refused chunk is not offered again.
  w.used = 0;
  if (w.sink.write == nullptr || !w.sink.write(w.sink.context, w.block.data(), n)) {
    w.failed = true;
    w.failure = MidiWriteResult::kRefused;
    return;
  }
  w.tally.bytes += n;
}

void fail(MidiWriter& w, MidiWriteResult reason) {
  if (w.failed) return;
  w.failed = true;
  w.failure = reason;
}

// Doubles the block, so a track of n bytes costs O(n) copies in all.
bool grow(MidiWriter& w, size_t needed) {
  if (w.failed) return false;
  size_t size = w.block.size() < kWriterBlock ? kWriterBlock : w.block.size();
  while (size - w.used < needed) {
    // Doubling past this point would wrap around to a smaller size.
    if (size > (SIZE_MAX >> 1)) {
      fail(w, MidiWriteResult::kNoMemory);
      return false;
    }
    size *= 2;
  }
  try {
    w.block.resize(size);
  } catch (const std::bad_alloc&) {
    fail(w, MidiWriteResult::kNoMemory);
    return false;
  }
  return true;
}

void putByte(MidiWriter& w, int b) {
  if (w.failed) return;
  if (w.used == w.block.size() && !grow(w, 1)) return;
  w.block[w.used++] = static_cast<uint8_t>(b);
  // Counts tags and length fields too, which is why beginTrack zeroes it after writing them.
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

// Seven bits a byte, high bit set on all but the last: 200 becomes 0x81 0x48. A value over the
// limit fails before any of its bytes is written.
void putVariableLength(MidiWriter& w, uint32_t v) {
  if (v > kMaxVariableLength) {
    fail(w, MidiWriteResult::kDeltaTooLarge);
    return;
  }
  uint8_t bytes[4];
  const int n = encodeVariableLength(v, bytes);
  for (int i = 0; i < n; ++i) putByte(w, bytes[i]);
}

void putTag(MidiWriter& w, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) putByte(w, tag[i]);
}

}  // namespace

double tallySeconds(const MidiTally& t) {
  // Ticks over ticks per quarter, times microseconds per quarter: 960 ticks at division 96 and
  // tempo 500000 give 5 seconds. This assumes one tempo throughout; exact is cleared where that
  // may not hold.
  return static_cast<double>(t.lastTick) * static_cast<double>(t.tempo) / (static_cast<double>(t.division) * 1e6);
}

// The sink only borrows the stream or string, which must outlive the writing.
MidiSink midiSinkTo(std::FILE* file) { return MidiSink{writeToStream, file}; }
MidiSink midiSinkTo(std::string& bytes) { return MidiSink{appendToString, &bytes}; }

// Seven bytes hold the longest channel event: a four-byte delta, a status and two data bytes.
void growMidiWriter(MidiWriter& w) { grow(w, 7); }

void beginMidiFile(MidiWriter& w, MidiSink sink, int format, int tracks, int division) {
  w.sink = sink;
  w.failed = false;
  w.failure = MidiWriteResult::kDone;
  w.used = 0;
  w.tally = MidiTally{};
  w.tally.division = division & 0xFFFF;
  if ((division & 0x8000) != 0 || w.tally.division == 0) w.tally.exact = false;
  // The header chunk is 14 bytes: tag, length, and three 16-bit fields that make up the length of
  // 6.
  if (!grow(w, 14)) return;
  putTag(w, "MThd");
  putU32(w, 6);
  putU16(w, static_cast<uint32_t>(format));
  putU16(w, static_cast<uint32_t>(tracks));
  putU16(w, static_cast<uint32_t>(division));
}

void beginTrack(MidiWriter& w) {
  handOver(w);  // the header chunk, the first time
  if (w.failed) return;
  putTag(w, "MTrk");
  putU32(w, 0);
  w.trackBytes = 0;
  w.tally.trackTick = 0;
}

void endTrack(MidiWriter& w) {
  // Written before the length is read, since the end event's four bytes count towards it.
  writeMetaEvent(w, 0, kMetaEndOfTrack, nullptr, 0);
  if (w.failed) return;
  // The open track starts the block: its length goes into bytes 4 to 7.
  if (w.used - 8 != w.trackBytes) w.tally.exact = false;  // longer than the length field holds
  // Tracks play side by side, so the file lasts as long as its longest track, not their sum.
  if (w.tally.trackTick > w.tally.lastTick) w.tally.lastTick = w.tally.trackTick;
  const uint32_t length = w.trackBytes;
  w.block[4] = static_cast<uint8_t>(length >> 24);
  w.block[5] = static_cast<uint8_t>(length >> 16);
  w.block[6] = static_cast<uint8_t>(length >> 8);
  w.block[7] = static_cast<uint8_t>(length);
  handOver(w);
}

void writeChannelEvent(MidiWriter& w, uint32_t delta, uint8_t type, unsigned channel, const uint8_t* data, int count) {
  const uint8_t status = static_cast<uint8_t>((type | channel) & 0xFF);
  uint64_t programs[2] = {0, 0};
  if ((status & kTypeMask) == kProgramChange && count > 0) tallyProgram(programs, data[0]);
  // A note-on with velocity 0 acts as a note-off, so it is not counted.
  const bool note = (status & kTypeMask) == kNoteOn && count > 1 && data[1] != 0;
  tallyEvents(w.tally, delta, note ? 1 : 0, channel, programs);
  putVariableLength(w, delta);
  putByte(w, static_cast<int>((type | channel) & 0xFF));
  for (int i = 0; i < count; ++i) putByte(w, data[i]);
}

// Takes events already encoded; the caller must tally them itself, as writeInstrumentTrack does.
void writeRawBytes(MidiWriter& w, const uint8_t* data, size_t count) {
  if (w.failed || count == 0) return;
  if (w.block.size() - w.used < count && !grow(w, count)) return;
  std::memcpy(w.block.data() + w.used, data, count);
  w.used += count;
  w.trackBytes += static_cast<uint32_t>(count);
}

// The chunk needs 8 writable bytes before its events and 4 after: with count 100 the length field
// says 104, the end event starts at offset 108 and 112 bytes go out.
void writeWholeTrack(MidiWriter& w, uint8_t* chunk, size_t count, uint64_t ticks) {
  handOver(w);  // the header chunk, the first time
  if (w.failed) return;
  const uint64_t length = static_cast<uint64_t>(count) + 4;
  if (length > UINT32_MAX) w.tally.exact = false;  // longer than the length field holds
  std::memcpy(chunk, "MTrk", 4);
  chunk[4] = static_cast<uint8_t>(length >> 24);
  chunk[5] = static_cast<uint8_t>(length >> 16);
  chunk[6] = static_cast<uint8_t>(length >> 8);
  chunk[7] = static_cast<uint8_t>(length);
  uint8_t* const end = chunk + 8 + count;
  end[0] = 0;
  end[1] = 0xFF;
  end[2] = kMetaEndOfTrack;
  end[3] = 0;
  w.tally.trackTick = ticks;
  if (w.tally.trackTick > w.tally.lastTick) w.tally.lastTick = w.tally.trackTick;
  const size_t n = count + 12;
  if (w.sink.write == nullptr || !w.sink.write(w.sink.context, chunk, n)) {
    fail(w, MidiWriteResult::kRefused);
    return;
  }
  w.tally.bytes += n;
}

void writeMetaEvent(MidiWriter& w, uint32_t delta, uint8_t type, const uint8_t* data, int count) {
  w.tally.trackTick += delta;
  if (type == kMetaTempo) w.tally.exact = false;  // only writeTempoEvent's is followed
  putVariableLength(w, delta);
  putByte(w, kMeta);
  putByte(w, type);
  putVariableLength(w, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) putByte(w, data[i]);
}

void writeTempoEvent(MidiWriter& w, uint32_t tempo) {
  // The tally stays exact only with a single tempo event, at tick 0 of its track.
  if (w.tally.tempos++ != 0 || w.tally.trackTick != 0) w.tally.exact = false;
  w.tally.tempo = tempo & 0xFFFFFF;
  putByte(w, 0);
  putByte(w, kMeta);
  putByte(w, kMetaTempo);
  putByte(w, 3);
  putByte(w, static_cast<int>((tempo >> 16) & 0xFF));
  putByte(w, static_cast<int>((tempo >> 8) & 0xFF));
  putByte(w, static_cast<int>(tempo & 0xFF));
}

}  // namespace tovra
