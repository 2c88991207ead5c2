// The reader of a MIDI file's chunks and events under the summary's scan and the MIDI output's
// timetable: each file walked to a compact dump of what the reader gives, or the words it stops with.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "midi/chunks.h"
#include "support.h"

namespace tovra {
namespace {

using namespace testing::midi;

std::string chunk(const std::string& type, const std::string& body) {
  return type + be(static_cast<uint32_t>(body.size()), 4) + body;
}

std::string header(uint32_t length = 6) { return "MThd" + be(length, 4) + be(1, 2) + be(2, 2) + be(96, 2); }

// "track 0 | t=0 90+2 | t=5 meta51+3 | ... | last 5": each event's tick, status (meta type, sysex
// or system), its data's length; "stops: REASON" where the reader does.
std::string walk(const std::string& midi) {
  MidiChunkReader<const std::string> reader(midi);
  MidiFileHeader head;
  std::string reason, out;
  if (!reader.header(head, reason)) return "stops: " + reason;
  out = "division " + std::to_string(head.division);
  for (;;) {
    const MidiChunkStep step = reader.nextTrack(reason);
    if (step == MidiChunkStep::kBroken) return out + " | stops: " + reason;
    if (step == MidiChunkStep::kEnd) break;
    out += " | track " + std::to_string(reader.trackNumber());
    MidiFileEvent event;
    while (reader.moreEvents()) {
      if (!reader.nextEvent(event, reason)) return out + " | stops: " + reason;
      char text[64];
      switch (event.kind) {
        case MidiFileEvent::Kind::kChannelMessage: std::snprintf(text, sizeof text, "%X", event.status); break;
        case MidiFileEvent::Kind::kMetaEvent: std::snprintf(text, sizeof text, "meta%X", event.metaType); break;
        case MidiFileEvent::Kind::kSysExEvent: std::snprintf(text, sizeof text, "sysex%X", event.status); break;
        case MidiFileEvent::Kind::kSystemMessage: std::snprintf(text, sizeof text, "system%X", event.status); break;
      }
      out += " | t=" + std::to_string(event.tick) + " " + text + "+" + std::to_string(event.length);
      if (event.kind == MidiFileEvent::Kind::kSystemMessage) return out;
    }
  }
  return out + " | last " + std::to_string(reader.lastTick());
}

TEST(MidiChunkReader, WalksTracksPastOtherChunksWithRunningStatus) {
  const std::string first = track({{0, bytes({0x90, 60, 100})}, {48, bytes({62, 90})}, {48, bytes({0xC1, 5})}});
  const std::string second = chunk("MTrk", bytes({0, 0xF0, 2, 1, 0xF7, 10, 0xFF, 0x51, 3, 7, 0xA1, 0x20, 0, 0xFF, 0x2F,
                                                  0, 0, 0x90, 1, 2}));  // bytes after the end of track are not read
  EXPECT_EQ(walk(header(8) + "xy" + chunk("XFIH", "skipped") + first + second),
            "division 96 | track 0 | t=0 90+2 | t=48 90+2 | t=96 C1+1 | t=96 meta2F+0 | track 1 | t=0 sysexF0+2 | "
            "t=10 meta51+3 | t=10 meta2F+0 | last 96");
  // A track may end without its end-of-track event; a system message's length is unknown.
  EXPECT_EQ(walk(file({chunk("MTrk", bytes({0, 0xD2, 7, 5, 0xF2, 1, 2}))})),
            "division 96 | track 0 | t=0 D2+1 | t=5 systemF2+0");
  EXPECT_EQ(walk(file({chunk("MTrk", bytes({0x81, 0x00, 0xB0, 7, 100}))})), "division 96 | track 0 | t=128 B0+2 | last 128");
}

TEST(MidiChunkReader, SaysWhereAFileIsBroken) {
  // What is wrong, the file, and the dump of the walk.
  const std::array<std::string, 3> cases[] = {
      {"empty", "", "stops: not a MIDI file"},
      {"another chunk first", chunk("MTrk", std::string(6, '\0')), "stops: not a MIDI file"},
      {"a header too short", header(5) + track({}), "stops: not a MIDI file"},
      {"a header past the end", header(40) + track({}), "stops: not a MIDI file"},
      {"a chunk past the end", header() + "MTrk" + be(9, 4) + "abc", "division 96 | stops: a chunk runs past the end of the file"},
      {"no track", header() + chunk("XFIH", "abc"), "division 96 | stops: no track"},
      {"a delta of five bytes", file({chunk("MTrk", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 1, 1}))}),
       "division 96 | track 0 | stops: a track ends in the middle of an event"},
      {"a delta at the end", file({chunk("MTrk", bytes({0x81}))}),
       "division 96 | track 0 | stops: a track ends in the middle of an event"},
      {"a message cut", file({chunk("MTrk", bytes({0, 0x90, 60}))}),
       "division 96 | track 0 | stops: a track ends in the middle of an event"},
      {"a meta event longer than its track", file({chunk("MTrk", bytes({0, 0xFF, 0x01, 5, 'a'}))}),
       "division 96 | track 0 | stops: a track ends in the middle of an event"},
      {"a data byte first", file({chunk("MTrk", bytes({0, 60, 100}))}),
       "division 96 | track 0 | stops: a data byte without a status"},
      {"system exclusive sets no status", file({chunk("MTrk", bytes({0, 0xF0, 0, 0, 60, 100}))}),
       "division 96 | track 0 | t=0 sysexF0+0 | stops: a data byte without a status"},
  };
  for (const auto& [what, midi, want] : cases) EXPECT_EQ(walk(midi), want) << what;
}

}  // namespace
}  // namespace tovra
