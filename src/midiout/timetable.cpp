// The program's half of MIDI output: the timetable of a MIDI file, the player that keeps to it,
// and the messages of the room.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "base/durations.h"
#include "midi/chunks.h"
#include "midi/format.h"
#include "midiout/midiout.h"

namespace tovra {
namespace {

// MIDI clock for a piece longer than this many clock messages (eleven hours at 120 beats a
// minute, 64 MB of timetable) is refused rather than held in memory.
constexpr size_t kMaxClockMessages = 4000000;

// One of the file's messages before its time is known: where it stands in the file.
struct Placed {
  double tick = 0;
  uint32_t track = 0;
  uint64_t index = 0;
  TimedMessage message;
};

// The file's channel messages in the order they stand, and its tempo map.
class FileReader {
 public:
  explicit FileReader(const std::string& bytes) : reader_(bytes) {}

  bool run(std::vector<Placed>& placed, std::string& reason) {
    if (!header(reason)) return false;
    for (;;) {
      const MidiChunkStep step = reader_.nextTrack(reason);
      if (step == MidiChunkStep::kBroken) return false;
      if (step == MidiChunkStep::kEnd) return true;
      if (!track(placed, reason)) return false;
    }
  }

  uint64_t lastTick() const { return reader_.lastTick(); }
  double division() const { return division_; }
  // Tick -> microseconds per quarter note from that tick on; the earlier track's wins a tie.
  const std::map<uint64_t, uint32_t>& tempos() const { return tempos_; }

 private:
  bool header(std::string& reason) {
    MidiFileHeader header;  // its format and track count aside: the chunks themselves are read
    if (!reader_.header(header, reason)) return false;
    if ((header.division & 0x8000) != 0) {
      reason = "a time division in SMPTE frames, which has no tempo to play by";
      return false;
    }
    if (header.division == 0) {
      reason = "a time division of zero";
      return false;
    }
    division_ = static_cast<double>(header.division);
    return true;
  }

  bool track(std::vector<Placed>& placed, std::string& reason) {
    uint64_t index = 0;
    MidiFileEvent event;
    while (reader_.moreEvents()) {
      if (!reader_.nextEvent(event, reason)) return false;
      if (event.kind == MidiFileEvent::Kind::kMetaEvent) {
        if (event.metaType == kMetaTempo && event.length == 3) {
          const uint32_t tempo = static_cast<uint32_t>(reader_.numberAt(event.data, 3));
          if (tempo > 0) tempos_.emplace(event.tick, tempo);  // a tie keeps the first
        }
        continue;
      }
      if (event.kind == MidiFileEvent::Kind::kSysExEvent) continue;  // system exclusive: not sent
      if (event.kind == MidiFileEvent::Kind::kSystemMessage) {
        reason = "a system message inside a track";
        return false;
      }
      Placed entry;
      entry.tick = static_cast<double>(event.tick);
      entry.track = reader_.trackNumber();
      entry.index = index++;
      entry.message.bytes[0] = static_cast<uint8_t>(event.status);
      for (size_t i = 0; i < event.length; ++i) {
        const int data = reader_.byteAt(event.data + i);
        if (data >= 0x80) {
          reason = "a status byte where a data byte belongs";
          return false;
        }
        entry.message.bytes[1 + i] = static_cast<uint8_t>(data);
      }
      entry.message.size = static_cast<uint8_t>(1 + event.length);
      placed.push_back(entry);
    }
    return true;
  }

  MidiChunkReader<const std::string> reader_;
  double division_ = kDivision;
  std::map<uint64_t, uint32_t> tempos_;
};

// Ticks -> seconds through the tempo map; ticks may be fractional (the clock's).
class TempoMap {
 public:
  TempoMap(const std::map<uint64_t, uint32_t>& tempos, double division) : division_(division) {
    double seconds = 0, from = 0, tempo = 500000;
    for (const auto& [tick, microseconds] : tempos) {
      seconds += (static_cast<double>(tick) - from) * tempo / (division_ * 1e6);
      from = static_cast<double>(tick);
      tempo = microseconds;
      steps_.push_back({from, seconds, tempo});
    }
    if (steps_.empty() || steps_.front().tick > 0) steps_.insert(steps_.begin(), {0, 0, 500000});
  }

  double seconds(double tick) const {
    auto after =
        std::upper_bound(steps_.begin(), steps_.end(), tick, [](double t, const Step& step) { return t < step.tick; });
    const Step& step = *(after - 1);
    return step.seconds + (tick - step.tick) * step.tempo / (division_ * 1e6);
  }

 private:
  struct Step {
    double tick, seconds, tempo;
  };
  std::vector<Step> steps_;
  double division_;
};

TimedMessage realtime(uint8_t byte) {
  TimedMessage message;
  message.bytes[0] = byte;
  message.size = 1;
  return message;
}

bool isNoteOn(const uint8_t* bytes) { return (bytes[0] & kTypeMask) == kNoteOn && bytes[2] > 0; }
bool isNoteOff(const uint8_t* bytes) {
  return (bytes[0] & kTypeMask) == kNoteOff || ((bytes[0] & kTypeMask) == kNoteOn && bytes[2] == 0);
}

}  // namespace

std::string midiOutMessage(MidiOutResult result, const std::string& detail) {
  const size_t index = static_cast<size_t>(result);
  std::string text = index < kMidiOutMessages.size() ? kMidiOutMessages[index].text : "unknown result";
  const size_t at = text.find("{}");
  if (at == std::string::npos) return text;
  if (!detail.empty()) return text.replace(at, 2, detail);
  // Without a detail the parenthesis (or quotes) around the place go too.
  const size_t open = at > 0 && (text[at - 1] == '(' || text[at - 1] == '\'') ? at - 1 : at;
  const size_t close = at + 2 < text.size() && (text[at + 2] == ')' || text[at + 2] == '\'') ? at + 3 : at + 2;
  const size_t space = open > 0 && text[open - 1] == ' ' ? open - 1 : open;
  return text.erase(space, close - space);
}

MidiOutResult readTimetable(const std::string& bytes, bool clock, MidiTimetable& table, std::string& detail) {
  table = MidiTimetable{};
  std::vector<Placed> placed;
  FileReader reader(bytes);
  if (!reader.run(placed, detail)) return MidiOutResult::kMidiUnreadable;
  const double last = static_cast<double>(reader.lastTick());
  const double clocks = clock ? std::floor(last * kClocksPerQuarter / reader.division()) + 1 : 0;
  if (clocks > static_cast<double>(kMaxClockMessages)) {
    detail = "the piece is too long to send MIDI clock with";
    return MidiOutResult::kMidiUnreadable;
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.track != b.track) return a.track < b.track;
    return a.index < b.index;
  });
  const TempoMap tempo(reader.tempos(), reader.division());
  table.messages.reserve(placed.size() + static_cast<size_t>(clocks) + 2);
  auto add = [&](TimedMessage message, double tick) {
    message.seconds = tempo.seconds(tick);
    if (!table.messages.empty()) message.seconds = std::max(message.seconds, table.messages.back().seconds);
    table.messages.push_back(message);
  };
  // The clock messages merged in as the file's messages go by: at the same tick, the clock first.
  uint64_t k = 0;
  auto clocksUpTo = [&](double tick) {
    for (; static_cast<double>(k) < clocks; ++k) {
      const double at = static_cast<double>(k) * reader.division() / kClocksPerQuarter;
      if (at > tick) break;
      add(realtime(kMidiClock), at);
    }
  };
  if (clock) add(realtime(kMidiStart), 0);
  for (const Placed& entry : placed) {
    clocksUpTo(entry.tick);
    table.channels.set(entry.message.bytes[0] & kChannelMask);
    add(entry.message, entry.tick);
  }
  if (clock) {
    clocksUpTo(last);
    add(realtime(kMidiStop), last);
  }
  table.seconds = tempo.seconds(last);
  table.clock = clock;
  return MidiOutResult::kDone;
}

double MonotonicClock::now() { return monotonicSeconds(); }

void MonotonicClock::waitUntil(double seconds) {
  struct timespec until {};
  const double whole = std::floor(seconds);
  until.tv_sec = static_cast<time_t>(whole);
  until.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // A signal's interruption only returns early: the player looks at the clock again.
  ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

MidiOutResult playTimetable(const MidiTimetable& table, MidiMessageSink& sink, PlaybackClock& clock,
                            const MidiOutStop& stop, std::string& detail, double pollSeconds) {
  // How many times each note of each channel sounds now (a note may be struck again before its end).
  std::array<std::array<uint16_t, 128>, 16> sounding{};
  auto silence = [&](MidiOutResult result) {
    std::string ignored;
    for (int channel = 0; channel < 16; ++channel) {
      for (int pitch = 0; pitch < 128; ++pitch) {
        for (; sounding[channel][pitch] > 0; --sounding[channel][pitch]) {
          const uint8_t off[3] = {static_cast<uint8_t>(kNoteOff | channel), static_cast<uint8_t>(pitch), 0};
          sink.send(off, 3, ignored);
        }
      }
    }
    for (int channel = 0; channel < 16; ++channel) {
      if (!table.channels.test(static_cast<size_t>(channel))) continue;
      const uint8_t all[3] = {static_cast<uint8_t>(kControlChange | channel), kAllNotesOff, 0};
      sink.send(all, 3, ignored);
    }
    if (table.clock) {
      const uint8_t end = kMidiStop;
      sink.send(&end, 1, ignored);
    }
    return result;
  };
  auto stopped = [&] { return stop && stop(); };

  const double start = clock.now();
  for (const TimedMessage& message : table.messages) {
    const double due = start + message.seconds;
    if (stopped()) return silence(MidiOutResult::kStopped);
    for (double now = clock.now(); now < due; now = clock.now()) {
      clock.waitUntil(std::min(due, now + pollSeconds));
      if (stopped()) return silence(MidiOutResult::kStopped);
    }
    if (!sink.send(message.bytes, message.size, detail)) return silence(MidiOutResult::kSendFailed);
    const int channel = message.bytes[0] & kChannelMask;
    if (message.size == 3 && isNoteOn(message.bytes)) {
      uint16_t& count = sounding[channel][message.bytes[1]];
      if (count < UINT16_MAX) ++count;
    } else if (message.size == 3 && isNoteOff(message.bytes)) {
      uint16_t& count = sounding[channel][message.bytes[1]];
      if (count > 0) --count;
    }
  }
  return MidiOutResult::kDone;
}

}  // namespace tovra
