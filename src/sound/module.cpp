// The entry of the module tovra-sound.so: the table of the sound room's functions (sound.cpp).
#include "sound/module.h"

extern "C" __attribute__((visibility("default"))) const tovra::SoundModule* tovra_sound_module() {
  static const tovra::SoundModule table{
      tovra::kSoundModuleVersion,
      &tovra::synth::renderSound,
      &tovra::synth::renderFrames,
      &tovra::synth::playMidi,
  };
  return &table;
}
