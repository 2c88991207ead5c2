// The sound room: renders a MIDI file to a WAV file and plays it through the audio output, with
// libfluidsynth and a General MIDI SoundFont. Nothing here prints or ends the process: every
// function returns a SoundResult, and the caller turns it into text with soundMessage (the
// detail string names the file and the system's reason). A build without libfluidsynth compiles
// sound_stub.cpp instead of sound.cpp, and then every function answers NoSynthesizer.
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
};

struct SoundMessage {
  SoundResult result;
  const char* text;  // "{}" is where the detail goes; without a detail, the parenthesis around it goes too
};

inline constexpr std::array<SoundMessage, 10> kSoundMessages{{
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
}};
static_assert(kSoundMessages.size() == static_cast<size_t>(SoundResult::Stopped) + 1,
              "one message per sound result");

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
  // fraction of the piece rendered so far (0 to 1) and the seconds since the render began. The
  // driver shows its progress line once `seconds` reaches 1.
  std::function<void(double fraction, double seconds)> step;
  // Called once when the render ends, whatever its outcome, if step was called at all.
  std::function<void()> finish;
  // Polled between blocks (about every tenth of a second of audio); true ends the render with
  // Stopped and no WAV file.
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

// Renders the MIDI file offline into a 16-bit stereo 44.1 kHz WAV file, from the first event to
// the end of the last note's release. The bytes go to a temporary file beside the target, renamed
// over it when complete; on any failure the target is untouched and the temporary removed.
SoundResult renderWav(const std::string& midiPath, const std::string& wavPath, const std::string& soundFont,
                      const RenderProgress& progress = {}, std::string* detail = nullptr);

// The same render into the caller's hands: blocks of interleaved 16-bit stereo frames (`frames`
// pairs of samples). The sink returns false to end the render (with WavNotWritten). A positive
// limitSeconds ends the render after that much audio (the benchmark renders part of a long
// piece); renderFrames itself has no length limit.
using FrameSink = std::function<bool(const int16_t* samples, size_t frames)>;
SoundResult renderFrames(const std::string& midiPath, const std::string& soundFont, const RenderProgress& progress,
                         const FrameSink& sink, double limitSeconds = 0, std::string* detail = nullptr);

// Polled about fifty times a second while playing; true stops the playback.
using PlaybackStop = std::function<bool()>;

// Plays the MIDI file through FluidSynth's audio driver and returns when the piece and its
// release tail are over (Done) or when stop says so (Stopped). `audioDriver` forces a driver by
// FluidSynth's name for it ("pulseaudio", "pipewire", "alsa", ...); empty lets FluidSynth pick.
// NoAudioDevice when no audio output can be opened.
SoundResult playMidi(const std::string& midiPath, const std::string& soundFont, const PlaybackStop& stop,
                     std::string* detail = nullptr, const std::string& audioDriver = {});

// The length of a Standard MIDI File in seconds: the time of its last event, through its tempo
// map. False with a reason when the bytes are not a MIDI file.
bool midiLength(const std::string& bytes, double& seconds, std::string& reason);

}  // namespace tovra
