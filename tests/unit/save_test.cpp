// Track assembly and the MIDI file save: the conductor track and its text, tracks per channel and
// per instrument, the channel hand-out of split tracks, and the save through the file layer
// (a replaced file keeps its permissions; a failed save leaves the earlier file as it was).
#include <gtest/gtest.h>

#include "support.h"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/files.h"
#include "midi/lists.h"
#include "midi/save.h"
#include "midi/scan.h"
#include "midi/writer.h"

using namespace tovra;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The high half of a status byte is the event type and the low half the channel, so a type can be
// combined with a list number from 0 to 15 by a plain OR.
constexpr uint8_t kOn = 0x90, kOff = 0x80, kProgram = 0xC0;

// A score built event by event, each appended at its absolute time on its list's channel.
struct Score {
  MidiNoteList lists;
  // The events made by newMidiEvent belong to the lists, so they are given back here when the
  // score goes out of scope.
  ~Score() { clearMidiNoteLists(lists); }
  Score& add(int list, uint32_t time, uint8_t type, uint8_t data1, uint8_t data2 = 0) {
    MidiEvent* e = newMidiEvent(lists);
    e->status = static_cast<uint8_t>(type | list);
    e->data1 = data1;
    e->data2 = data2;
    insertMidiEvent(lists, list, e, time);
    // Without split tracks, this flag and not the list's contents earns a list its track, as the
    // test with a flagged empty list shows.
    lists.channelUsed[list] = true;
    return *this;
  }
  // A note of `length` ticks.
  Score& note(int list, uint32_t time, uint8_t pitch, uint32_t length = 96, uint8_t velocity = 100) {
    // The note-off is placed at time + length in 32-bit arithmetic, which wraps past 2^32; one of
    // the tally cases relies on that.
    add(list, time, kOn, pitch, velocity);
    return add(list, time + length, kOff, pitch, 0);
  }
};

// The tempo stays at its default, which the tests see as 500000 microseconds. The file name stays
// unset too, so a test that saves to disk has to fill it in.
MidiFileRequest plainRequest(bool split = false, bool parameters = false) {
  MidiFileRequest r;
  r.splitTracks = split;
  r.writeParameters = parameters;
  r.ruleFileName = "MYLSYS01.L";
  r.mapFileName = "tovra.ini";
  r.recursionDepthText = "5";
  r.basicAngle = 22.5f;
  return r;
}

// Writes the tracks to a temporary file and reads them back. A failure shows up as -1 in result;
// the bytes that got out are returned either way.
Bytes writeBytes(const Score& score, const MidiFileRequest& request, int* result = nullptr) {
  std::FILE* file = std::tmpfile();
  MidiWriter writer;
  int r = writeMidiTracks(writer, score.lists, request, midiSinkTo(file)) == MidiWriteResult::kDone ? 0 : -1;
  if (result != nullptr) *result = r;
  std::fflush(file);
  // The position after the last write is the file's size, so it has to be taken before rewind.
  Bytes bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  return bytes;
}

// One event of a track as read back: absolute time, status (FF for meta), first data byte (the
// meta type for meta events), second data byte, meta data.
struct Event {
  uint32_t time;
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  std::string text;
  // Compares all fields, text included, so whole tracks can be compared as vectors.
  bool operator==(const Event&) const = default;
};

// Lets a failed comparison print its events. The casts to int matter because a uint8_t would be
// printed as a character, and std::dec undoes the hex of the status for the fields after it.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << e.time << ", 0x" << std::hex << int(e.status) << ", " << std::dec << int(e.data1) << ", "
             << int(e.data2) << ", \"" << e.text << "\"}";
}

using Track = std::vector<Event>;

// A strict reader for what this writer emits: every chunk length must match its events, every
// track must end with exactly one end-of-track event, which the returned tracks leave out.
std::vector<Track> readTracks(const Bytes& b, std::string& problem) {
  // The read position is shared by the helpers below: u32 and varlen move it forward, need just
  // looks ahead.
  size_t at = 0;
  auto need = [&](size_t n) { return at + n <= b.size(); };
  // Numbers in a MIDI file have their highest byte first.
  auto u32 = [&] {
    uint32_t v = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    at += 4;
    return v;
  };
  // Seven bits come from each byte, and a set high bit announces another one. So 0x60 is 96, while
  // 0x81 0x00 is 1 * 128 + 0 = 128. Four bytes are the limit; a fourth byte that still announces
  // another, or running out of input, is a problem.
  auto varlen = [&] {
    uint32_t v = 0;
    for (int i = 0; i < 4 && need(1); ++i) {
      uint8_t c = b[at++];
      v = (v << 7) | (c & 0x7F);
      if ((c & 0x80) == 0) return v;
    }
    problem = "bad variable-length quantity";
    return v;
  };
  std::vector<Track> tracks;
  if (!need(14) || std::string(b.begin(), b.begin() + 4) != "MThd") {
    problem = "no header";
    return tracks;
  }
  // Bytes 10 and 11 hold the number of tracks. The format number and the ticks per quarter note
  // are not looked at here; the test of whole file bytes covers them.
  at = 10;
  const int count = b[10] << 8 | b[11];
  at = 14;
  for (int t = 0; t < count && problem.empty(); ++t) {
    if (!need(8) || std::string(b.begin() + at, b.begin() + at + 4) != "MTrk") {
      problem = "no track " + std::to_string(t);
      break;
    }
    at += 4;
    const uint32_t chunkLength = u32();
    // The declared length fixes where the track must end. Events are decoded one after another
    // until that point, so a wrong length leaves the position past it or finds no end-of-track
    // event.
    const size_t end = at + chunkLength;
    Track track;
    uint32_t time = 0;
    bool ended = false;
    while (at < end && problem.empty()) {
      if (ended) problem = "event after end of track";
      // Deltas are summed into absolute times, so the expected tracks can be written without
      // working out gaps.
      time += varlen();
      // A status byte is expected in front of every event, so a file that left out repeated status
      // bytes would not be read correctly.
      const uint8_t status = b[at++];
      if (status == 0xFF) {
        const uint8_t type = b[at++];
        const uint32_t length = varlen();
        std::string text(b.begin() + at, b.begin() + at + length);
        at += length;
        if (type == 0x2F) {
          ended = true;
        } else {
          track.push_back({time, status, type, 0, text});
        }
      } else if ((status & 0xF0) == 0xC0) {
        // A program change has one data byte; the channel events in the branch below are taken to
        // have two.
        track.push_back({time, status, b[at], 0, ""});
        at += 1;
      } else {
        track.push_back({time, status, b[at], b[at + 1], ""});
        at += 2;
      }
    }
    if (problem.empty() && at != end) problem = "track " + std::to_string(t) + " length does not match";
    if (problem.empty() && !ended) problem = "track " + std::to_string(t) + " has no end";
    tracks.push_back(track);
  }
  if (problem.empty() && at != b.size()) problem = "bytes after the last track";
  return tracks;
}

std::vector<Track> tracksOf(const Score& score, const MidiFileRequest& request) {
  std::string problem;
  std::vector<Track> tracks = readTracks(writeBytes(score, request), problem);
  // A broken file is reported, and the tracks read so far are still returned for the caller to
  // compare.
  EXPECT_EQ(problem, "");
  return tracks;
}

Event on(uint32_t t, int ch, int pitch, int velocity = 100) {
  return {t, uint8_t(kOn | ch), uint8_t(pitch), uint8_t(velocity), ""};
}
Event off(uint32_t t, int ch, int pitch) { return {t, uint8_t(kOff | ch), uint8_t(pitch), 0, ""}; }
Event program(uint32_t t, int ch, int p) { return {t, uint8_t(kProgram | ch), uint8_t(p), 0, ""}; }
// The tempo is three bytes, highest first: 500000 is 0x07A120 and gives 07 A1 20. The brace list
// builds a string of exactly three characters, so zero bytes are kept, as in tempo(0).
Event tempo(uint32_t value) {
  return {0, 0xFF, 0x51, 0, std::string{char(value >> 16), char(value >> 8), char(value)}};
}

// ---- bytes of whole files ------------------------------------------------------------------

TEST(MidiSave, OneNoteFileBytesAreTheSameWithAndWithoutSplitTracks) {
  // The conductor's length 0x0B is 7 bytes for the tempo and 4 for the end of track. The note
  // track's 0x0F is 3 for the program change, 4 for each of the note events and 4 for the end.
  // With the header and two chunk heads the file has 14 + 19 + 23 = 56 bytes. 0x60 stands for 96
  // ticks, in the header and as the note's length.
  const Bytes expected = {
      0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x60,  // header
      0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0B, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
      0x00, 0xFF, 0x2F, 0x00,  // conductor
      0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0F, 0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64,
      0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  // The two modes agree here because the first program met is given channel 0, which is also the
  // channel of list 0.
  for (bool split : {false, true}) {
    Score score;
    score.add(0, 0, kProgram, 0).note(0, 0, 60);
    int result = -1;
    EXPECT_EQ(writeBytes(score, plainRequest(split), &result), expected) << "split " << split;
    EXPECT_EQ(result, 0) << "split " << split;
  }
}

TEST(MidiSave, NoNotesGiveOnlyTheConductorTrack) {
  struct Case {
    const char* name;
    bool split;
    bool parameters;
    Track conductor;
  };
  const std::string text = "Tovra v0.7CL: MYLSYS01.L : recursions=5, angle=22.50, Map file: tovra.ini ";
  const Case cases[] = {
      {"per channel, no text", false, false, {tempo(500000)}},
      {"split, no text", true, false, {tempo(500000)}},
      {"per channel, text", false, true, {{0, 0xFF, 0x01, 0, text}, tempo(500000)}},
      {"split, text", true, true, {{0, 0xFF, 0x01, 0, text}, tempo(500000)}},
  };
  for (const Case& c : cases) {
    Score score;
    Bytes bytes = writeBytes(score, plainRequest(c.split, c.parameters));
    // Fatal, since byte 11 is read next.
    ASSERT_GE(bytes.size(), 14u) << c.name;
    EXPECT_EQ(bytes[11], 1) << c.name;  // one track
    std::string problem;
    std::vector<Track> tracks = readTracks(bytes, problem);
    EXPECT_EQ(problem, "") << c.name;
    // When the text is wanted, it stands before the tempo, both at time 0.
    EXPECT_EQ(tracks, std::vector<Track>{c.conductor}) << c.name;
  }
}

TEST(MidiSave, TempoValueIsClampedTo24Bits) {
  struct Case {
    const char* name;
    int32_t microseconds;
    uint32_t written;
  };
  // Microseconds per quarter note are 60000000 divided by the tempo, so 120 gives 500000 and 3
  // gives 20000000. Three bytes hold at most 0xFFFFFF, or 16777215, and larger values are written
  // as that. Zero is passed through.
  const Case cases[] = {
      {"tempo 120", 500000, 500000},
      {"tempo 4", 15000000, 15000000},
      {"largest value", 0xFFFFFF, 0xFFFFFF},
      {"one above", 0x1000000, 0xFFFFFF},
      {"tempo 3", 20000000, 0xFFFFFF},
      {"tempo 1", 60000000, 0xFFFFFF},
      {"tempo above 60000000", 0, 0},
  };
  for (const Case& c : cases) {
    Score score;
    MidiFileRequest request = plainRequest();
    request.tempoMicroseconds = c.microseconds;
    EXPECT_EQ(tracksOf(score, request), std::vector<Track>{{tempo(c.written)}}) << c.name;
  }
}

// ---- the text event ------------------------------------------------------------------------

TEST(MidiSave, ParameterText) {
  struct Case {
    const char* name;
    const char* rules;
    const char* map;
    const char* depth;
    float angle;
    bool mutated;
    const char* text;
  };
  // Folders are cut off at the last slash or backslash, so a name ending in a slash leaves nothing
  // but the blanks around it. The depth is a text and keeps its zeros, as in "007". The mark for
  // mutated rules follows a blank that stays when the mark is absent.
  const Case cases[] = {
      {"mutated", "MYLSYS01.L", "tovra.ini", "5", 22.5f, true,
       "Tovra v0.7CL: MYLSYS01.L (mutated): recursions=5, angle=22.50, Map file: tovra.ini "},
      {"not mutated leaves a blank before the colon", "MYLSYS01.L", "tovra.ini", "5", 22.5f, false,
       "Tovra v0.7CL: MYLSYS01.L : recursions=5, angle=22.50, Map file: tovra.ini "},
      {"base names after slash and backslash", "rules/sub/a.l", "C:\\maps\\m.ini", "12", 90.0f, false,
       "Tovra v0.7CL: a.l : recursions=12, angle=90.00, Map file: m.ini "},
      {"depth text as given, angle rounded to two places", "x.l", "m.ini", "007", 25.714285f, false,
       "Tovra v0.7CL: x.l : recursions=007, angle=25.71, Map file: m.ini "},
      {"negative and wide angle", "x.l", "m.ini", "1", -1234.5678f, true,
       "Tovra v0.7CL: x.l (mutated): recursions=1, angle=-1234.57, Map file: m.ini "},
      {"name ending in a slash", "dir/", "m.ini", "1", 1.0f, false,
       "Tovra v0.7CL:  : recursions=1, angle=1.00, Map file: m.ini "},
  };
  for (const Case& c : cases) {
    MidiFileRequest r;
    r.ruleFileName = c.rules;
    r.mapFileName = c.map;
    r.recursionDepthText = c.depth;
    r.basicAngle = c.angle;
    r.mutated = c.mutated;
    EXPECT_EQ(parameterText(r), c.text) << c.name;
  }
}

TEST(MidiSave, LongTextEventHasNoLengthLimit) {
  Score score;
  MidiFileRequest request = plainRequest(false, true);
  // A text of more than 127 bytes needs a length of two bytes or more; 300, for example, is
  // written 0x82 0x2C. That makes this also a check of the length field of the text event.
  request.ruleFileName = std::string(300, 'r') + ".l";
  std::vector<Track> tracks = tracksOf(score, request);
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].size(), 2u);
  EXPECT_EQ(tracks[0][0].text, parameterText(request));
  EXPECT_GT(tracks[0][0].text.size(), 300u);
  EXPECT_EQ(tracks[0][1], tempo(500000));
}

// ---- one track per channel -----------------------------------------------------------------

TEST(MidiSave, TracksPerChannel) {
  struct Case {
    const char* name;
    std::function<void(Score&)> build;
    std::vector<Track> tracks;  // after the conductor
  };
  // An event that is not written must hand its delta to the next one. In the second case the
  // note-off is at 96 and the dropped program change at 200, so the note-on at 200 has to carry
  // the full 104 ticks; without that it would land at 96. The controller event at 300 works alike:
  // the next note-on, at 400, carries 204 + 100 = 304.
  const Case cases[] = {
      {"lists 2 and 5 on their own channels, in list order",
       [](Score& s) { s.note(5, 10, 70).add(2, 0, kProgram, 4).note(2, 0, 60); },
       {{program(0, 2, 4), on(0, 2, 60), off(96, 2, 60)}, {on(10, 5, 70), off(106, 5, 70)}}},
      {"a repeated program change is dropped and its delta passed on",
       [](Score& s) {
         s.add(0, 0, kProgram, 3).note(0, 0, 60).add(0, 200, kProgram, 3).note(0, 200, 62);
         s.add(0, 400, kProgram, 9).note(0, 400, 64);
       },
       {{program(0, 0, 3), on(0, 0, 60), off(96, 0, 60), on(200, 0, 62), off(296, 0, 62), program(400, 0, 9),
         on(400, 0, 64), off(496, 0, 64)}}},
      {"a repeated program change at the end of the list is not written",
       [](Score& s) { s.add(1, 0, kProgram, 3).note(1, 0, 60).add(1, 500, kProgram, 3); },
       {{program(0, 1, 3), on(0, 1, 60), off(96, 1, 60)}}},
      {"back to an earlier program is written again",
       [](Score& s) {
         s.add(0, 0, kProgram, 3).note(0, 0, 60).add(0, 96, kProgram, 4).note(0, 96, 61);
         s.add(0, 192, kProgram, 3).note(0, 192, 62);
       },
       {{program(0, 0, 3), on(0, 0, 60), off(96, 0, 60), program(96, 0, 4), on(96, 0, 61), off(192, 0, 61),
         program(192, 0, 3), on(192, 0, 62), off(288, 0, 62)}}},
      {"notes before any program change; percussion list stays on channel 9",
       [](Score& s) { s.note(9, 48, 36, 24, 127).note(0, 0, 60); },
       {{on(0, 0, 60), off(96, 0, 60)}, {on(48, 9, 36, 127), off(72, 9, 36)}}},
      {"events of other types pass their delta on",
       [](Score& s) { s.note(3, 0, 60).add(3, 300, 0xB0, 7, 1).note(3, 400, 61); },
       {{on(0, 3, 60), off(96, 3, 60), on(400, 3, 61), off(496, 3, 61)}}},
      {"a long gap takes a four-byte delta",
       [](Score& s) { s.note(0, (1u << 28) - 1 - 96, 60); },
       {{on((1u << 28) - 1 - 96, 0, 60), off((1u << 28) - 1, 0, 60)}}},
  };
  for (const Case& c : cases) {
    Score score;
    c.build(score);
    // The conductor comes first in the file, so the cases list just what follows it.
    std::vector<Track> expected = {{tempo(500000)}};
    expected.insert(expected.end(), c.tracks.begin(), c.tracks.end());
    EXPECT_EQ(tracksOf(score, plainRequest()), expected) << c.name;
  }
}

// ---- split tracks --------------------------------------------------------------------------

TEST(MidiSave, ChannelHandOutSkipsThePercussionChannelAndTheOddOnesAboveIt) {
  // Thirteen programs met in list order, then event order; list 9 hands out nothing.
  Score score;
  // Program 50 occurs on the percussion list and nowhere else, so it must take no channel from the
  // hand-out.
  score.add(9, 0, kProgram, 50).note(9, 0, 36);
  const int programs[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  for (int i = 0; i < 13; ++i) {
    // Six programs go to list 1 and seven to list 4, so the hand-out has to carry on from one list
    // to the next.
    const int list = i < 6 ? 1 : 4;
    score.add(list, 100 * i, kProgram, uint8_t(programs[i])).note(list, 100 * i, 60);
  }
  InstrumentTracks tables;
  EXPECT_EQ(countInstrumentTracks(score.lists, tables), 14);
  // Channels are given in the order programs are met. After 8 come 10, 12 and 14, with 9, 11, 13
  // and 15 left out. That makes twelve channels, so the thirteenth program starts again at 0 and
  // shares it with program 10.
  const int expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 0};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(tables.instrumentChannel[programs[i]], expected[i]) << "program " << programs[i];
  }
  // 255 marks a program without a channel of its own, either because it was met on list 9 alone or
  // because it was not met at all.
  EXPECT_EQ(tables.instrumentChannel[50], 255);
  EXPECT_EQ(tables.instrumentChannel[0], 255);
  EXPECT_TRUE(tables.instrumentUsed[9][50]);
  EXPECT_FALSE(tables.instrumentUsed[9][0]);

  std::vector<Track> tracks = tracksOf(score, plainRequest(true));
  // Fourteen instrument tracks and the conductor; fatal, because the tracks are indexed below.
  ASSERT_EQ(tracks.size(), 15u);
  // Row-major order: list 1's six programs, list 4's seven, then list 9.
  for (int i = 0; i < 13; ++i) {
    const int ch = expected[i];
    // The program change stands at time 0 even where the list has it at 100 * i, so the instrument
    // is set from the start of its track. The notes keep their own times.
    EXPECT_EQ(tracks[1 + i], (Track{program(0, ch, programs[i]), on(100 * i, ch, 60), off(100 * i + 96, ch, 60)}))
        << "program " << programs[i];
  }
  EXPECT_EQ(tracks[14], (Track{program(0, 9, 50), on(0, 9, 36), off(96, 9, 36)}));
}

TEST(MidiSave, TracksPerInstrument) {
  struct Case {
    const char* name;
    std::function<void(Score&)> build;
    std::vector<Track> tracks;  // after the conductor
  };
  // Two orders meet in these cases. Tracks are sorted by list and then by program number, while
  // channels go to programs in the order they are met. A list's track for one program holds the
  // notes played under that program, plus those before the list's first program change.
  const Case cases[] = {
      {"programs 3 and 7 in one list: program 3 first, each with only its notes",
       [](Score& s) {
         s.add(2, 0, kProgram, 7).note(2, 0, 60).add(2, 96, kProgram, 3).note(2, 96, 62);
         s.add(2, 192, kProgram, 7).note(2, 192, 64);
       },
       // Program 7 was met first, so it has channel 0 and program 3 channel 1.
       {{program(0, 1, 3), on(96, 1, 62), off(192, 1, 62)},
        {program(0, 0, 7), on(0, 0, 60), off(96, 0, 60), on(192, 0, 64), off(288, 0, 64)}}},
      {"a note-off follows its note-on into the track after the program changed",
       [](Score& s) {
         // Note 60 starts under program 5 and ends at 200, after the change to program 6 at 50.
         // Its note-off must land in the track of program 5, or the note would hang there.
         s.add(0, 0, kProgram, 5).add(0, 0, kOn, 60, 90).add(0, 50, kProgram, 6).add(0, 50, kOn, 72, 80);
         s.add(0, 200, kOff, 60).add(0, 250, kOff, 72);
       },
       {{program(0, 0, 5), on(0, 0, 60, 90), off(200, 0, 60)},
        {program(0, 1, 6), on(50, 1, 72, 80), off(250, 1, 72)}}},
      {"notes before the first program change go to program 0 and to every other program's track",
       [](Score& s) {
         // Note 50 sounds before any program is chosen. It gets a track of program 0, which is met
         // first and takes channel 0, and is copied into the tracks of 8 and 9 as well.
         s.note(3, 0, 50).add(3, 96, kProgram, 8).note(3, 96, 52).add(3, 192, kProgram, 9).note(3, 192, 54);
       },
       {{program(0, 0, 0), on(0, 0, 50), off(96, 0, 50)},
        {program(0, 1, 8), on(0, 1, 50), off(96, 1, 50), on(96, 1, 52), off(192, 1, 52)},
        {program(0, 2, 9), on(0, 2, 50), off(96, 2, 50), on(192, 2, 54), off(288, 2, 54)}}},
      {"the same program in two lists: two tracks on one channel",
       [](Score& s) {
         s.add(1, 0, kProgram, 40).note(1, 0, 60);
         // A channel belongs to a program, not to a list: 40 already has channel 0 from list 1 and
         // keeps it here, and 41 is given 1. In this list 41 is met first, yet the track of 40
         // comes first because its number is lower.
         s.add(6, 10, kProgram, 41).note(6, 10, 61).add(6, 200, kProgram, 40).note(6, 200, 62);
       },
       {{program(0, 0, 40), on(0, 0, 60), off(96, 0, 60)},
        {program(0, 0, 40), on(200, 0, 62), off(296, 0, 62)},
        {program(0, 1, 41), on(10, 1, 61), off(106, 1, 61)}}},
      {"a program of the percussion list plays on channel 9 there and on its own channel elsewhere",
       [](Score& s) {
         // List 9 plays on channel 9 whatever its programs are. Program 12 there uses up no
         // channel, so list 11 can still get channel 0 for it.
         s.add(9, 0, kProgram, 12).note(9, 0, 38);
         s.add(11, 0, kProgram, 12).note(11, 0, 67);
       },
       {{program(0, 9, 12), on(0, 9, 38), off(96, 9, 38)}, {program(0, 0, 12), on(0, 0, 67), off(96, 0, 67)}}},
      {"a repeated program change in the list writes nothing and keeps times",
       [](Score& s) { s.add(0, 0, kProgram, 2).note(0, 0, 60).add(0, 300, kProgram, 2).note(0, 300, 61); },
       {{program(0, 0, 2), on(0, 0, 60), off(96, 0, 60), on(300, 0, 61), off(396, 0, 61)}}},
      {"a note-off without a copied note-on is left out",
       [](Score& s) { s.add(0, 0, kProgram, 2).add(0, 0, kOff, 70).note(0, 10, 60); },
       {{program(0, 0, 2), on(10, 0, 60), off(106, 0, 60)}}},
  };
  for (const Case& c : cases) {
    Score score;
    c.build(score);
    std::vector<Track> expected = {{tempo(500000)}};
    expected.insert(expected.end(), c.tracks.begin(), c.tracks.end());
    EXPECT_EQ(tracksOf(score, plainRequest(true)), expected) << c.name;
  }
}

// The summary of a run comes from the writer's tally instead of reading the file back: the tally
// must be what a reader of the bytes finds, for tracks per channel and per instrument, times that
// wrap past 2^32 ticks and note-ons of velocity 0.
TEST(MidiSave, TheWritersTallyIsWhatAReaderOfTheBytesFinds) {
  struct Case {
    const char* name;
    std::function<void(Score&)> build;
    int32_t tempo;
  };
  const Case cases[] = {
      {"nothing", [](Score&) {}, 500000},
      {"programs on two lists", [](Score& s) {
         s.add(2, 0, kProgram, 7).note(2, 0, 60).add(2, 96, kProgram, 100).note(2, 96, 62);
         s.add(9, 5, kProgram, 12).note(9, 5, 38, 1000);
       }, 650000},
      {"a note-on of velocity 0 is no note", [](Score& s) { s.note(4, 0, 60, 96, 0).note(4, 10, 61); }, 1},
      {"times that wrap", [](Score& s) {
         // Each step is 2^27 - 32 ticks, so every delta fits the format, while forty of them add
         // up to 5368707840, past 2^32. The event times wrap on the way; the tally has to follow
         // the deltas as written.
         for (uint32_t t = 0, i = 0; i < 40; ++i, t += 134217696u) s.note(0, t, 60, 134217696u);
       }, 0xFFFFFF},
      {"notes before the first program change", [](Score& s) {
         s.note(3, 0, 50).add(3, 96, kProgram, 8).note(3, 96, 52).add(3, 192, kProgram, 9).note(3, 192, 54);
       }, 500000},
  };
  for (const Case& c : cases) {
    for (bool split : {false, true}) {
      Score score;
      c.build(score);
      // The parameter text is switched on so that the byte count covers a text event too.
      MidiFileRequest request = plainRequest(split, true);
      request.tempoMicroseconds = c.tempo;
      std::string bytes;
      MidiWriter writer;
      ASSERT_EQ(writeMidiTracks(writer, score.lists, request, midiSinkTo(bytes)), MidiWriteResult::kDone) << c.name;
      MidiFacts facts;
      std::string reason;
      // scanMidiFile works from the bytes alone, which makes its facts an independent measure for
      // the tally.
      ASSERT_TRUE(scanMidiFile(bytes, facts, reason)) << c.name << ": " << reason;
      const MidiTally& tally = writer.tally;
      EXPECT_TRUE(tally.exact) << c.name;
      EXPECT_EQ(tally.bytes, bytes.size()) << c.name;
      EXPECT_EQ(tally.lastTick, facts.lastTick) << c.name << (split ? " split" : "");
      // Compared for exact equality, so the tally and the scan must arrive at the same
      // floating-point value, not merely a close one.
      EXPECT_EQ(tallySeconds(tally), facts.seconds) << c.name;
      EXPECT_EQ(tally.notes, facts.notes) << c.name << (split ? " split" : "");
      EXPECT_EQ(static_cast<int32_t>(tally.tempo), facts.tempoMicroseconds) << c.name;
      // The channels of the tally are a bit mask with bit 0 for channel 0, while the scan holds a
      // flag for each channel.
      for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(((tally.channels >> ch) & 1) != 0, facts.channels[ch]) << c.name;
      for (int p = 0; p < 128; ++p) {
        // The 128 programs are spread over 64-bit words: program 100 is bit 36 of word 1, since
        // 100 >> 6 is 1 and 100 & 63 is 36.
        EXPECT_EQ(((tally.programs[p >> 6] >> (p & 63)) & 1) != 0, facts.programs[p]) << c.name << " program " << p;
      }
    }
  }
}

TEST(MidiSave, SplitCountSkipsUsedListsThatAreEmpty) {
  Score score;
  score.lists.channelUsed[4] = true;  // flagged, but holds nothing
  score.add(7, 0, kProgram, 1).note(7, 0, 60);
  InstrumentTracks tables;
  EXPECT_EQ(countInstrumentTracks(score.lists, tables), 1);
  // Without split tracks the flagged list still gets its (empty) track.
  std::vector<Track> perChannel = tracksOf(score, plainRequest(false));
  // The conductor, the empty track of list 4 and the track of list 7. readTracks demands an
  // end-of-track event, so even the empty track has to carry one.
  ASSERT_EQ(perChannel.size(), 3u);
  EXPECT_TRUE(perChannel[1].empty());
  EXPECT_EQ(tracksOf(score, plainRequest(true)).size(), 2u);
}

// ---- the writer's failures -----------------------------------------------------------------

TEST(MidiSave, AByteRefusedStopsTheSaveWithItsReason) {
  // The whole file is 56 bytes, each track handed over once, whole.
  for (long limit : {0L, 20L, 40L, 55L, 56L}) {
    Score score;
    score.add(0, 0, kProgram, 0).note(0, 0, 60);
    tovra::testing::TestStream stream;
    stream.failAfter = limit;
    MidiWriter writer;
    const MidiWriteResult result = writeMidiTracks(writer, score.lists, plainRequest(), midiSinkTo(stream.file));
    // Pushes out what stdio may still hold before the stream's counts are checked.
    std::fflush(stream.file);
    const bool fits = limit >= 56;
    EXPECT_EQ(result == MidiWriteResult::kDone, fits) << "limit " << limit;
    EXPECT_EQ(writer.failed, !fits) << "limit " << limit;
    // The message is an empty string when nothing failed, so it can be read without looking at the
    // result first.
    EXPECT_EQ(std::string(midiWriteMessage(writer.failure)), fits ? "" : "error writing") << "limit " << limit;
    EXPECT_EQ(stream.accepted, std::min(limit, 56L)) << "limit " << limit << ": nothing is tried after the refusal";
    if (fits) {
      EXPECT_EQ(stream.bytes.size(), 56u);
    }
  }
}

// ---- the save through the file layer ---------------------------------------------------------

using tovra::testing::Capture;

using tovra::testing::Folder;
using tovra::testing::SaveResult;
using tovra::testing::saveMidiFile;

std::string readFile(const fs::path& path) { return tovra::testing::readFile(path.string()); }

// The stream is a temporary that is destroyed at the end of the statement, so the file is closed
// when this returns.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct SaveRun {
  SaveResult result;
  std::string screen;
  std::string log;
};

// Runs one save with fresh captures, so the texts returned belong to that save alone.
SaveRun save(const Score& score, MidiFileRequest request) {
  Capture screen, log;
  Console console;
  console.screen = screen.stream;
  console.log = log.stream;
  const SaveResult result = saveMidiFile(console, score.lists, request);
  return {result, screen.text(), log.text()};
}

TEST(MidiSave, SavedFileReplacesTheEarlierOneAndKeepsItsPermissions) {
  Folder folder;
  const fs::path target = folder.path / "song.mid";
  writeFile(target, "earlier");
  // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement with
  // fresh permissions would be noticed.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  Score score;
  score.add(0, 0, kProgram, 0).note(0, 0, 60);
  MidiFileRequest request = plainRequest();
  request.fileName = target.string();
  SaveRun run = save(score, request);
  EXPECT_EQ(run.result, SaveResult::kDone);
  const std::string message = "\nSaving midi interpretation to " + target.string() + "\n";
  EXPECT_EQ(run.screen, message);
  EXPECT_EQ(run.log, message);
  // The same score written straight through the writer gives the expected content: the file layer
  // must add and drop nothing.
  const Bytes bytes = writeBytes(score, request);
  EXPECT_EQ(readFile(target), std::string(bytes.begin(), bytes.end()));
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask removes the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Any temporary file left by the save would appear in this list.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"song.mid"});
}

TEST(MidiSave, NewFileTakesTheUmask) {
  Folder folder;
  const fs::path target = folder.path / "new.mid";
  // A new file starts from 0666, and taking away 027 leaves 0640. The umask applies to the whole
  // process, so it is put back right after the save.
  mode_t old = umask(027);
  Score score;
  MidiFileRequest request = plainRequest();
  request.fileName = target.string();
  SaveRun run = save(score, request);
  umask(old);
  EXPECT_EQ(run.result, SaveResult::kDone);
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(MidiSave, SymbolicLinkIsWrittenThrough) {
  Folder folder;
  fs::create_directory(folder.path / "real");
  const fs::path real = folder.path / "real" / "song.mid";
  writeFile(real, "earlier");
  fs::create_symlink(real, folder.path / "link.mid");
  Score score;
  MidiFileRequest request = plainRequest();
  request.fileName = (folder.path / "link.mid").string();
  EXPECT_EQ(save(score, request).result, SaveResult::kDone);
  // Renaming a finished file onto the link's own path would replace the link. The link must
  // survive and the file it points to must get the new content.
  EXPECT_TRUE(fs::is_symlink(folder.path / "link.mid"));
  EXPECT_EQ(readFile(real).substr(0, 4), "MThd");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"link.mid", "real"}));
}

TEST(MidiSave, TargetThatCannotBeWrittenIsNotOpened) {
  Folder folder;
  fs::create_directory(folder.path / "taken.mid");
  struct Case {
    const char* name;
    std::string fileName;
  };
  // Opening fails by itself for some of these. /dev/null is different: it accepts writes, and the
  // save is still expected to turn it down.
  const Case cases[] = {
      {"a directory of that name", (folder.path / "taken.mid").string()},
      {"a missing folder", (folder.path / "missing" / "x.mid").string()},
      {"a name too long for the file system", (folder.path / (std::string(300, 'n') + ".mid")).string()},
      {"a path longer than any path", (folder.path / std::string(5000, 'p')).string()},
      {"a folder under /proc", "/proc/tovra-test.mid"},
      {"a device", "/dev/null"},
      {"an empty name", ""},
  };
  for (const Case& c : cases) {
    Score score;
    score.note(0, 0, 60);
    MidiFileRequest request = plainRequest();
    request.fileName = c.fileName;
    SaveRun run = save(score, request);
    EXPECT_EQ(run.result, SaveResult::kNotOpened) << c.name;
    // The "Saving midi interpretation" line is absent, so a refused target is reported before the
    // save announces itself.
    EXPECT_EQ(run.screen, "\nUnable to open file for writing.\n") << c.name;
    EXPECT_EQ(run.log, run.screen) << c.name;
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"taken.mid"});
  EXPECT_TRUE(fs::is_directory(folder.path / "taken.mid"));
}

TEST(MidiSave, WriteProtectedFileIsNotReplaced) {
  // Permission bits do not stop the superuser, so the test would prove nothing there.
  if (geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
  Folder folder;
  const fs::path target = folder.path / "kept.mid";
  writeFile(target, "earlier");
  // Replacing a file by renaming needs write permission on the folder only. The file's own write
  // protection therefore has to be respected by the save itself.
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  Score score;
  MidiFileRequest request = plainRequest();
  request.fileName = target.string();
  EXPECT_EQ(save(score, request).result, SaveResult::kNotOpened);
  EXPECT_EQ(readFile(target), "earlier");
}

TEST(MidiSave, WriterFailureLeavesTheEarlierFileAndNoTemporary) {
  Folder folder;
  const fs::path target = folder.path / "song.mid";
  writeFile(target, "earlier");
  Score score;
  // The first note ends at 96, so the gap is 2^28 ticks, one more than the 2^28 - 1 that four
  // bytes of seven bits can hold. The failure comes from the writer, after the target has been
  // accepted.
  score.note(0, 0, 60).note(0, 96 + (1u << 28), 62);  // a gap the format cannot carry
  MidiFileRequest request = plainRequest();
  request.fileName = target.string();
  SaveRun run = save(score, request);
  EXPECT_EQ(run.result, SaveResult::kWriterFailed);
  // Unlike a target that cannot be opened, this one has been announced already, so both the saving
  // line and the error with its reason appear.
  EXPECT_EQ(run.screen, "\nSaving midi interpretation to " + target.string() + "\n\nError writing MIDI file " +
                            target.string() + ": delta time too large for a MIDI file\n");
  EXPECT_EQ(run.log, run.screen);
  EXPECT_EQ(readFile(target), "earlier");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"song.mid"});
}

}  // namespace
