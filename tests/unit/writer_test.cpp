// The Standard MIDI File writer: the exact bytes of the header, track chunks and events, the
// back-patched track lengths, and its failures with their texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "midi/format.h"
#include "midi/writer.h"
#include "support.h"

using namespace tovra;

namespace {

using Bytes = tovra::testing::Bytes;

using TestStream = tovra::testing::TestStream;

// Writes a file of `tracks` tracks, each filled by `track` (nothing when empty), as the save does:
// no track begins after a failure.
Bytes writeFile(TestStream& stream, MidiWriter& writer, int tracks, const std::function<void(MidiWriter&, int)>& track,
                int format = 1, int division = 96) {
  // The header announces the track count before any track exists, so a run that stops early leaves
  // fewer tracks than announced.
  beginMidiFile(writer, midiSinkTo(stream.file), format, tracks, division);
  for (int t = 0; t < tracks && !writer.failed; ++t) {
    beginTrack(writer);
    if (track) track(writer, t);
    endTrack(writer);
  }
  // The bytes are taken while the stream is still open, so whatever stdio holds has to be pushed
  // out first. The caller gets a copy and can later compare it with what the stream has gathered
  // since.
  std::fflush(stream.file);
  return stream.bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Header chunk of length 6 with format 1, one track and division 0x60 = 96. These are the defaults
// of writeFile, so the two have to change together.
const Bytes kHeaderOneTrack = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 1, 0, 0x60};
// Delta 0 followed by the end-of-track meta event, which endTrack adds to each track.
const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A track chunk around `events`, with the length the writer must back-patch.
Bytes trackChunk(const Bytes& events) {
  // The length covers the events and the four end-of-track bytes but not the eight bytes of the
  // chunk's own header: a five-byte event gives 9. The casts below keep the low byte of each
  // shift, so 80004 becomes 00 01 38 84.
  uint32_t length = static_cast<uint32_t>(events.size() + kEndOfTrack.size());
  Bytes chunk = {0x4D, 0x54, 0x72, 0x6B, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  return concat({chunk, events, kEndOfTrack});
}

TEST(MidiWriter, EmptyTrackFileIsExactly26Bytes) {
  TestStream stream;
  MidiWriter writer;
  Bytes bytes = writeFile(stream, writer, 1, nullptr);
  // Written out in full, 14 bytes of header, 8 of chunk header and 4 of end of track, so that a
  // mistake in the helpers above cannot hide one in the writer.
  const Bytes expected = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00,
                          0x60, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x04, 0x00, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(bytes, expected);
  EXPECT_FALSE(writer.failed);
  EXPECT_EQ(std::string(midiWriteMessage(writer.failure)), "");
}

// A delta is split into groups of seven bits, highest first, with the top bit set on all but the
// last: 480 = 3 * 128 + 96 gives 83 60, and 200 = 128 + 72 gives 81 48. The channel fills the low
// four bits of the status byte, so a note-on on channel 3 is 93.
TEST(MidiWriter, EventBytes) {
  struct Case {
    const char* name;
    std::function<void(MidiWriter&)> write;
    Bytes events;
  };
  const uint8_t hello[] = {0x68, 0x65, 0x6C, 0x6C, 0x6F};
  const uint8_t note[] = {60, 100};
  const uint8_t program[] = {5};
  auto noteAt = [note](uint32_t delta) {
    // The function returned here runs after noteAt has ended, so it holds its own copies of the
    // note bytes and the delta.
    return [note, delta](MidiWriter& w) { writeChannelEvent(w, delta, kNoteOn, 0, note, 2); };
  };
  const Case cases[] = {
      {"tempo 500000", [](MidiWriter& w) { writeTempoEvent(w, 500000); }, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
      {"tempo keeps only its low 24 bits", [](MidiWriter& w) { writeTempoEvent(w, 0x1234567); },
       {0x00, 0xFF, 0x51, 0x03, 0x23, 0x45, 0x67}},
      {"text meta event", [&](MidiWriter& w) { writeMetaEvent(w, 0, kMetaText, hello, 5); },
       {0x00, 0xFF, 0x01, 0x05, 0x68, 0x65, 0x6C, 0x6C, 0x6F}},
      {"meta event with a delta and no data", [](MidiWriter& w) { writeMetaEvent(w, 200, 0x06, nullptr, 0); },
       {0x81, 0x48, 0xFF, 0x06, 0x00}},
      {"note-on at 480 on channel 3", [&](MidiWriter& w) { writeChannelEvent(w, 480, kNoteOn, 3, note, 2); },
       {0x83, 0x60, 0x93, 0x3C, 0x64}},
      {"note-off on channel 15", [&](MidiWriter& w) { writeChannelEvent(w, 0, kNoteOff, 15, note, 2); },
       {0x00, 0x8F, 0x3C, 0x64}},
      {"program change, one data byte", [&](MidiWriter& w) { writeChannelEvent(w, 0, kProgramChange, 0, program, 1); },
       {0x00, 0xC0, 0x05}},
      {"no running status for repeated events",
       [&](MidiWriter& w) {
         writeChannelEvent(w, 0, kNoteOn, 1, note, 2);
         writeChannelEvent(w, 0, kNoteOn, 1, note, 2);
       },
       {0x00, 0x91, 0x3C, 0x64, 0x00, 0x91, 0x3C, 0x64}},
      {"delta 0", noteAt(0), {0x00, 0x90, 0x3C, 0x64}},
      {"delta 127", noteAt(127), {0x7F, 0x90, 0x3C, 0x64}},
      {"delta 128", noteAt(128), {0x81, 0x00, 0x90, 0x3C, 0x64}},
      {"delta 16383", noteAt(16383), {0xFF, 0x7F, 0x90, 0x3C, 0x64}},
      {"delta 16384", noteAt(16384), {0x81, 0x80, 0x00, 0x90, 0x3C, 0x64}},
      {"delta 2^21", noteAt(1u << 21), {0x81, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x64}},
      {"delta 2^28 - 1", noteAt((1u << 28) - 1), {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64}},
  };
  for (const Case& c : cases) {
    // Bytes pile up in a stream and a failure stays with its writer, so each case gets a fresh
    // pair.
    TestStream stream;
    MidiWriter writer;
    Bytes bytes = writeFile(stream, writer, 1, [&](MidiWriter& w, int) { c.write(w); });
    EXPECT_EQ(bytes, concat({kHeaderOneTrack, trackChunk(c.events)})) << c.name;
    EXPECT_FALSE(writer.failed) << c.name;
  }
}

// The format 0x10001 is stored as 1 and the division 0x20060 as 0x60. The tracks have lengths 4, 9
// and 14, so a length carried over from the track before would show. Delta 300 = 2 * 128 + 44 is
// written as 82 2C.
TEST(MidiWriter, HeaderTakesLow16BitsAndEveryTrackGetsItsOwnLength) {
  TestStream stream;
  MidiWriter writer;
  const uint8_t note[] = {64, 90};
  // Track t holds t note-ons, so every chunk has a different length.
  Bytes bytes = writeFile(
      stream, writer, 3,
      [&](MidiWriter& w, int t) {
        for (int i = 0; i < t; ++i) writeChannelEvent(w, 300, kNoteOn, 2, note, 2);
      },
      0x10001, 0x20060);
  const Bytes header = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0x00, 0x01, 0x00, 0x03, 0x00, 0x60};
  const Bytes one = {0x82, 0x2C, 0x92, 0x40, 0x5A};
  EXPECT_EQ(bytes, concat({header, trackChunk({}), trackChunk(one), trackChunk(concat({one, one}))}));
  EXPECT_FALSE(writer.failed);
}

TEST(MidiWriter, LongTrackLengthIsBackPatchedInFourBytes) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  MidiWriter writer;
  const uint8_t note[] = {60, 100};
  beginMidiFile(writer, midiSinkTo(file), 1, 1, kDivision);
  beginTrack(writer);
  // Each event takes four bytes: one of delta, one of status and two of data. The total exceeds
  // 65535, so a length kept in two bytes would be cut.
  for (int i = 0; i < 20000; ++i) writeChannelEvent(writer, 0, kNoteOn, 0, note, 2);  // 80000 bytes
  endTrack(writer);
  ASSERT_FALSE(writer.failed);
  // The position must be the end of the file once the track is closed, wherever the length was
  // written from.
  ASSERT_EQ(std::ftell(file), 14L + 8L + 80000L + 4L);
  Bytes length(4);
  // The length follows the 14 header bytes and the four letters of the chunk name. The seek is
  // also what permits reading from a stream that was just written to.
  std::fseek(file, 18, SEEK_SET);
  ASSERT_EQ(std::fread(length.data(), 1, 4, file), 4u);
  std::fclose(file);
  EXPECT_EQ(length, (Bytes{0x00, 0x01, 0x38, 0x84}));  // 80004
}

// ---- failures ------------------------------------------------------------------------------

TEST(MidiWriter, FailuresKeepTheFirstReasonAndWriteNothingMore) {
  struct Case {
    const char* name;
    long failAfter;     // the stream refuses bytes from this one on (-1: never)
    uint32_t delta;     // of each track's note
    const char* message;
    size_t bytesBefore;  // bytes that reached the stream before the failure
  };
  // The stream counts accepted bytes, so a refusing row ends with exactly failAfter of them. 23 is
  // the file header, the chunk header and the delta, which makes the status byte the refused one;
  // 28 falls inside the end of track. A delta of 2^28 needs a fifth group of seven bits, and the
  // format allows four.
  const Case cases[] = {
      {"first header byte refused", 0, 0, "error writing", 0},
      {"a byte of the first event refused", 23, 0, "error writing", 23},
      {"the end of the first track refused", 14 + 8 + 4 + 2, 0, "error writing", 28},
      // A track goes out whole once it ends: the header alone reached the stream.
      {"delta of 2^28 cannot be written", -1, 1u << 28, "delta time too large for a MIDI file", 14},
      {"largest delta", -1, 0xFFFFFFFFu, "delta time too large for a MIDI file", 14},
  };
  const uint8_t note[] = {60, 100};
  for (const Case& c : cases) {
    TestStream stream;
    stream.failAfter = c.failAfter;
    MidiWriter writer;
    // Stays 0 when the header is refused and reaches 1 when the first track fails, hence the upper
    // bound below, although three tracks are asked for.
    int tracksBegun = 0;
    Bytes bytes = writeFile(stream, writer, 3, [&](MidiWriter& w, int) {
      ++tracksBegun;
      writeChannelEvent(w, c.delta, kNoteOn, 0, note, 2);
    });
    EXPECT_TRUE(writer.failed) << c.name;
    EXPECT_EQ(std::string(midiWriteMessage(writer.failure)), c.message) << c.name;
    EXPECT_EQ(bytes.size(), c.bytesBefore) << c.name;
    EXPECT_LE(tracksBegun, 1) << c.name << ": no track begins after a failure";
    // Later events write nothing.
    writeTempoEvent(writer, 500000);
    // Count and message are read again because a later call must neither add bytes nor replace the
    // first reason. In the delta rows the stream itself would still accept bytes.
    std::fflush(stream.file);
    EXPECT_EQ(stream.bytes.size(), c.bytesBefore) << c.name;
    EXPECT_EQ(std::string(midiWriteMessage(writer.failure)), c.message) << c.name;
  }
}

// Each track is encoded whole before it goes out, so a stream that cannot seek (a pipe, a
// browser's memory) gets the complete file.
TEST(MidiWriter, AStreamThatCannotSeekGetsTheWholeFile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The stream takes over the writing end, so fclose closes it; the reading end is closed by hand.
  std::FILE* file = fdopen(fds[1], "wb");
  ASSERT_NE(file, nullptr);
  MidiWriter writer;
  const uint8_t note[] = {60, 100};
  beginMidiFile(writer, midiSinkTo(file), 1, 2, 96);
  for (int t = 0; t < 2 && !writer.failed; ++t) {
    // The first track is left empty, so the second starts behind a chunk that has already gone out
    // and cannot be revisited.
    beginTrack(writer);
    if (t == 1) writeChannelEvent(writer, 0, kNoteOn, 0, note, 2);
    endTrack(writer);
  }
  // Closing comes before the read: it pushes out the buffered bytes and ends the pipe, so the read
  // cannot wait for more. The file is 14 + 12 + 16 = 42 bytes, small enough for the pipe to hold
  // with nobody reading yet.
  std::fclose(file);
  Bytes bytes(256);
  ssize_t got = read(fds[0], bytes.data(), bytes.size());
  close(fds[0]);
  EXPECT_FALSE(writer.failed) << std::string(midiWriteMessage(writer.failure));
  ASSERT_GE(got, 0);
  bytes.resize(static_cast<size_t>(got));
  EXPECT_EQ(bytes, concat({Bytes{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60}, trackChunk({}),
                           trackChunk({0x00, 0x90, 60, 100})}));
}

TEST(MidiWriter, ASinkThatRefusesAChunkIsAWriteError) {
  int chunks = 0;
  // The sink is a plain function with a context pointer, so the counter travels through that
  // pointer. The first call counts to 1 and accepts, the second counts to 2 and refuses.
  MidiSink refusing{[](void* context, const uint8_t*, size_t) { return ++*static_cast<int*>(context) < 2; }, &chunks};
  MidiWriter writer;
  beginMidiFile(writer, refusing, 1, 2, 96);
  for (int t = 0; t < 2 && !writer.failed; ++t) {
    beginTrack(writer);
    endTrack(writer);
  }
  EXPECT_TRUE(writer.failed);
  EXPECT_EQ(std::string(midiWriteMessage(writer.failure)), "error writing");
  EXPECT_EQ(chunks, 2) << "the header went out, the first track was refused, nothing was tried after it";
}

}  // namespace
