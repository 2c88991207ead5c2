// The sound room with libfluidsynth: SoundFont search, offline rendering into a WAV file, and
// playback through FluidSynth's audio driver.
#include <fcntl.h>
#include <fluidsynth.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.h"
#include "sound/sound.h"

namespace tovra {
namespace {

constexpr int kPercussionChannel = 9;  // MIDI channel 10
constexpr int kDrumBank = 128;
constexpr int kBlockFrames = 4096;
// The synthesizer's gain: loud enough for a single voice, with room for the chords of a dense
// piece before the 16-bit samples clip.
constexpr double kGain = 0.8;
// Once the player has played the last event and no voice sounds, a block whose samples all stay
// below this (about -60 dB) ends the render: the reverberation has died away too.
constexpr int kSilence = 32;

std::string systemReason(int error) { return std::strerror(error); }

void setDetail(std::string* detail, const std::string& text) {
  if (detail != nullptr) *detail = text;
}

// The synthesizer's log messages are kept, not printed: the last error becomes the detail of a
// failure. The record lives as long as the synthesizer that logs into it; on leaving, the log
// functions are set to nothing so that nothing ever prints later.
class LogCapture {
 public:
  LogCapture() {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid_set_log_function(level, &LogCapture::keep, this);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid_set_log_function(level, nullptr, nullptr);
  }
  std::string lastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
  }

 private:
  static void keep(int level, const char* message, void* data) {
    if (level > FLUID_ERR || message == nullptr) return;
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lastError_ = message;
  }
  std::mutex mutex_;  // the audio driver's thread logs too
  std::string lastError_;
};

struct SettingsDeleter {
  void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDeleter {
  void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};
struct PlayerDeleter {
  void operator()(fluid_player_t* p) const { delete_fluid_player(p); }
};
struct AudioDeleter {
  void operator()(fluid_audio_driver_t* a) const { delete_fluid_audio_driver(a); }
};
using Settings = std::unique_ptr<fluid_settings_t, SettingsDeleter>;
using Synth = std::unique_ptr<fluid_synth_t, SynthDeleter>;
using Player = std::unique_ptr<fluid_player_t, PlayerDeleter>;
using Audio = std::unique_ptr<fluid_audio_driver_t, AudioDeleter>;

bool readableFile(const std::string& path, std::string& reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    reason = systemReason(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    reason = systemReason(EISDIR);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = systemReason(errno);
    return false;
  }
  ::close(fd);
  return true;
}

// A MIDI file read and checked, with its length.
struct MidiSource {
  std::string bytes;
  double seconds = 0;
};

SoundResult loadMidi(const std::string& midiPath, MidiSource& midi, std::string* detail) {
  std::string reason;
  if (!readWholeFile(midiPath, midi.bytes, reason) || !midiLength(midi.bytes, midi.seconds, reason)) {
    setDetail(detail, midiPath + ": " + reason);
    return SoundResult::MidiUnreadable;
  }
  return SoundResult::Done;
}

// A synthesizer with the SoundFont loaded, channel 10 on the drum bank.
struct Synthesizer {
  Settings settings;
  Synth synth;
};

SoundResult makeSettings(Synthesizer& s, bool offline, std::string* detail) {
  s.settings.reset(new_fluid_settings());
  if (!s.settings) {
    setDetail(detail, "no memory for its settings");
    return SoundResult::SynthesizerFailed;
  }
  fluid_settings_t* settings = s.settings.get();
  fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
  fluid_settings_setnum(settings, "synth.gain", kGain);
  fluid_settings_setint(settings, "synth.lock-memory", 0);
  if (offline) {
    // The player follows the samples rendered, not the clock: the render runs as fast as it can.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
  }
  return SoundResult::Done;
}

SoundResult makeSynth(Synthesizer& s, LogCapture& log, std::string* detail) {
  s.synth.reset(new_fluid_synth(s.settings.get()));
  if (!s.synth) {
    setDetail(detail, log.lastError().empty() ? "no memory for it" : log.lastError());
    return SoundResult::SynthesizerFailed;
  }
  return SoundResult::Done;
}

SoundResult loadSoundFont(Synthesizer& s, const std::string& soundFont, LogCapture& log, std::string* detail) {
  std::string reason;
  if (!readableFile(soundFont, reason)) {
    setDetail(detail, soundFont + ": " + reason);
    return SoundResult::SoundFontUnreadable;
  }
  if (fluid_synth_sfload(s.synth.get(), soundFont.c_str(), 1) == FLUID_FAILED) {
    const std::string said = log.lastError();
    setDetail(detail, soundFont + ": " + (said.empty() ? "not a SoundFont" : "not a SoundFont: " + said));
    return SoundResult::SoundFontUnreadable;
  }
  // Channel 10 is FluidSynth's drum channel from the start; saying so again keeps percussion on
  // the drum bank whatever the settings' defaults become.
  fluid_synth_set_channel_type(s.synth.get(), kPercussionChannel, CHANNEL_TYPE_DRUM);
  fluid_synth_bank_select(s.synth.get(), kPercussionChannel, kDrumBank);
  fluid_synth_program_change(s.synth.get(), kPercussionChannel, 0);
  return SoundResult::Done;
}

SoundResult startPlayer(Synthesizer& s, const MidiSource& midi, Player& player, std::string* detail) {
  player.reset(new_fluid_player(s.synth.get()));
  if (!player || fluid_player_add_mem(player.get(), midi.bytes.data(), midi.bytes.size()) != FLUID_OK ||
      fluid_player_play(player.get()) != FLUID_OK) {
    setDetail(detail, "its MIDI file player could not start");
    return SoundResult::SynthesizerFailed;
  }
  return SoundResult::Done;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Calls the caller's step at most once per interval, and finish at the end if step was called.
class ProgressReport {
 public:
  explicit ProgressReport(const RenderProgress& progress)
      : progress_(progress), start_(std::chrono::steady_clock::now()), next_(progress.interval) {}
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;
  ~ProgressReport() {
    if (stepped_ && progress_.finish) progress_.finish();
  }
  void update(double fraction) {
    if (!progress_.step) return;
    const double seconds = secondsSince(start_);
    if (seconds < next_) return;
    next_ = seconds + std::max(progress_.interval, 0.01);
    stepped_ = true;
    progress_.step(std::clamp(fraction, 0.0, 1.0), seconds);
  }

 private:
  const RenderProgress& progress_;
  std::chrono::steady_clock::time_point start_;
  double next_;
  bool stepped_ = false;
};

// A WAV file in the making: a temporary file beside the target, renamed over it when complete.
class WavFile {
 public:
  WavFile() = default;
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;
  ~WavFile() { discard(); }

  bool open(const std::string& target, std::string& reason) {
    std::error_code error;
    target_ = target;
    // A symbolic link stays: the file it names is replaced.
    if (std::filesystem::is_symlink(target, error)) {
      const auto named = std::filesystem::weakly_canonical(target, error);
      if (!error) target_ = named.string();
    }
    struct stat info {};
    if (::stat(target_.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        reason = systemReason(EISDIR);
        return false;
      }
      if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return false;
      }
      if (::access(target_.c_str(), W_OK) != 0) {
        reason = systemReason(errno);
        return false;
      }
      keepMode_ = true;
      mode_ = info.st_mode & 07777;
    }
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temporary_ = target_ + ".part." + std::to_string(::getpid()) + "." + std::to_string(attempt);
      fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      reason = systemReason(errno);
      temporary_.clear();
      return false;
    }
    if (keepMode_) ::fchmod(fd, mode_);
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
      reason = systemReason(errno);
      ::close(fd);
      discard();
      return false;
    }
    buffer_ = std::make_unique<char[]>(kBuffer);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kBuffer);
    unsigned char header[44] = {};
    return writeBytes(header, sizeof header, reason);
  }

  bool write(const int16_t* samples, size_t frames, std::string& reason) {
    if (frames > kMaxFrames - frames_) {
      reason = "longer than a WAV file can hold";
      return false;
    }
    frames_ += frames;
    if constexpr (std::endian::native == std::endian::little) {
      return writeBytes(samples, frames * 4, reason);
    } else {
      std::vector<unsigned char> bytes(frames * 4);
      for (size_t i = 0; i < frames * 2; ++i) {
        const auto v = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
      }
      return writeBytes(bytes.data(), bytes.size(), reason);
    }
  }

  // Writes the header with the final sizes, closes and renames over the target.
  bool commit(std::string& reason) {
    const uint32_t dataBytes = static_cast<uint32_t>(frames_ * 4);
    unsigned char header[44];
    auto put32 = [&](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&](int at, uint16_t v) {
      header[at] = static_cast<unsigned char>(v & 0xFF);
      header[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    std::memcpy(header, "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, kWavChannels);
    put32(24, kSampleRate);
    put32(28, kSampleRate * kWavChannels * 2);
    put16(32, kWavChannels * 2);
    put16(34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(40, dataBytes);
    if (std::fseek(stream_, 0, SEEK_SET) != 0 || !writeBytes(header, sizeof header, reason)) {
      if (reason.empty()) reason = systemReason(errno);
      return false;
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    const bool flushed = std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !closed) {
      reason = systemReason(flushed ? errno : flushError);
      return false;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      reason = systemReason(errno);
      return false;
    }
    temporary_.clear();
    return true;
  }

  void discard() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
  }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  static constexpr uint64_t kMaxFrames = (0xFFFFFFFFull - 36) / 4;

  bool writeBytes(const void* bytes, size_t size, std::string& reason) {
    if (std::fwrite(bytes, 1, size, stream_) == size) return true;
    reason = systemReason(errno);
    return false;
  }

  std::string target_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  bool keepMode_ = false;
  mode_t mode_ = 0644;
  uint64_t frames_ = 0;
};

std::string clockText(double seconds) {
  const long total = static_cast<long>(std::ceil(seconds));
  char text[64];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

// Renders the loaded MIDI file into the sink, block by block: up to the file's last event, then
// the release tail until the synthesizer is silent (at most kMaxTailSeconds). The player's own
// status is no guide to the end: it goes on for a grace period of silence after the last event.
SoundResult renderLoaded(const MidiSource& midi, const std::string& soundFont, const RenderProgress& progress,
                         const FrameSink& sink, double limitSeconds, std::string* detail) {
  LogCapture log;
  Synthesizer s;
  SoundResult result = makeSettings(s, true, detail);
  if (result == SoundResult::Done) result = makeSynth(s, log, detail);
  if (result == SoundResult::Done) result = loadSoundFont(s, soundFont, log, detail);
  Player player;
  if (result == SoundResult::Done) result = startPlayer(s, midi, player, detail);
  if (result != SoundResult::Done) return result;

  ProgressReport report(progress);
  std::vector<int16_t> block(2 * kBlockFrames);
  const double pieceFrames = std::ceil(midi.seconds * kSampleRate);
  const double endFrames = limitSeconds > 0 ? std::floor(limitSeconds * kSampleRate) : -1;
  const double maxFrames = pieceFrames + kMaxTailSeconds * kSampleRate;
  double frames = 0;
  while (frames < maxFrames && (endFrames < 0 || frames < endFrames)) {
    // The blocks end exactly at the last event, so that the tail is judged from there.
    double count = frames < pieceFrames ? std::min<double>(kBlockFrames, pieceFrames - frames) : kBlockFrames;
    if (endFrames >= 0) count = std::min(count, endFrames - frames);
    const int n = static_cast<int>(count);
    if (fluid_synth_write_s16(s.synth.get(), n, block.data(), 0, 2, block.data(), 1, 2) != FLUID_OK) {
      setDetail(detail, log.lastError().empty() ? "it stopped rendering" : log.lastError());
      return SoundResult::SynthesizerFailed;
    }
    if (frames >= pieceFrames) {
      bool silent = fluid_synth_get_active_voice_count(s.synth.get()) == 0;
      for (int i = 0; silent && i < 2 * n; ++i) silent = std::abs(block[i]) < kSilence;
      if (silent) break;  // the silent block is left out: the sound ends with the last audible one
    }
    frames += n;
    if (!sink(block.data(), static_cast<size_t>(n))) {
      if (detail != nullptr && detail->empty()) *detail = "the output refused the samples";
      return SoundResult::WavNotWritten;
    }
    if (progress.stop && progress.stop()) return SoundResult::Stopped;
    report.update(pieceFrames > 0 ? frames / pieceFrames : 1.0);
  }
  return SoundResult::Done;
}

}  // namespace

bool synthesizerAvailable() { return true; }

SoundResult findSoundFontIn(const std::vector<std::string>& folders, const std::string& requested,
                            std::string& path, std::string* detail) {
  std::string reason;
  if (!requested.empty()) {
    if (!readableFile(requested, reason)) {
      setDetail(detail, requested + ": " + reason);
      return SoundResult::SoundFontUnreadable;
    }
    path = requested;
    return SoundResult::Done;
  }
  for (const std::string& name : standardSoundFontNames()) {
    for (const std::string& folder : folders) {
      const std::string candidate = folder + "/" + name;
      if (readableFile(candidate, reason)) {
        path = candidate;
        return SoundResult::Done;
      }
    }
  }
  std::string looked = "looked in ";
  for (size_t i = 0; i < folders.size(); ++i) looked += (i > 0 ? ", " : "") + folders[i];
  setDetail(detail, folders.empty() ? "no folder to look in" : looked);
  return SoundResult::NoSoundFont;
}

SoundResult findSoundFont(const std::string& requested, std::string& path, std::string* detail) {
  return findSoundFontIn(standardSoundFontFolders(), requested, path, detail);
}

SoundResult renderFrames(const std::string& midiPath, const std::string& soundFont, const RenderProgress& progress,
                         const FrameSink& sink, double limitSeconds, std::string* detail) {
  MidiSource midi;
  const SoundResult result = loadMidi(midiPath, midi, detail);
  if (result != SoundResult::Done) return result;
  return renderLoaded(midi, soundFont, progress, sink, limitSeconds, detail);
}

SoundResult renderWav(const std::string& midiPath, const std::string& wavPath, const std::string& soundFont,
                      const RenderProgress& progress, std::string* detail) {
  MidiSource midi;
  SoundResult result = loadMidi(midiPath, midi, detail);
  if (result != SoundResult::Done) return result;
  if (midi.seconds + kMaxTailSeconds > kMaxWavSeconds) {
    setDetail(detail, midiPath + " lasts " + clockText(midi.seconds) + "; a WAV file holds at most " +
                          clockText(kMaxWavSeconds - 1));
    return SoundResult::PieceTooLong;
  }
  WavFile wav;
  std::string reason;
  if (!wav.open(wavPath, reason)) {
    setDetail(detail, wavPath + ": " + reason);
    return SoundResult::WavNotWritten;
  }
  std::string written;
  result = renderLoaded(
      midi, soundFont, progress,
      [&](const int16_t* samples, size_t frames) { return wav.write(samples, frames, written); }, 0, detail);
  if (result == SoundResult::WavNotWritten || (result == SoundResult::Done && !wav.commit(written))) {
    setDetail(detail, wavPath + ": " + written);
    return SoundResult::WavNotWritten;
  }
  return result;  // on failure the temporary goes with wav
}

SoundResult playMidi(const std::string& midiPath, const std::string& soundFont, const PlaybackStop& stop,
                     std::string* detail, const std::string& audioDriver) {
  MidiSource midi;
  SoundResult result = loadMidi(midiPath, midi, detail);
  if (result != SoundResult::Done) return result;
  std::string reason;
  if (!readableFile(soundFont, reason)) {
    setDetail(detail, soundFont + ": " + reason);
    return SoundResult::SoundFontUnreadable;
  }
  LogCapture log;
  Synthesizer s;
  result = makeSettings(s, false, detail);
  if (result != SoundResult::Done) return result;
  if (!audioDriver.empty() && fluid_settings_setstr(s.settings.get(), "audio.driver", audioDriver.c_str()) != FLUID_OK) {
    setDetail(detail, "no audio driver named " + audioDriver);
    return SoundResult::NoAudioDevice;
  }
  result = makeSynth(s, log, detail);
  if (result != SoundResult::Done) return result;
  // The audio output is opened before the SoundFont is loaded: without one, nothing is loaded
  // for nothing.
  Audio audio(new_fluid_audio_driver(s.settings.get(), s.synth.get()));
  if (!audio) {
    const std::string said = log.lastError();
    setDetail(detail, said.empty() ? "FluidSynth found no audio output" : said);
    return SoundResult::NoAudioDevice;
  }
  result = loadSoundFont(s, soundFont, log, detail);
  Player player;
  if (result == SoundResult::Done) result = startPlayer(s, midi, player, detail);
  if (result != SoundResult::Done) return result;

  // The piece lasts until its last event, then as long as a voice still sounds (at most the
  // tail); the player's own status would add a grace period of silence.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (stop && stop()) return SoundResult::Stopped;  // the audio output closes with `audio`
    const double seconds = secondsSince(start);
    if (seconds >= midi.seconds + kMaxTailSeconds) break;
    if (seconds >= midi.seconds && fluid_synth_get_active_voice_count(s.synth.get()) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // What the audio output still holds in its buffers.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  return SoundResult::Done;
}

}  // namespace tovra
