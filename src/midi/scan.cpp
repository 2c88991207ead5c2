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

#include "midi/format.h"
#include <vector>

namespace tovra {
namespace {

// Reads the Standard MIDI File's chunks and events: the tick of every track's last event, the
// tempo changes, and the notes, channels and programs.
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
  explicit MidiScan(Bytes& bytes) : bytes_(bytes) {}

  bool run(MidiFacts& facts, std::string& reason) {
    if (!header(reason)) return false;
    int tracksRead = 0;
    while (pos_ + 8 <= bytes_.size()) {
      const bool isTrack = bytes_[pos_] == 'M' && bytes_[pos_ + 1] == 'T' && bytes_[pos_ + 2] == 'r' &&
                           bytes_[pos_ + 3] == 'k';
      pos_ += 4;
      const uint64_t length = number(4);
      if (length > bytes_.size() - pos_) {
        reason = "a chunk runs past the end of the file";
        return false;
      }
      const size_t end = pos_ + static_cast<size_t>(length);
      if (isTrack) {
        if (!track(end, reason)) return false;
        ++tracksRead;
      }
      pos_ = end;  // chunks of other kinds are skipped, as the MIDI file format asks
    }
    if (tracksRead == 0) {
      reason = "no track";
      return false;
    }
    facts.lastTick = lastTick_;
    facts.seconds = timeOf(lastTick_);
    facts.notes = notes_;
    facts.channels = channels_;
    facts.programs = programs_;
    facts.tempoMicroseconds = tempos_.empty() ? 500000 : static_cast<int32_t>(tempos_.front().second);
    return true;
  }

 private:
  bool header(std::string& reason) {
    if (bytes_.size() < 14 || bytes_[0] != 'M' || bytes_[1] != 'T' || bytes_[2] != 'h' || bytes_[3] != 'd') {
      reason = "not a MIDI file";
      return false;
    }
    pos_ = 4;
    const uint64_t length = number(4);
    if (length < 6 || length > bytes_.size() - pos_) {
      reason = "not a MIDI file";
      return false;
    }
    const size_t end = pos_ + static_cast<size_t>(length);
    number(2);  // format
    number(2);  // tracks
    const uint64_t division = number(2);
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
    pos_ = end;
    return true;
  }

  bool track(size_t end, std::string& reason) {
    uint64_t tick = 0;
    int status = 0;
    while (pos_ < end) {
      uint64_t delta = 0;
      if (!variable(end, delta)) return truncated(reason);
      tick += delta;
      if (pos_ >= end) return truncated(reason);
      int byte = static_cast<unsigned char>(bytes_[pos_]);
      if (byte >= 0x80) {
        ++pos_;
        if (byte < 0xF0) status = byte;  // system messages cancel nothing
      } else if (status == 0) {
        reason = "a data byte without a status";
        return false;
      } else {
        byte = status;  // running status: the byte just seen is the first data byte
      }
      if (byte == 0xFF) {
        if (pos_ >= end) return truncated(reason);
        const int type = static_cast<unsigned char>(bytes_[pos_++]);
        uint64_t length = 0;
        if (!variable(end, length) || length > end - pos_) return truncated(reason);
        if (type == 0x51 && length == 3) {
          tempos_.emplace_back(tick, static_cast<double>(number(3)));
        } else {
          pos_ += static_cast<size_t>(length);
        }
        if (type == 0x2F) {  // end of track
          lastTick_ = std::max(lastTick_, tick);
          break;
        }
      } else if (byte == 0xF0 || byte == 0xF7) {
        uint64_t length = 0;
        if (!variable(end, length) || length > end - pos_) return truncated(reason);
        pos_ += static_cast<size_t>(length);
      } else if (byte >= 0xF0) {
        reason = "an unknown system message";
        return false;
      } else {
        const int kind = byte & 0xF0;
        const size_t data = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (data > end - pos_) return truncated(reason);
        if (kind == 0x90 && static_cast<unsigned char>(bytes_[pos_ + 1]) != 0) {
          ++notes_;
          channels_[byte & 0x0F] = true;
        } else if (kind == 0xC0 && (byte & 0x0F) != kPercussionChannel) {  // on 10 it picks a drum kit
          programs_[static_cast<unsigned char>(bytes_[pos_]) & 0x7F] = true;
        }
        pos_ += data;
      }
      lastTick_ = std::max(lastTick_, tick);
    }
    return true;
  }

  double timeOf(uint64_t tick) {
    if (fixedTickSeconds_ > 0) return static_cast<double>(tick) * fixedTickSeconds_;
    std::stable_sort(tempos_.begin(), tempos_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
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

  uint64_t number(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[pos_++]);
    return value;
  }

  bool variable(size_t end, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= end) return false;
      const int byte = static_cast<unsigned char>(bytes_[pos_++]);
      value = (value << 7) | static_cast<uint64_t>(byte & 0x7F);
      if (!(byte & 0x80)) return true;
    }
    return false;
  }

  static bool truncated(std::string& reason) {
    reason = "a track ends in the middle of an event";
    return false;
  }

  Bytes& bytes_;
  size_t pos_ = 0;
  double ticksPerQuarter_ = 96;
  double fixedTickSeconds_ = 0;
  uint64_t lastTick_ = 0;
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
