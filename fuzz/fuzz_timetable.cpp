// Fuzz target: the timetable of a MIDI file for --midi-out, then the player on a clock that jumps
// to each deadline, stopped half-way through.
//
// Checks: a timetable's times never go back and start at 0 or later; every message is one to
// three bytes, the realtime ones only with clock (Start first, Stop last), data bytes of 7 bits;
// the channels noted are those of the channel messages; the player sends the timetable as it is
// up to the stop, and when it stops no note is left sounding.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "midiout/midiout.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class JumpingClock : public tovra::PlaybackClock {
 public:
  double now() override { return now_; }
  void waitUntil(double seconds) override {
    if (seconds > now_) now_ = seconds;
  }

 private:
  double now_ = 0;
};

class Counter : public tovra::MidiMessageSink {
 public:
  explicit Counter(const tovra::MidiTimetable& table) : table_(table) {}
  bool send(const uint8_t* bytes, size_t size, std::string&) override {
    check(size >= 1 && size <= 3);
    if (sent < stopAt) {
      const tovra::TimedMessage& want = table_.messages[sent];
      check(size == want.size);
      for (size_t i = 0; i < size; ++i) check(bytes[i] == want.bytes[i]);
    }
    ++sent;
    if (size == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0) ++sounding[bytes[0] & 0x0F][bytes[1]];
    if (size == 3 && ((bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0))) {
      int& count = sounding[bytes[0] & 0x0F][bytes[1]];
      if (count > 0) --count;
    }
    return true;
  }
  size_t sent = 0;
  size_t stopAt = 0;
  std::array<std::array<int, 128>, 16> sounding{};

 private:
  const tovra::MidiTimetable& table_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool clock = size > 0 && (data[size - 1] & 1) != 0;
  tovra::MidiTimetable table;
  std::string detail;
  const tovra::MidiOutResult read = tovra::readTimetable(bytes, clock, table, detail);
  if (read != tovra::MidiOutResult::kDone) {
    check(read == tovra::MidiOutResult::kMidiUnreadable && !detail.empty());
    return 0;
  }
  check(table.clock == clock);
  std::bitset<16> channels;
  double previous = 0;
  for (size_t i = 0; i < table.messages.size(); ++i) {
    const tovra::TimedMessage& m = table.messages[i];
    check(m.seconds >= previous);
    previous = m.seconds;
    check(m.size >= 1 && m.size <= 3 && m.bytes[0] >= 0x80);
    for (size_t b = 1; b < m.size; ++b) check(m.bytes[b] < 0x80);
    if (m.bytes[0] >= 0xF0) {
      check(clock && m.size == 1);
      if (m.bytes[0] == tovra::kMidiStart) check(i == 0);
      if (m.bytes[0] == tovra::kMidiStop) check(i + 1 == table.messages.size());
    } else {
      channels.set(m.bytes[0] & 0x0F);
    }
  }
  check(channels == table.channels);
  if (clock) check(!table.messages.empty() && table.messages.back().bytes[0] == tovra::kMidiStop);

  Counter counter(table);
  counter.stopAt = table.messages.size() / 2;
  JumpingClock time;
  const tovra::MidiOutStop stop = [&] { return counter.sent >= counter.stopAt; };
  // The clock jumps to each deadline, so a wait costs a call per poll: a piece of days or years
  // (deltas of 2^28 ticks at the slowest tempo) is polled at a thousandth of its length instead,
  // which still waits in many steps and keeps the time representable after each.
  const double span = table.messages.empty() ? 0 : table.messages.back().seconds;
  const double poll = std::max(tovra::kMidiOutPollSeconds, span / 1024);
  const tovra::MidiOutResult played = tovra::playTimetable(table, counter, time, stop, detail, poll);
  check(played == (table.messages.empty() ? tovra::MidiOutResult::kDone : tovra::MidiOutResult::kStopped));
  for (const auto& channel : counter.sounding) {
    for (int count : channel) check(count == 0);
  }
  return 0;
}
