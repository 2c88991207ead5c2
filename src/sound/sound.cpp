// The sound module: FluidSynth renders the piece offline or plays it, libebur128 measures its
// loudness, level.h brings it to the level asked for, and libsndfile encodes the sound file into
// the stream the program opened.
//
// A render at a chosen loudness takes two passes over the piece, each streaming block by block
// (memory does not grow with the length): the first renders and measures the integrated
// loudness and the true peak; the second renders again the same number of frames, applies the
// gain (through the limiter where the gain alone would lift a peak over the ceiling), measures
// what it writes, and encodes it. The synthesizer renders the same samples each time: its
// player follows the samples rendered, not the clock.
#include <ebur128.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/durations.h"
#include "sound/level.h"
#include "sound/module.h"

namespace tovra::synth {
namespace {

constexpr int kPercussionChannel = 9;  // MIDI channel 10
constexpr int kDrumBank = 128;
constexpr int kBlockFrames = 4096;
// The synthesizer's gain: loud enough for a single voice, with room for the chords of a dense
// piece before the 16-bit samples clip. The level of --loudness=off.
constexpr double kGain = 0.8;
// Once the player has played the last event and no voice sounds, a block whose samples all stay
// below this (about -60 dB) ends the render: the reverberation has died away too.
constexpr float kSilence = 32.0f / 32768.0f;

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

// What the libraries under the synthesizer print on standard error themselves (the audio
// system's "ALSA lib ..." lines, the SoundFont reader's "** CRITICAL **") is kept from the
// terminal while they are set up: standard error points into a memory file meanwhile. The first
// line kept can then explain a failure.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    sink_ = ::memfd_create("tovra-library-messages", MFD_CLOEXEC);
    if (sink_ < 0) sink_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_ = sink_ >= 0 ? ::fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
    if (saved_ >= 0 && ::dup2(sink_, 2) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;
  ~QuietStandardError() { restore(); }

  // Gives standard error back; returns the first line the libraries printed meanwhile.
  std::string restore() {
    std::string first;
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
      char text[512];
      const ssize_t got = ::pread(sink_, text, sizeof text - 1, 0);
      if (got > 0) {
        first.assign(text, static_cast<size_t>(got));
        first = first.substr(0, first.find('\n'));
      }
    }
    if (sink_ >= 0) ::close(sink_);
    sink_ = -1;
    return first;
  }

 private:
  int sink_ = -1;
  int saved_ = -1;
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
struct MeterDeleter {
  void operator()(ebur128_state* m) const { ebur128_destroy(&m); }
};
using Settings = std::unique_ptr<fluid_settings_t, SettingsDeleter>;
using Synth = std::unique_ptr<fluid_synth_t, SynthDeleter>;
using Player = std::unique_ptr<fluid_player_t, PlayerDeleter>;
using Audio = std::unique_ptr<fluid_audio_driver_t, AudioDeleter>;
using Meter = std::unique_ptr<ebur128_state, MeterDeleter>;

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
  QuietStandardError quiet;
  const int loaded = fluid_synth_sfload(s.synth.get(), soundFont.c_str(), 1);
  const std::string printed = quiet.restore();
  if (loaded == FLUID_FAILED) {
    std::string said = log.lastError();
    if (said.empty()) said = printed;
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

// Calls the caller's step at most once per interval, and finish at the end if step was called.
class ProgressReport {
 public:
  explicit ProgressReport(const RenderProgress& progress)
      : progress_(progress), start_(monotonicSeconds()), next_(progress.interval) {}
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;
  ~ProgressReport() {
    if (stepped_ && progress_.finish) progress_.finish();
  }
  void update(double fraction) {
    if (!progress_.step) return;
    const double seconds = monotonicSeconds() - start_;
    if (seconds < next_) return;
    next_ = seconds + std::max(progress_.interval, 0.01);
    stepped_ = true;
    fraction = std::clamp(fraction, 0.0, 1.0);
    last_ = std::max(last_, fraction);
    progress_.step(last_, seconds);
  }

 private:
  const RenderProgress& progress_;
  double start_;
  double next_;
  double last_ = 0;
  bool stepped_ = false;
};

// One offline pass over the piece, block by block of interleaved float frames: up to the
// file's last event, then the release tail until the synthesizer is silent (at most
// kMaxTailSeconds), or exactly `frames` frames when the caller knows the length from an earlier
// pass. The player's own status is no guide to the end: it goes on for a grace period of
// silence after the last event.
class OfflinePass {
 public:
  SoundResult start(const MidiSource& midi, const std::string& soundFont, std::string* detail) {
    SoundResult result = makeSettings(s_, true, detail);
    if (result == SoundResult::Done) result = makeSynth(s_, log_, detail);
    if (result == SoundResult::Done) result = loadSoundFont(s_, soundFont, log_, detail);
    if (result == SoundResult::Done) result = startPlayer(s_, midi, player_, detail);
    pieceFrames_ = std::ceil(midi.seconds * kSampleRate);
    maxFrames_ = pieceFrames_ + kMaxTailSeconds * kSampleRate;
    block_.resize(2 * kBlockFrames);
    return result;
  }
  // The pass ends after exactly this many frames (an earlier pass's count) or this much audio.
  void fixLength(double frames) { fixed_ = frames; }

  // The next block into block(): its frame count, 0 at the end. SynthesizerFailed on failure.
  SoundResult next(int& count, std::string* detail) {
    count = 0;
    const double end = fixed_ >= 0 ? fixed_ : maxFrames_;
    if (frames_ >= end) return SoundResult::Done;
    // The blocks end exactly at the last event, so that the tail is judged from there.
    double n = frames_ < pieceFrames_ ? std::min<double>(kBlockFrames, pieceFrames_ - frames_) : kBlockFrames;
    n = std::min(n, end - frames_);
    const int frames = static_cast<int>(n);
    if (fluid_synth_write_float(s_.synth.get(), frames, block_.data(), 0, 2, block_.data(), 1, 2) != FLUID_OK) {
      setDetail(detail, log_.lastError().empty() ? "it stopped rendering" : log_.lastError());
      return SoundResult::SynthesizerFailed;
    }
    if (fixed_ < 0 && frames_ >= pieceFrames_) {
      bool silent = fluid_synth_get_active_voice_count(s_.synth.get()) == 0;
      for (int i = 0; silent && i < 2 * frames; ++i) silent = std::fabs(block_[i]) < kSilence;
      if (silent) {  // the silent block is left out: the sound ends with the last audible one
        fixed_ = frames_;
        return SoundResult::Done;
      }
    }
    frames_ += frames;
    count = frames;
    return SoundResult::Done;
  }

  const float* block() const { return block_.data(); }
  double frames() const { return frames_; }
  // The fraction of the pass done.
  double fraction() const {
    const double whole = fixed_ >= 0 ? fixed_ : pieceFrames_;
    return whole > 0 ? frames_ / whole : 1.0;
  }

 private:
  LogCapture log_;
  Synthesizer s_;
  Player player_;
  std::vector<float> block_;
  double pieceFrames_ = 0;
  double maxFrames_ = 0;
  double fixed_ = -1;
  double frames_ = 0;
};

// A loudness meter over stereo frames, for the integrated loudness and (optionally) the true
// peak.
class LoudnessMeter {
 public:
  explicit LoudnessMeter(bool truePeak)
      : meter_(ebur128_init(2, kSampleRate, EBUR128_MODE_I | (truePeak ? EBUR128_MODE_TRUE_PEAK : 0))),
        truePeak_(truePeak) {}
  bool ready() const { return meter_ != nullptr; }
  void add(const float* frames, size_t count) {
    if (count > 0) ebur128_add_frames_float(meter_.get(), frames, count);
  }
  // -infinity when nothing could be measured (silence, or shorter than one gating block).
  double integrated() const {
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(meter_.get(), &lufs) != EBUR128_SUCCESS) return -HUGE_VAL;
    return lufs;
  }
  double truePeakDb() const {
    double highest = 0;
    for (unsigned channel = 0; truePeak_ && channel < 2; ++channel) {
      double peak = 0;
      if (ebur128_true_peak(meter_.get(), channel, &peak) == EBUR128_SUCCESS) highest = std::max(highest, peak);
    }
    return factorToDecibels(highest);
  }

 private:
  Meter meter_;
  bool truePeak_;
};

// The measuring pass: the piece's loudness, peak and length; the gain and whether the limiter
// must act go into report.
SoundResult measure(const MidiSource& midi, const std::string& soundFont, const LevelRequest& level, bool truePeak,
                    ProgressReport& report, const RenderProgress& progress, double share, LevelReport& said,
                    double& frames, std::string* detail) {
  OfflinePass pass;
  SoundResult result = pass.start(midi, soundFont, detail);
  if (result != SoundResult::Done) return result;
  LoudnessMeter meter(truePeak);
  if (!meter.ready()) {
    setDetail(detail, "no memory for its loudness meter");
    return SoundResult::SynthesizerFailed;
  }
  for (;;) {
    int count = 0;
    result = pass.next(count, detail);
    if (result != SoundResult::Done) return result;
    if (count == 0) break;
    meter.add(pass.block(), static_cast<size_t>(count));
    if (progress.stop && progress.stop()) return SoundResult::Stopped;
    report.update(pass.fraction() * share);
  }
  frames = pass.frames();
  said.normalised = true;
  said.sourceLufs = meter.integrated();
  said.measurable = std::isfinite(said.sourceLufs);
  said.sourcePeakDbtp = truePeak ? meter.truePeakDb() : 0;
  said.gainDb = gainForLoudness(said.sourceLufs, level.targetLufs);
  return SoundResult::Done;
}

// The limiter's ceiling for a request, as a factor of full scale.
double limiterCeiling(const LevelRequest& level) { return decibelsToFactor(level.ceilingDbtp - kLimiterMarginDb); }

// libsndfile writing into the program's stream.
sf_count_t streamLength(void* data) {
  std::FILE* f = static_cast<std::FILE*>(data);
  const off_t here = ::ftello(f);
  if (here < 0 || ::fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ::ftello(f);
  ::fseeko(f, here, SEEK_SET);
  return end;
}
sf_count_t streamSeek(sf_count_t offset, int whence, void* data) {
  std::FILE* f = static_cast<std::FILE*>(data);
  if (::fseeko(f, static_cast<off_t>(offset), whence) != 0) return -1;
  return ::ftello(f);
}
sf_count_t streamRead(void* bytes, sf_count_t count, void* data) {
  return static_cast<sf_count_t>(std::fread(bytes, 1, static_cast<size_t>(count), static_cast<std::FILE*>(data)));
}
sf_count_t streamWrite(const void* bytes, sf_count_t count, void* data) {
  return static_cast<sf_count_t>(std::fwrite(bytes, 1, static_cast<size_t>(count), static_cast<std::FILE*>(data)));
}
sf_count_t streamTell(void* data) { return ::ftello(static_cast<std::FILE*>(data)); }

int sndfileFormat(SoundFormat format) {
  switch (format) {
    case SoundFormat::kWav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SoundFormat::kFlac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFormat::kOgg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::kMp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case SoundFormat::kCount: break;
  }
  return 0;
}

// An encoder into the stream.
class Encoder {
 public:
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  Encoder() = default;
  ~Encoder() {
    if (file_ != nullptr) sf_close(file_);
  }

  bool open(std::FILE* out, SoundFormat format, std::string& reason) {
    out_ = out;
    io_ = SF_VIRTUAL_IO{&streamLength, &streamSeek, &streamRead, &streamWrite, &streamTell};
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = kWavChannels;
    info.format = sndfileFormat(format);
    if (!sf_format_check(&info)) {
      reason = std::string("this build's libsndfile cannot write ") + kSoundFormats[static_cast<size_t>(format)].name;
      return false;
    }
    file_ = sf_open_virtual(&io_, SFM_WRITE, &info, out);
    if (file_ == nullptr) {
      reason = sf_strerror(nullptr);
      return false;
    }
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (format == SoundFormat::kOgg || format == SoundFormat::kMp3) {
      // A quarter of the way from the encoders' best to their smallest: well above their defaults.
      double compression = 0.25;
      sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof compression);
    }
    return true;
  }

  bool write(const float* frames, size_t count, std::string& reason) {
    if (count == 0) return true;
    if (sf_writef_float(file_, frames, static_cast<sf_count_t>(count)) == static_cast<sf_count_t>(count) &&
        std::ferror(out_) == 0) {
      return true;
    }
    reason = std::ferror(out_) != 0 ? systemReason(errno) : sf_strerror(file_);
    return false;
  }

  bool close(std::string& reason) {
    SNDFILE* file = file_;
    file_ = nullptr;
    const int error = sf_close(file);
    if (error != 0 || std::ferror(out_) != 0) {
      reason = std::ferror(out_) != 0 ? systemReason(errno) : sf_error_number(error);
      return false;
    }
    return true;
  }

 private:
  std::FILE* out_ = nullptr;
  SF_VIRTUAL_IO io_{};
  SNDFILE* file_ = nullptr;
};

// Applies the gain with or without the limiter.
class LevelStage {
 public:
  LevelStage(double gainDb, bool limit, double ceiling) : gain_(static_cast<float>(decibelsToFactor(gainDb))) {
    if (limit) limiter_ = std::make_unique<PeakLimiter>(decibelsToFactor(gainDb), ceiling, kSampleRate);
    out_.reserve(4 * kBlockFrames);
  }
  // The frames ready after these came in (the limiter holds a few milliseconds back).
  const std::vector<float>& push(const float* frames, size_t count) {
    out_.clear();
    if (limiter_) {
      limiter_->push(frames, count, out_);
    } else {
      out_.assign(frames, frames + 2 * count);
      if (gain_ != 1.0f)
        for (float& sample : out_) sample *= gain_;
    }
    return out_;
  }
  const std::vector<float>& finish() {
    out_.clear();
    if (limiter_) limiter_->finish(out_);
    return out_;
  }
  double deepestReductionDb() const { return limiter_ ? limiter_->deepestReductionDb() : 0.0; }
  PeakLimiter* limiter() { return limiter_.get(); }

 private:
  float gain_;
  std::unique_ptr<PeakLimiter> limiter_;
  std::vector<float> out_;
};

int16_t toSample(float value) {
  const double scaled = std::nearbyint(static_cast<double>(value) * 32767.0);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// The pass that writes: the render through the gain (and the limiter) into the encoder, and
// the loudness of what it wrote measured on the way.
struct WritePass {
  const MidiSource& midi;
  const std::string& soundFont;
  const RenderProgress& progress;
  ProgressReport& report;
  double frames;  // from the measuring pass; negative: until the sound dies away
  double from, share;
};

SoundResult writePass(const WritePass& w, Encoder& encoder, double gainDb, bool limit, double ceiling,
                      bool normalise, LevelReport& said, SoundResult notWritten, std::string* detail) {
  OfflinePass pass;
  SoundResult result = pass.start(w.midi, w.soundFont, detail);
  if (result != SoundResult::Done) return result;
  if (w.frames >= 0) pass.fixLength(w.frames);
  LevelStage stage(gainDb, limit, ceiling);
  // The true peak written is measured again only where the limiter changed the shape of the
  // sound; a gain alone moves the measured peak by exactly the gain.
  LoudnessMeter meter(limit);
  std::string reason;
  said.frames = 0;
  for (bool last = false; !last;) {
    int count = 0;
    result = pass.next(count, detail);
    if (result != SoundResult::Done) return result;
    last = count == 0;
    const std::vector<float>& ready = last ? stage.finish() : stage.push(pass.block(), static_cast<size_t>(count));
    const size_t readyFrames = ready.size() / 2;
    if (normalise && meter.ready()) meter.add(ready.data(), readyFrames);
    if (!encoder.write(ready.data(), readyFrames, reason)) {
      setDetail(detail, reason);
      return notWritten;
    }
    said.frames += readyFrames;
    if (w.progress.stop && w.progress.stop()) return SoundResult::Stopped;
    w.report.update(w.from + pass.fraction() * w.share);
  }
  if (!encoder.close(reason)) {
    setDetail(detail, reason);
    return notWritten;
  }
  said.gainDb = gainDb;
  said.limitedDb = stage.deepestReductionDb();
  if (normalise && meter.ready()) {
    said.measuredOutput = true;
    said.outputLufs = meter.integrated();
    said.outputPeakDbtp = limit ? meter.truePeakDb() : said.sourcePeakDbtp + gainDb;
  }
  return SoundResult::Done;
}

// A written loudness this close to the target is kept; further off (the limiter took more),
// the render is written again with the gain that makes it up.
constexpr double kLoudnessTolerance = 0.15;

}  // namespace

// The measurement, then the render written with the gain; where the limiter took so much that
// the loudness written misses the target, the render is written once more with the gain that
// makes it up.
SoundResult renderSound(const MidiSource& midi, const std::string& soundFont, SoundFormat format,
                        const LevelRequest& level, std::FILE* out, const RenderProgress& progress, LevelReport& said,
                        std::string* detail) {
  said = LevelReport{};
  ProgressReport report(progress);
  // The file first: an encoder this library cannot make is said before any rendering.
  Encoder encoder;
  std::string reason;
  const SoundResult notWritten =
      format == SoundFormat::kWav ? SoundResult::WavNotWritten : SoundResult::SoundFileNotWritten;
  if (!encoder.open(out, format, reason)) {
    setDetail(detail, reason);
    return notWritten;
  }
  WritePass w{midi, soundFont, progress, report, -1, 0, 1};
  const double ceiling = limiterCeiling(level);
  if (!level.normalise) return writePass(w, encoder, 0, false, ceiling, false, said, notWritten, detail);

  SoundResult result = measure(midi, soundFont, level, true, report, progress, 1.0 / 3, said, w.frames, detail);
  if (result != SoundResult::Done) return result;
  const bool limit = said.measurable && said.sourcePeakDbtp + said.gainDb > level.ceilingDbtp - kLimiterMarginDb;
  w.from = 1.0 / 3;
  w.share = limit ? 1.0 / 3 : 2.0 / 3;
  result = writePass(w, encoder, said.gainDb, limit, ceiling, true, said, notWritten, detail);
  if (result != SoundResult::Done || !limit || !std::isfinite(said.outputLufs) ||
      std::fabs(said.outputLufs - level.targetLufs) <= kLoudnessTolerance) {
    return result;
  }
  // Written again from the start, with the gain that makes up what the limiting took.
  std::fflush(out);
  if (::ftruncate(::fileno(out), 0) != 0 || ::fseeko(out, 0, SEEK_SET) != 0) {
    setDetail(detail, systemReason(errno));
    return notWritten;
  }
  Encoder again;
  if (!again.open(out, format, reason)) {
    setDetail(detail, reason);
    return notWritten;
  }
  const double gainDb = std::min(said.gainDb + (level.targetLufs - said.outputLufs), kMaxGainDb);
  w.from = 2.0 / 3;
  return writePass(w, again, gainDb, true, ceiling, true, said, notWritten, detail);
}

SoundResult renderFrames(const MidiSource& midi, const std::string& soundFont, const RenderProgress& progress,
                         const FrameSink& sink, double limitSeconds, std::string* detail) {
  ProgressReport report(progress);
  OfflinePass pass;
  SoundResult result = pass.start(midi, soundFont, detail);
  if (result != SoundResult::Done) return result;
  if (limitSeconds > 0) pass.fixLength(std::floor(limitSeconds * kSampleRate));
  std::vector<int16_t> samples(2 * kBlockFrames);
  for (;;) {
    int count = 0;
    result = pass.next(count, detail);
    if (result != SoundResult::Done) return result;
    if (count == 0) break;
    for (int i = 0; i < 2 * count; ++i) samples[i] = toSample(pass.block()[i]);
    if (!sink(samples.data(), static_cast<size_t>(count))) {
      if (detail != nullptr && detail->empty()) *detail = "the output refused the samples";
      return SoundResult::WavNotWritten;
    }
    if (progress.stop && progress.stop()) return SoundResult::Stopped;
    report.update(pass.fraction());
  }
  return SoundResult::Done;
}

namespace {

// What the audio driver's thread works with while it plays: the synthesizer, then the gain and
// the limiter.
struct LiveLevel {
  fluid_synth_t* synth = nullptr;
  std::unique_ptr<LevelStage> owned;
  std::atomic<LevelStage*> stage{nullptr};  // set once, before the first note
  std::vector<float> interleaved;
};

int playBlock(void* data, int len, int, float*[], int nout, float* out[]) {
  auto* live = static_cast<LiveLevel*>(data);
  if (nout < 2 || len <= 0) return FLUID_FAILED;
  if (fluid_synth_write_float(live->synth, len, out[0], 0, 1, out[1], 0, 1) != FLUID_OK) return FLUID_FAILED;
  LevelStage* stage = live->stage.load(std::memory_order_acquire);
  if (stage == nullptr) return FLUID_OK;
  const size_t frames = static_cast<size_t>(len);
  if (live->interleaved.size() < 2 * frames) live->interleaved.resize(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    live->interleaved[2 * i] = out[0][i];
    live->interleaved[2 * i + 1] = out[1][i];
  }
  const std::vector<float>& ready = stage->push(live->interleaved.data(), frames);
  // The limiter was primed with its delay of silence: as many frames come out as go in.
  const size_t got = std::min(frames, ready.size() / 2);
  for (size_t i = 0; i < got; ++i) {
    out[0][i] = ready[2 * i];
    out[1][i] = ready[2 * i + 1];
  }
  for (size_t i = got; i < frames; ++i) out[0][i] = out[1][i] = 0.0f;
  return FLUID_OK;
}

}  // namespace

SoundResult playMidi(const MidiSource& midi, const std::string& soundFont, const PlaybackStop& stop,
                     std::string* detail, const PlaybackRequest& request) {
  if (request.audioDriver == "none") {
    setDetail(detail, "the audio driver is none");
    return SoundResult::NoAudioDevice;
  }
  LogCapture log;
  Synthesizer s;
  SoundResult result = makeSettings(s, false, detail);
  if (result != SoundResult::Done) return result;
  if (!request.audioDriver.empty() &&
      fluid_settings_setstr(s.settings.get(), "audio.driver", request.audioDriver.c_str()) != FLUID_OK) {
    setDetail(detail, "no audio driver named " + request.audioDriver);
    return SoundResult::NoAudioDevice;
  }
  result = makeSynth(s, log, detail);
  if (result != SoundResult::Done) return result;
  LiveLevel live;
  live.synth = s.synth.get();
  // The audio output is opened first: without one, nothing is measured or loaded for nothing.
  // The audio libraries' own lines are kept from the terminal meanwhile.
  QuietStandardError quiet;
  Audio audio(new_fluid_audio_driver2(s.settings.get(), &playBlock, &live));
  const std::string printed = quiet.restore();
  if (!audio) {
    std::string said = log.lastError();
    if (said.empty()) said = printed;
    setDetail(detail, said.empty() ? "FluidSynth found no audio output" : said);
    return SoundResult::NoAudioDevice;
  }
  LevelReport level;
  if (request.level.normalise) {
    if (request.rendered != nullptr && request.rendered->normalised) {
      level = *request.rendered;
    } else {
      ProgressReport report(request.measuring);
      double frames = 0;
      result = measure(midi, soundFont, request.level, false, report, request.measuring, 1.0, level, frames, detail);
      if (result != SoundResult::Done) return result;
    }
    if (level.measurable) {
      live.owned = std::make_unique<LevelStage>(level.gainDb, true, limiterCeiling(request.level));
      PeakLimiter* limiter = live.owned->limiter();
      const std::vector<float> silence(2 * limiter->delay(), 0.0f);
      live.owned->push(silence.data(), limiter->delay());
      live.stage.store(live.owned.get(), std::memory_order_release);
    }
  }
  result = loadSoundFont(s, soundFont, log, detail);
  Player player;
  if (result == SoundResult::Done) result = startPlayer(s, midi, player, detail);
  if (result != SoundResult::Done) return result;
  if (request.started) request.started(level);

  // The piece lasts until its last event, then as long as a voice still sounds (at most the
  // tail); the player's own status would add a grace period of silence.
  const double start = monotonicSeconds();
  for (;;) {
    if (stop && stop()) return SoundResult::Stopped;  // the audio output closes with `audio`
    const double seconds = monotonicSeconds() - start;
    if (seconds >= midi.seconds + kMaxTailSeconds) break;
    if (seconds >= midi.seconds && fluid_synth_get_active_voice_count(s.synth.get()) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // What the audio output still holds in its buffers.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  return SoundResult::Done;
}

}  // namespace tovra::synth
