// The synthesizer as a loadable module. libfluidsynth brings some sixty shared libraries with
// it (audio servers, glib, sndfile); linked into the program they would be mapped by every run,
// also by the runs that never render or play. So the sound room with libfluidsynth is built as
// the module tovra-sound.so, and the program loads it only when a run asks for sound. The
// module hands out one table of its functions; loader.cpp implements sound.h by calling them.
// Besides libfluidsynth the module links libsndfile (the file formats) and libebur128 (the
// loudness measurement); it compiles nothing of base/.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sound/sound.h"

namespace tovra {

constexpr int kSoundModuleVersion = 2;  // raised whenever the table below changes
constexpr const char* kSoundModuleFile = "tovra-sound.so";
constexpr const char* kSoundModuleEntry = "tovra_sound_module";

// The module's side of sound.h. It opens no file: the program reads the MIDI file and gives its
// bytes, and a sound file is written into the stream the program's output service opened (a
// temporary that the program commits, or discards on failure and on a signal). The SoundFont is
// the one file the synthesizer itself reads.
namespace synth {
SoundResult renderSound(const MidiSource& midi, const std::string& soundFont, SoundFormat format,
                        const LevelRequest& level, std::FILE* out, const RenderProgress& progress, LevelReport& report,
                        std::string* detail);
SoundResult renderFrames(const MidiSource& midi, const std::string& soundFont, const RenderProgress& progress,
                         const FrameSink& sink, double limitSeconds, std::string* detail);
SoundResult playMidi(const MidiSource& midi, const std::string& soundFont, const PlaybackStop& stop,
                     std::string* detail, const PlaybackRequest& request);
}  // namespace synth

struct SoundModule {
  int version;
  decltype(&synth::renderSound) renderSound;
  decltype(&synth::renderFrames) renderFrames;
  decltype(&synth::playMidi) playMidi;
};

// Why the module cannot be loaded ("" when it can): the places looked in and the loader's words.
std::string soundModuleProblem();

}  // namespace tovra
