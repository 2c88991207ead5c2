// The Standard MIDI File writer: the exact bytes of the header, track chunks and events, the
// back-patched track lengths, and its failures with their texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "midi/writer.h"

using namespace tovra;

namespace {

using Bytes = std::vector<uint8_t>;

// What the hooks of one test see: the stream the bytes go to, the events of each track, and the
// failures reported.
struct Harness {
  std::FILE* file = nullptr;
  std::function<void(MidiWriter&, int)> track;  // writes the events of track t
  std::vector<int> tracksAsked;
  std::vector<std::string> errors;
  long failAfter = -1;  // the byte hook fails from this byte on (-1: never)
  long written = 0;
  MidiWriter writer;

  Harness() {
    writer.user = this;
    writer.Mf_putc = [](int byte, void* user) {
      Harness& h = *static_cast<Harness*>(user);
      if (h.failAfter >= 0 && h.written >= h.failAfter) return -1;
      ++h.written;
      return std::fputc(byte, h.file) == EOF ? -1 : byte;
    };
    writer.Mf_mf_writetrack = [](int t, void* user) {
      Harness& h = *static_cast<Harness*>(user);
      h.tracksAsked.push_back(t);
      if (h.track) h.track(h.writer, t);
    };
    writer.Mf_error = [](const char* message, void* user) {
      static_cast<Harness*>(user)->errors.push_back(message);
    };
  }
};

Bytes readAll(std::FILE* file) {
  std::fflush(file);
  long size = std::ftell(file);
  Bytes bytes(static_cast<size_t>(size));
  std::rewind(file);
  size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  bytes.resize(got);
  return bytes;
}

// Writes a format-1 file of `tracks` tracks at division 96 into a temporary file.
Bytes writeFile(Harness& h, int tracks, int* result = nullptr, int format = 1, int division = 96) {
  h.file = std::tmpfile();
  int r = mfmf_write(h.writer, format, tracks, division, h.file);
  if (result != nullptr) *result = r;
  Bytes bytes = readAll(h.file);
  std::fclose(h.file);
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kHeaderOneTrack = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 1, 0, 0x60};
const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A track chunk around `events`, with the length the writer must back-patch.
Bytes trackChunk(const Bytes& events) {
  uint32_t length = static_cast<uint32_t>(events.size() + kEndOfTrack.size());
  Bytes chunk = {0x4D, 0x54, 0x72, 0x6B, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  return concat({chunk, events, kEndOfTrack});
}

TEST(MidiWriter, EmptyTrackFileIsExactly26Bytes) {
  Harness h;
  int result = 99;
  Bytes bytes = writeFile(h, 1, &result);
  const Bytes expected = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00,
                          0x60, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x04, 0x00, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(h.errors.empty());
  EXPECT_FALSE(h.writer.failed);
}

TEST(MidiWriter, EventBytes) {
  struct Case {
    const char* name;
    std::function<int(MidiWriter&)> write;  // returns what the event operation returned
    Bytes events;
    int returned;
  };
  const uint8_t hello[] = {0x68, 0x65, 0x6C, 0x6C, 0x6F};
  const uint8_t note[] = {60, 100};
  const uint8_t program[] = {5};
  auto noteAt = [note](uint32_t delta) {
    return [note, delta](MidiWriter& w) { return mf_channel_event(w, delta, 0x90, 0, note, 2); };
  };
  const Case cases[] = {
      {"tempo 500000", [](MidiWriter& w) { mf_tempo_event(w, 500000); return 0; },
       {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, 0},
      {"tempo keeps only its low 24 bits", [](MidiWriter& w) { mf_tempo_event(w, 0x1234567); return 0; },
       {0x00, 0xFF, 0x51, 0x03, 0x23, 0x45, 0x67}, 0},
      {"text meta event", [&](MidiWriter& w) { return mf_meta_event(w, 0, 0x01, hello, 5); },
       {0x00, 0xFF, 0x01, 0x05, 0x68, 0x65, 0x6C, 0x6C, 0x6F}, 5},
      {"meta event with a delta and no data", [](MidiWriter& w) { return mf_meta_event(w, 200, 0x06, nullptr, 0); },
       {0x81, 0x48, 0xFF, 0x06, 0x00}, 0},
      {"note-on at 480 on channel 3",
       [&](MidiWriter& w) { return mf_channel_event(w, 480, 0x90, 3, note, 2); }, {0x83, 0x60, 0x93, 0x3C, 0x64}, 2},
      {"note-off on channel 15", [&](MidiWriter& w) { return mf_channel_event(w, 0, 0x80, 15, note, 2); },
       {0x00, 0x8F, 0x3C, 0x64}, 2},
      {"program change, one data byte", [&](MidiWriter& w) { return mf_channel_event(w, 0, 0xC0, 0, program, 1); },
       {0x00, 0xC0, 0x05}, 1},
      {"no running status for repeated events",
       [&](MidiWriter& w) {
         mf_channel_event(w, 0, 0x90, 1, note, 2);
         return mf_channel_event(w, 0, 0x90, 1, note, 2);
       },
       {0x00, 0x91, 0x3C, 0x64, 0x00, 0x91, 0x3C, 0x64}, 2},
      {"delta 0", noteAt(0), {0x00, 0x90, 0x3C, 0x64}, 2},
      {"delta 127", noteAt(127), {0x7F, 0x90, 0x3C, 0x64}, 2},
      {"delta 128", noteAt(128), {0x81, 0x00, 0x90, 0x3C, 0x64}, 2},
      {"delta 16383", noteAt(16383), {0xFF, 0x7F, 0x90, 0x3C, 0x64}, 2},
      {"delta 16384", noteAt(16384), {0x81, 0x80, 0x00, 0x90, 0x3C, 0x64}, 2},
      {"delta 2^21", noteAt(1u << 21), {0x81, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x64}, 2},
      {"delta 2^28 - 1", noteAt((1u << 28) - 1), {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64}, 2},
  };
  for (const Case& c : cases) {
    Harness h;
    int returned = -99;
    h.track = [&](MidiWriter& w, int) { returned = c.write(w); };
    Bytes bytes = writeFile(h, 1);
    EXPECT_EQ(bytes, concat({kHeaderOneTrack, trackChunk(c.events)})) << c.name;
    EXPECT_EQ(returned, c.returned) << c.name;
    EXPECT_TRUE(h.errors.empty()) << c.name;
  }
}

TEST(MidiWriter, ChannelAboveFifteenIsReportedAndStillWritten) {
  Harness h;
  const uint8_t note[] = {60, 100};
  h.track = [&](MidiWriter& w, int) { mf_channel_event(w, 0, 0x90, 17, note, 2); };
  testing::internal::CaptureStderr();
  Bytes bytes = writeFile(h, 1);
  std::string stderrText = testing::internal::GetCapturedStderr();
  // (0x90 | 17) & 0xFF
  EXPECT_EQ(bytes, concat({kHeaderOneTrack, trackChunk({0x00, 0x91, 0x3C, 0x64})}));
  EXPECT_EQ(stderrText.rfind("error: MIDI channel greater than 16\n: ", 0), 0u) << stderrText;
  EXPECT_EQ(stderrText.back(), '\n');
  EXPECT_TRUE(h.errors.empty());
}

TEST(MidiWriter, HeaderTakesLow16BitsAndEveryTrackGetsItsOwnLength) {
  Harness h;
  const uint8_t note[] = {64, 90};
  // Track t holds t note-ons, so every chunk has a different length.
  h.track = [&](MidiWriter& w, int t) {
    for (int i = 0; i < t; ++i) mf_channel_event(w, 300, 0x90, 2, note, 2);
  };
  int result = -1;
  Bytes bytes = writeFile(h, 3, &result, 0x10001, 0x20060);
  const Bytes header = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0x00, 0x01, 0x00, 0x03, 0x00, 0x60};
  const Bytes one = {0x82, 0x2C, 0x92, 0x40, 0x5A};
  EXPECT_EQ(bytes, concat({header, trackChunk({}), trackChunk(one), trackChunk(concat({one, one}))}));
  EXPECT_EQ(h.tracksAsked, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(result, 0);
}

TEST(MidiWriter, LongTrackLengthIsBackPatchedInFourBytes) {
  Harness h;
  const uint8_t note[] = {60, 100};
  h.track = [&](MidiWriter& w, int) {
    for (int i = 0; i < 20000; ++i) mf_channel_event(w, 0, 0x90, 0, note, 2);  // 80000 bytes
  };
  Bytes bytes = writeFile(h, 1);
  ASSERT_EQ(bytes.size(), 14u + 8u + 80000u + 4u);
  const Bytes length(bytes.begin() + 18, bytes.begin() + 22);
  EXPECT_EQ(length, (Bytes{0x00, 0x01, 0x38, 0x84}));  // 80004
}

// ---- failures ------------------------------------------------------------------------------

TEST(MidiWriter, FailuresAreReportedOnceWithTheirText) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> setUp;
    const char* message;
    size_t bytesBefore;  // bytes that reached the file before the failure
  };
  const uint8_t note[] = {60, 100};
  const Case cases[] = {
      {"no byte hook", [](Harness& h) { h.writer.Mf_putc = nullptr; },
       "mfmf_write() called without setting Mf_putc", 0},
      {"no track hook", [](Harness& h) { h.writer.Mf_mf_writetrack = nullptr; },
       "mfmf_write() called without setting Mf_mf_writetrack", 0},
      {"both hooks unset: the byte hook is named first",
       [](Harness& h) {
         h.writer.Mf_putc = nullptr;
         h.writer.Mf_mf_writetrack = nullptr;
       },
       "mfmf_write() called without setting Mf_putc", 0},
      {"first header byte refused", [](Harness& h) { h.failAfter = 0; }, "error writing", 0},
      {"a byte of the first event refused", [](Harness& h) { h.failAfter = 23; }, "error writing", 23},
      {"the back-patched length refused", [](Harness& h) { h.failAfter = 14 + 8 + 8; }, "error writing", 30},
      {"delta of 2^28 cannot be written",
       [&](Harness& h) {
         h.track = [&](MidiWriter& w, int) { mf_channel_event(w, 1u << 28, 0x90, 0, note, 2); };
       },
       "delta time too large for a MIDI file", 22},
      {"largest delta", [&](Harness& h) {
         h.track = [&](MidiWriter& w, int) { mf_channel_event(w, 0xFFFFFFFFu, 0x90, 0, note, 2); };
       },
       "delta time too large for a MIDI file", 22},
  };
  for (const Case& c : cases) {
    Harness h;
    h.track = [&](MidiWriter& w, int) { mf_channel_event(w, 0, 0x90, 0, note, 2); };
    c.setUp(h);
    int result = 0;
    Bytes bytes = writeFile(h, 2, &result);
    EXPECT_EQ(result, -1) << c.name;
    EXPECT_EQ(h.errors, std::vector<std::string>{c.message}) << c.name;
    EXPECT_TRUE(h.writer.failed) << c.name;
    EXPECT_EQ(h.writer.failure, c.message) << c.name;
    EXPECT_EQ(bytes.size(), c.bytesBefore) << c.name;
  }
}

TEST(MidiWriter, FailureIsStickyAndNeedsNoErrorHook) {
  Harness h;
  h.writer.Mf_error = nullptr;
  h.failAfter = 5;
  int result = 0;
  Bytes bytes = writeFile(h, 3, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(h.writer.failure, "error writing");
  EXPECT_EQ(bytes.size(), 5u);
  // No track is written after the header failed, and the byte hook is not asked again.
  EXPECT_TRUE(h.tracksAsked.empty());
  EXPECT_EQ(h.written, 5);
}

TEST(MidiWriter, EventWithoutByteHookFails) {
  MidiWriter writer;
  std::vector<std::string> errors;
  writer.user = &errors;
  writer.Mf_error = [](const char* message, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(message);
  };
  const uint8_t program[] = {1};
  mf_channel_event(writer, 0, 0xC0, 0, program, 1);
  mf_tempo_event(writer, 500000);
  EXPECT_EQ(errors, std::vector<std::string>{"Mf_putc undefined"});
  EXPECT_TRUE(writer.failed);
}

TEST(MidiWriter, MetaEventStopsAtAByteThatDoesNotComeBack) {
  // A byte hook that claims to write 0x00 for every byte: the text's first byte differs.
  MidiWriter writer;
  writer.Mf_putc = [](int, void*) { return 0; };
  const uint8_t text[] = {0x00, 0x41, 0x42};
  EXPECT_EQ(mf_meta_event(writer, 0, 0x01, text, 1), 1);
  EXPECT_EQ(mf_meta_event(writer, 0, 0x01, text, 3), -1);
  EXPECT_FALSE(writer.failed);
}

TEST(MidiWriter, StreamThatCannotSeekFailsAtTheBackPatch) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Harness h;
  h.file = fdopen(fds[1], "wb");
  ASSERT_NE(h.file, nullptr);
  int result = mfmf_write(h.writer, 1, 2, 96, h.file);
  std::fclose(h.file);
  Bytes bytes(256);
  ssize_t got = read(fds[0], bytes.data(), bytes.size());
  close(fds[0]);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(h.errors, std::vector<std::string>{"error seeking during final stage of write"});
  // The header and the first track up to its end went out; the second track never began.
  ASSERT_EQ(got, 26);
  bytes.resize(26);
  EXPECT_EQ(bytes, concat({Bytes{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60},
                           Bytes{0x4D, 0x54, 0x72, 0x6B, 0, 0, 0, 0}, kEndOfTrack}));
  EXPECT_EQ(h.tracksAsked, std::vector<int>{0});
}

TEST(MidiWriter, FlushFailureBeforeTheBackPatchIsAWriteError) {
  // /dev/full accepts bytes into the stream's buffer and refuses them when it is flushed.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  Harness h;
  h.file = full;
  int result = mfmf_write(h.writer, 1, 1, 96, full);
  std::fclose(full);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(h.errors, std::vector<std::string>{"error writing"});
}

}  // namespace
