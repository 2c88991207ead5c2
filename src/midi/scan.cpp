// A reader of Standard MIDI Files for what a listener or a summary wants to know of one: its
// length in seconds through the tempo map, its notes, channels and programs.
#include "midi/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "midi/chunks.h"
#include "midi/format.h"

namespace tovra {
namespace {

// The bytes of a file seen through a window of 64 KB that moves with the reading, so a long file
// is scanned without being held in memory. Reads only go forward but for a few bytes.
class FileWindow {
 public:
  FileWindow(std::FILE* file, size_t size) : file_(file), size_(size) {}
  size_t size() const { return size_; }
  char operator[](size_t pos) {
    if (pos < start_ || pos >= start_ + filled_) refill(pos);
    return pos - start_ < filled_ ? buffer_[pos - start_] : '\0';
  }
  bool failed() const { return failed_; }

 private:
  void refill(size_t pos) {
    start_ = pos;
    filled_ = 0;
    if (std::fseek(file_, static_cast<long>(pos), SEEK_SET) != 0) {
      failed_ = true;
      return;
    }
    filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (filled_ == 0) failed_ = true;
  }

  std::FILE* file_;
  size_t size_;
  std::array<char, 65536> buffer_{};
  size_t start_ = 0, filled_ = 0;
  bool failed_ = false;
};

// Both a string and a file window answer size() and [].
template <typename Bytes>
class MidiScan {
 public:
  explicit MidiScan(Bytes& bytes) : reader_(bytes) {}

  bool run(MidiFacts& facts, std::string& reason) {
    if (!header(reason)) return false;
    for (;;) {
      const MidiChunkStep step = reader_.nextTrack(reason);
      if (step == MidiChunkStep::kBroken) return false;
      if (step == MidiChunkStep::kEnd) break;
      if (!track(reason)) return false;
    }
    facts.lastTick = reader_.lastTick();
    facts.seconds = timeOf(facts.lastTick);
    facts.notes = notes_;
    facts.channels = channels_;
    facts.programs = programs_;
    facts.tempoMicroseconds = tempos_.empty() ? 500000 : static_cast<int32_t>(tempos_.front().second);
    return true;
  }

 private:
  bool header(std::string& reason) {
    MidiFileHeader header;
    if (!reader_.header(header, reason)) return false;
    const uint64_t division = header.division;
    if (division & 0x8000) {
      // Frames a second and ticks a frame: ticks of fixed length, whatever the tempo events say.
      const int framesPerSecond = 256 - static_cast<int>(division >> 8);
      const int ticksPerFrame = static_cast<int>(division & 0xFF);
      if (framesPerSecond <= 0 || ticksPerFrame == 0) {
        reason = "a time division of zero";
        return false;
      }
      fixedTickSeconds_ = 1.0 / (static_cast<double>(framesPerSecond) * ticksPerFrame);
    } else if (division == 0) {
      reason = "a time division of zero";
      return false;
    }
    ticksPerQuarter_ = static_cast<double>(division);
    return true;
  }

  bool track(std::string& reason) {
    MidiFileEvent event;
    while (reader_.moreEvents()) {
      if (!reader_.nextEvent(event, reason)) return false;
      switch (event.kind) {
        case MidiFileEvent::Kind::kMetaEvent:
          if (event.metaType == kMetaTempo && event.length == 3) {
            tempos_.emplace_back(event.tick, static_cast<double>(reader_.numberAt(event.data, 3)));
          }
          break;
        case MidiFileEvent::Kind::kSysExEvent: break;
        case MidiFileEvent::Kind::kSystemMessage: reason = "an unknown system message"; return false;
        case MidiFileEvent::Kind::kChannelMessage: {
          const int kind = event.status & kTypeMask;
          if (kind == kNoteOn && reader_.byteAt(event.data + 1) != 0) {
            ++notes_;
            channels_[event.status & kChannelMask] = true;
          } else if (kind == kProgramChange && (event.status & kChannelMask) != kPercussionChannel) {
            programs_[reader_.byteAt(event.data) & 0x7F] = true;  // on 10 it picks a drum kit
          }
          break;
        }
      }
    }
    return true;
  }

  double timeOf(uint64_t tick) {
    if (fixedTickSeconds_ > 0) return static_cast<double>(tick) * fixedTickSeconds_;
    std::stable_sort(tempos_.begin(), tempos_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double seconds = 0, tempo = 500000;  // microseconds a quarter note until the first tempo event
    uint64_t at = 0;
    for (const auto& [when, value] : tempos_) {
      if (when >= tick) break;
      seconds += static_cast<double>(when - at) * tempo / (ticksPerQuarter_ * 1e6);
      at = when;
      tempo = value;
    }
    return seconds + static_cast<double>(tick - at) * tempo / (ticksPerQuarter_ * 1e6);
  }

  MidiChunkReader<Bytes> reader_;
  double ticksPerQuarter_ = 96;
  double fixedTickSeconds_ = 0;
  std::vector<std::pair<uint64_t, double>> tempos_;
  uint64_t notes_ = 0;
  std::bitset<16> channels_;
  std::bitset<128> programs_;
};

}  // namespace

bool scanMidiFile(const std::string& bytes, MidiFacts& facts, std::string& reason) {
  facts = MidiFacts{};
  return MidiScan<const std::string>(bytes).run(facts, reason);
}

bool scanMidiFileAt(const std::string& path, MidiFacts& facts, std::string& reason) {
  facts = MidiFacts{};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  struct stat info {};
  if (file == nullptr || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = file == nullptr ? std::strerror(errno) : "not a regular file";
    if (file != nullptr) std::fclose(file);
    return false;
  }
  FileWindow window(file, static_cast<size_t>(info.st_size));
  const bool read = MidiScan<FileWindow>(window).run(facts, reason);
  const bool failed = window.failed();
  std::fclose(file);
  if (read && failed) reason = "the file could not be read";
  return read && !failed;
}

}  // namespace tovra
