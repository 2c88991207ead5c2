// The sound room: renders a MIDI file into a sound file (WAV, FLAC, Ogg Vorbis or MP3) at a
// chosen loudness and plays it through the audio output, with libfluidsynth and a General MIDI
// SoundFont. Nothing here prints or ends the process: every function returns a SoundResult,
// and the caller turns it into text with soundMessage (the detail string names the file and the
// system's reason). A build without libfluidsynth compiles sound_stub.cpp instead of the module
// loader, and then every function answers NoSynthesizer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovra {

enum class SoundResult {
  Done,
  NoSynthesizer,        // built without libfluidsynth
  NoSoundFont,          // none named and none in the standard folders; detail: the folders
  SoundFontUnreadable,  // detail: "FILE: reason"
  MidiUnreadable,       // detail: "FILE: reason"
  PieceTooLong,         // longer than a WAV file can hold; detail: the piece's length
  WavNotWritten,        // detail: "FILE: system reason"
  NoAudioDevice,        // detail: the synthesizer's own words, when it gave any
  SynthesizerFailed,    // the synthesizer could not be set up (out of memory)
  Stopped,              // the caller's stop check said so
  SoundFileNotWritten,  // a FLAC, Ogg Vorbis or MP3 file; detail: "FILE: reason"
  kCount,
};

struct SoundMessage {
  SoundResult result;
  const char* text;  // "{}" is where the detail goes; without a detail, the parenthesis around it goes too
};

inline constexpr std::array<SoundMessage, static_cast<size_t>(SoundResult::kCount)> kSoundMessages{{
    {SoundResult::Done, "done"},
    {SoundResult::NoSynthesizer,
     "this build of tovra has no synthesizer (it was built without libfluidsynth; Debian: libfluidsynth-dev)"},
    {SoundResult::NoSoundFont,
     "no General MIDI SoundFont found ({}); install one (Debian: apt-get install fluid-soundfont-gm) "
     "or name one with --soundfont=FILE"},
    {SoundResult::SoundFontUnreadable, "cannot use the SoundFont ({})"},
    {SoundResult::MidiUnreadable, "cannot read the MIDI file ({})"},
    {SoundResult::PieceTooLong, "the piece is too long for a WAV file ({})"},
    {SoundResult::WavNotWritten, "cannot write the WAV file ({})"},
    {SoundResult::NoAudioDevice, "no audio device could be opened ({})"},
    {SoundResult::SynthesizerFailed, "the synthesizer could not be started ({})"},
    {SoundResult::Stopped, "stopped"},
    {SoundResult::SoundFileNotWritten, "cannot write the sound file ({})"},
}};
static_assert(kSoundMessages.back().result == SoundResult::SoundFileNotWritten, "one message per sound result");

// The message for a result, with the detail filled in ("cannot write the WAV file (x.wav:
// Permission denied)").
std::string soundMessage(SoundResult result, const std::string& detail = {});

// True when this build renders and plays (was built with libfluidsynth).
bool synthesizerAvailable();

// Debian's standard SoundFont folders, searched in this order for each name in turn: the
// default-GM alternative (default-GM.sf2, default-GM.sf3), then FluidR3_GM (fluid-soundfont-gm),
// then TimGM6mb (timgm6mb-soundfont).
std::vector<std::string> standardSoundFontFolders();
std::vector<std::string> standardSoundFontNames();

// A non-empty `requested` must name a readable file (SoundFontUnreadable otherwise). An empty one
// picks the first General MIDI font found in the folders (NoSoundFont when none is there).
SoundResult findSoundFont(const std::string& requested, std::string& path, std::string* detail = nullptr);
SoundResult findSoundFontIn(const std::vector<std::string>& folders, const std::string& requested,
                            std::string& path, std::string* detail = nullptr);

// What a render tells its caller while it runs, and how the caller stops it. Every member may be
// empty.
struct RenderProgress {
  // Called at most once per `interval` seconds of wall time (never at the very start), with the
  // fraction of the work done so far (0 to 1; a render that measures first counts both passes)
  // and the seconds since the render began. The driver shows its progress line once `seconds`
  // reaches 1.
  std::function<void(double fraction, double seconds)> step;
  // Called once when the render ends, whatever its outcome, if step was called at all.
  std::function<void()> finish;
  // Polled between blocks (about every tenth of a second of audio); true ends the render with
  // Stopped and no sound file.
  std::function<bool()> stop;
  double interval = 0.25;
};

constexpr int kSampleRate = 44100;
constexpr int kWavChannels = 2;
// The release tail after the last event of the file is rendered until the synthesizer is silent,
// and never for longer than this.
constexpr double kMaxTailSeconds = 3.0;
// A WAV file counts its bytes in 32 bits: at most this many seconds of 16-bit stereo at 44.1 kHz.
constexpr double kMaxWavSeconds = (4294967295.0 - 36.0) / (kSampleRate * kWavChannels * 2);

// The kinds of sound file, chosen by the file name's extension (in any case).
enum class SoundFormat { kWav = 0, kFlac, kOgg, kMp3, kCount };
struct SoundFormatName {
  SoundFormat format;
  const char* extension;
  const char* name;
};
inline constexpr std::array<SoundFormatName, static_cast<size_t>(SoundFormat::kCount)> kSoundFormats{{
    {SoundFormat::kWav, ".wav", "WAV"},
    {SoundFormat::kFlac, ".flac", "FLAC"},
    {SoundFormat::kOgg, ".ogg", "Ogg Vorbis"},
    {SoundFormat::kMp3, ".mp3", "MP3"},
}};
static_assert(kSoundFormats.back().format == SoundFormat::kMp3, "one name per sound format");
// False when the name ends in none of the extensions.
bool soundFormatOf(const std::string& path, SoundFormat& format);
// "the sound file's name must end in .wav, .flac, .ogg or .mp3"
std::string soundFormatRule();

// The level a render or a playback is brought to: by default an integrated loudness of -16
// LUFS (EBU R 128 measurement) with true peaks at most -1 dBTP, measured in a first pass and
// applied in the second; off keeps the synthesizer's own level.
struct LevelRequest {
  bool normalise = true;
  double targetLufs = -16.0;
  double ceilingDbtp = -1.0;
};
// The loudness targets --loudness accepts, in LUFS.
constexpr double kLowestLoudness = -70.0;
constexpr double kHighestLoudness = -1.0;

// What a render did to the level, for the run's summary.
struct LevelReport {
  bool normalised = false;  // a gain was worked out from a measurement
  bool measurable = false;  // the piece's loudness could be measured (not silent, not too short)
  double sourceLufs = 0;    // the synthesizer's own level
  double sourcePeakDbtp = 0;
  double gainDb = 0;         // applied to every sample
  double limitedDb = 0;      // the limiter's deepest reduction (0: it never acted)
  bool measuredOutput = false;
  double outputLufs = 0;     // the file as written (before any lossy encoding)
  double outputPeakDbtp = 0;
  uint64_t frames = 0;       // frames written
};

// A MIDI file read and checked, with its length.
struct MidiSource {
  std::string bytes;
  double seconds = 0;
};
// Reads the MIDI file (MidiUnreadable with "FILE: reason" when it cannot be read or is none).
SoundResult readMidiSource(const std::string& midiPath, MidiSource& midi, std::string* detail = nullptr);

// Renders the MIDI file offline into a sound file of the format its name's extension says
// (16-bit stereo 44.1 kHz; Ogg Vorbis and MP3 at the encoders' standard quality), from the first
// event to the end of the last note's release, at the level asked for. The file is written
// through the program's output service (base/files.h): on any failure, a stop or a signal the
// target is untouched and no temporary is left.
SoundResult renderSoundFile(const std::string& midiPath, const std::string& path, const std::string& soundFont,
                            const LevelRequest& level, const RenderProgress& progress = {},
                            LevelReport* report = nullptr, std::string* detail = nullptr);

// renderSoundFile at the synthesizer's own level, for a name ending in .wav.
SoundResult renderWav(const std::string& midiPath, const std::string& wavPath, const std::string& soundFont,
                      const RenderProgress& progress = {}, std::string* detail = nullptr);

// The same render into the caller's hands, at the synthesizer's own level: blocks of
// interleaved 16-bit stereo frames (`frames` pairs of samples). The sink returns false to end
// the render (with WavNotWritten). A positive limitSeconds ends the render after that much audio
// (the benchmark renders part of a long piece); renderFrames itself has no length limit.
using FrameSink = std::function<bool(const int16_t* samples, size_t frames)>;
SoundResult renderFrames(const std::string& midiPath, const std::string& soundFont, const RenderProgress& progress,
                         const FrameSink& sink, double limitSeconds = 0, std::string* detail = nullptr);

// Polled about fifty times a second while playing; true stops the playback.
using PlaybackStop = std::function<bool()>;

// The audio drivers --play may be forced onto (TOVRA_AUDIO_DRIVER); "none" stands for a machine
// without an audio output.
inline constexpr std::array<const char*, 7> kAudioDrivers{
    {"alsa", "jack", "oss", "pipewire", "pulseaudio", "sdl2", "none"}};
bool knownAudioDriver(const std::string& name);

// What a playback is given besides the file.
struct PlaybackRequest {
  std::string audioDriver;  // empty lets FluidSynth pick; otherwise one of kAudioDrivers
  // The level: once the audio output is open, a measuring pass (offline, as fast as it goes)
  // finds the gain, unless `rendered` already holds a render's measurement of the same piece.
  // The true-peak limiter then keeps the playback's peaks under the ceiling too.
  LevelRequest level;
  const LevelReport* rendered = nullptr;
  RenderProgress measuring;  // the measuring pass's progress and stop
  // Called once the audio output is open and the piece starts, with the level it plays at.
  std::function<void(const LevelReport& level)> started;
};

// Plays the MIDI file through FluidSynth's audio driver and returns when the piece and its
// release tail are over (Done) or when stop says so (Stopped). NoAudioDevice when no audio output
// can be opened; what the audio libraries print while they try is kept from the terminal, and
// their reason is the detail.
SoundResult playMidi(const std::string& midiPath, const std::string& soundFont, const PlaybackStop& stop,
                     std::string* detail = nullptr, const PlaybackRequest& request = {});

// The length of a Standard MIDI File in seconds: the time of its last event, through its tempo
// map. False with a reason when the bytes are not a MIDI file.
bool midiLength(const std::string& bytes, double& seconds, std::string& reason);

}  // namespace tovra
