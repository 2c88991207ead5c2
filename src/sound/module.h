// The synthesizer as a loadable module. libfluidsynth brings some sixty shared libraries with
// it (audio servers, glib, sndfile); linked into the program they would be mapped by every run,
// also by the runs that never render or play. So the sound room with libfluidsynth is built as
// the module tovra-sound.so, and the program loads it only when a run asks for sound. The
// module hands out one table of its functions; loader.cpp implements sound.h by calling them.
#pragma once

#include <string>
#include <vector>

#include "sound/sound.h"

namespace tovra {

constexpr int kSoundModuleVersion = 1;  // raised whenever the table below changes
constexpr const char* kSoundModuleFile = "tovra-sound.so";
constexpr const char* kSoundModuleEntry = "tovra_sound_module";

struct SoundModule {
  int version;
  SoundResult (*findSoundFontIn)(const std::vector<std::string>& folders, const std::string& requested,
                                 std::string& path, std::string* detail);
  SoundResult (*renderFrames)(const std::string& midiPath, const std::string& soundFont,
                              const RenderProgress& progress, const FrameSink& sink, double limitSeconds,
                              std::string* detail);
  SoundResult (*renderWav)(const std::string& midiPath, const std::string& wavPath, const std::string& soundFont,
                           const RenderProgress& progress, std::string* detail);
  SoundResult (*playMidi)(const std::string& midiPath, const std::string& soundFont, const PlaybackStop& stop,
                          std::string* detail, const std::string& audioDriver);
};

// Why the module cannot be loaded ("" when it can): the places looked in and the loader's words.
std::string soundModuleProblem();

}  // namespace tovra
