// The MIDI output room without a MIDI system: the timetable read from a file's bytes (tempo map,
// merged tracks, running status, clock), and the player kept to a fake clock that can oversleep,
// sending into a recorder that can fail: every message at its time with no drift, and a stop
// that ends every sounding note.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "midiout/midiout.h"
#include "support.h"

namespace tovra {
namespace {

using namespace testing::midi;

std::string tempo(uint32_t microseconds) { return "\xFF\x51\x03" + be(microseconds, 3); }

std::vector<int> messageBytes(const TimedMessage& m) { return std::vector<int>(m.bytes, m.bytes + m.size); }

TEST(MidiTimetable, TimesFollowTheTempoMapAndTracksMergeInTime) {
  // Track 0: 120 bpm, then 240 bpm from tick 192. Track 1: channel 1 notes, with running status.
  // Track 2: channel 10 and a program change, at ticks the other track also uses.
  const std::string piece = file({
      track({{0, tempo(500000)}, {192, tempo(250000)}}),
      track({{0, bytes({0xC0, 5})}, {0, bytes({0x90, 60, 100})}, {96, bytes({60, 0})}, {192, bytes({0x80, 62, 0})}}),
      track({{96, bytes({0x99, 36, 90})}, {0, bytes({0xB9, 7, 100})}, {192, bytes({0x89, 36, 0})}}),
  });
  MidiTimetable table;
  std::string detail;
  ASSERT_EQ(readTimetable(piece, false, table, detail), MidiOutResult::kDone) << detail;
  struct Row {
    double seconds;
    std::vector<int> bytes;
  };
  const std::vector<Row> want = {
      {0.0, {0xC0, 5}},           {0.0, {0x90, 60, 100}}, {0.5, {0x90, 60, 0}},  // running status kept as note-on 0
      {0.5, {0x99, 36, 90}},      {0.5, {0xB9, 7, 100}},
      {1.0 + 96 * 0.25 / 96, {0x80, 62, 0}},  // tick 288: 1 s to tick 192, then a quarter at 240 bpm
      {1.25, {0x89, 36, 0}},
  };
  ASSERT_EQ(table.messages.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(table.messages[i].seconds, want[i].seconds, 1e-9) << i;
    EXPECT_EQ(messageBytes(table.messages[i]), want[i].bytes) << i;
  }
  EXPECT_NEAR(table.seconds, 1.25, 1e-9);
  EXPECT_TRUE(table.channels.test(0));
  EXPECT_TRUE(table.channels.test(9));
  EXPECT_EQ(table.channels.count(), 2u);
  EXPECT_FALSE(table.clock);
}

TEST(MidiTimetable, ClockTicksTwentyFourTimesAQuarterWithStartAndStop) {
  // Two quarters at 120 bpm, then two at 60 bpm: clocks every 1/48 s, then every 1/24 s.
  const std::string piece = file({track({{0, tempo(500000)}, {0, bytes({0x90, 60, 100})}, {192, tempo(1000000)},
                                         {192, bytes({0x80, 60, 0})}})});
  MidiTimetable table;
  std::string detail;
  ASSERT_EQ(readTimetable(piece, true, table, detail), MidiOutResult::kDone) << detail;
  EXPECT_TRUE(table.clock);
  ASSERT_FALSE(table.messages.empty());
  EXPECT_EQ(messageBytes(table.messages.front()), (std::vector<int>{kMidiStart}));
  EXPECT_EQ(messageBytes(table.messages.back()), (std::vector<int>{kMidiStop}));
  EXPECT_NEAR(table.messages.back().seconds, 3.0, 1e-9);
  // The note-off comes before Stop, the first clock after Start and before the note-on.
  EXPECT_EQ(messageBytes(table.messages[1]), (std::vector<int>{kMidiClock}));
  EXPECT_EQ(messageBytes(table.messages[2]), (std::vector<int>{0x90, 60, 100}));
  EXPECT_EQ(messageBytes(table.messages[table.messages.size() - 2]), (std::vector<int>{0x80, 60, 0}));
  std::vector<double> clocks;
  for (const TimedMessage& m : table.messages) {
    if (m.size == 1 && m.bytes[0] == kMidiClock) clocks.push_back(m.seconds);
  }
  ASSERT_EQ(clocks.size(), 4u * 24 + 1);  // from the first beat to the piece's end, both included
  for (size_t k = 1; k < clocks.size(); ++k) {
    EXPECT_NEAR(clocks[k] - clocks[k - 1], k <= 48 ? 0.5 / 24 : 1.0 / 24, 1e-9) << k;
  }
}

TEST(MidiTimetable, RefusesWhatIsNotAPlayableFile) {
  const std::string good = file({track({{0, bytes({0x90, 60, 100})}, {96, bytes({0x80, 60, 0})}})});
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a MIDI file"},
      {"text", "hello, this is not MIDI at all", "not a MIDI file"},
      {"cut in a track", good.substr(0, good.size() - 5), "a chunk runs past the end of the file"},
      {"SMPTE division", file({track({})}, 0xE728), "SMPTE"},
      {"no division", file({track({})}, 0), "a time division of zero"},
      {"data first", file({track({{0, bytes({60, 100})}})}), "a data byte without a status"},
      {"status as data", file({track({{0, bytes({0x90, 0x90, 100})}})}), "a status byte where a data byte belongs"},
      {"no track", "MThd" + be(6, 4) + be(0, 2) + be(0, 2) + be(96, 2), "no track"},
  };
  for (const auto& c : cases) {
    MidiTimetable table;
    std::string detail;
    EXPECT_EQ(readTimetable(c.bytes, true, table, detail), MidiOutResult::kMidiUnreadable) << c.what;
    EXPECT_NE(detail.find(c.reason), std::string::npos) << c.what << ": " << detail;
  }
}

// A clock that only moves when the player waits, and wakes `late` seconds after each deadline.
class FakeClock : public PlaybackClock {
 public:
  explicit FakeClock(double start, double late = 0) : now_(start), late_(late) {}
  double now() override { return now_; }
  void waitUntil(double seconds) override {
    if (seconds > now_) now_ = seconds + late_;
    ++waits;
  }
  int waits = 0;

 private:
  double now_;
  double late_;
};

struct Sent {
  double at;
  std::vector<int> bytes;
};

class Recorder : public MidiMessageSink {
 public:
  explicit Recorder(PlaybackClock& clock, int failAt = -1) : clock_(clock), failAt_(failAt) {}
  bool send(const uint8_t* data, size_t size, std::string& detail) override {
    if (static_cast<int>(sent.size()) == failAt_) {
      detail = "the port went away";
      failAt_ = -1;
      return false;
    }
    sent.push_back({clock_.now(), std::vector<int>(data, data + size)});
    return true;
  }
  std::vector<Sent> sent;

 private:
  PlaybackClock& clock_;
  int failAt_;
};

// Forty beats at 120 bpm, each an eighth of channel 1 and of channel 10 together.
std::string longPiece() {
  std::vector<std::pair<uint32_t, std::string>> events;
  for (int i = 0; i < 40; ++i) {
    events.push_back({i == 0 ? 0u : 48u, bytes({0x90, 60 + i % 12, 80})});
    events.push_back({0, bytes({0x99, 42, 70})});
    events.push_back({48, bytes({0x89, 42, 0})});
    events.push_back({0, bytes({0x80, 60 + i % 12, 0})});
  }
  return file({track(events)});
}

TEST(MidiPlayer, SendsEachMessageAtItsTimeWithoutDrift) {
  MidiTimetable table;
  std::string detail;
  ASSERT_EQ(readTimetable(longPiece(), true, table, detail), MidiOutResult::kDone) << detail;
  // Every wait wakes 3 ms late: each message is at most that late, however many came before.
  const double start = 1000.0, late = 0.003;
  FakeClock clock(start, late);
  Recorder recorder(clock);
  ASSERT_EQ(playTimetable(table, recorder, clock, {}, detail), MidiOutResult::kDone) << detail;
  ASSERT_EQ(recorder.sent.size(), table.messages.size());
  for (size_t i = 0; i < table.messages.size(); ++i) {
    EXPECT_EQ(recorder.sent[i].bytes, messageBytes(table.messages[i])) << i;
    const double lateness = recorder.sent[i].at - (start + table.messages[i].seconds);
    EXPECT_GE(lateness, 0.0) << i;
    EXPECT_LE(lateness, late + 1e-9) << i;
  }
  EXPECT_NEAR(recorder.sent.back().at - start, 19.75, late + 1e-9);
  // The player waits in short steps, so that a stop is noticed within one.
  EXPECT_GE(clock.waits, static_cast<int>(19.75 / (kMidiOutPollSeconds + late)));
}

TEST(MidiPlayer, AStopEndsEverySoundingNoteOnEveryUsedChannel) {
  MidiTimetable table;
  std::string detail;
  ASSERT_EQ(readTimetable(longPiece(), true, table, detail), MidiOutResult::kDone) << detail;
  for (const bool failing : {false, true}) {
    FakeClock clock(0);
    // Stopped at 5.1 s, or the port fails there: the notes of the eleventh beat are sounding.
    size_t before = 0;
    while (table.messages[before].seconds < 5.1) ++before;
    Recorder recorder(clock, failing ? static_cast<int>(before) : -1);
    const MidiOutStop stop = [&] { return !failing && clock.now() >= 5.1; };
    const MidiOutResult played = playTimetable(table, recorder, clock, stop, detail);
    EXPECT_EQ(played, failing ? MidiOutResult::kSendFailed : MidiOutResult::kStopped);
    if (failing) {
      EXPECT_EQ(detail, "the port went away");
    }
    ASSERT_GE(recorder.sent.size(), before);
    std::vector<std::vector<int>> ending;
    for (size_t i = before; i < recorder.sent.size(); ++i) ending.push_back(recorder.sent[i].bytes);
    const int pitch = 60 + 10 % 12;
    const std::vector<std::vector<int>> want = {
        {0x80, pitch, 0}, {0x89, 42, 0}, {0xB0, 123, 0}, {0xB9, 123, 0}, {kMidiStop}};
    EXPECT_EQ(ending, want) << (failing ? "failing port" : "stop");
    // Nothing sent after the stop's own messages, and the stop came within one poll.
    if (!failing) {
      EXPECT_LE(recorder.sent.back().at, 5.1 + kMidiOutPollSeconds);
    }
  }
}

TEST(MidiPlayer, AStruckAgainNoteGetsAnOffForEachStrike) {
  const std::string piece = file({track({{0, bytes({0x92, 64, 90})}, {10, bytes({0x92, 64, 91})}, {500, bytes({0x82, 64, 0})}})});
  MidiTimetable table;
  std::string detail;
  ASSERT_EQ(readTimetable(piece, false, table, detail), MidiOutResult::kDone) << detail;
  FakeClock clock(0);
  Recorder recorder(clock);
  const MidiOutStop stop = [&] { return clock.now() >= 1.0; };
  EXPECT_EQ(playTimetable(table, recorder, clock, stop, detail), MidiOutResult::kStopped);
  const std::vector<std::vector<int>> want = {{0x92, 64, 90}, {0x92, 64, 91}, {0x82, 64, 0}, {0x82, 64, 0}, {0xB2, 123, 0}};
  std::vector<std::vector<int>> got;
  for (const Sent& s : recorder.sent) got.push_back(s.bytes);
  EXPECT_EQ(got, want);
}

TEST(MidiOutMessages, FillInTheDetailOrDropItsPlace) {
  EXPECT_EQ(midiOutMessage(MidiOutResult::kNoSuchPort, "synth"),
            "no MIDI port's name contains 'synth' (tovra --midi-ports lists them)");
  EXPECT_EQ(midiOutMessage(MidiOutResult::kPortNotOpened), "cannot open the MIDI port");
  EXPECT_EQ(midiOutMessage(MidiOutResult::kMidiUnreadable, "a.mid: no track"), "cannot read the MIDI file (a.mid: no track)");
  EXPECT_NE(midiOutMessage(MidiOutResult::kNoMidiOutput).find("librtmidi-dev"), std::string::npos);
}

}  // namespace
}  // namespace tovra
