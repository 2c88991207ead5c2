// The sound room of a build with libfluidsynth, as the program sees it: each request loads the
// module tovra-sound.so (see module.h) through base/modules.h and calls it.
#include <string>
#include <vector>

#include "base/modules.h"
#include "sound/module.h"

namespace tovra {
namespace {

// The module's table, or null with the reason.
const SoundModule* soundModule(std::string& reason) {
  const ModuleRequest request{kSoundModuleFile, kSoundModuleEntry, kSoundModuleVersion, "the synthesizer module"};
  return static_cast<const SoundModule*>(loadModule(request, reason));
}

const SoundModule* moduleOrSay(std::string* detail) {
  std::string reason;
  const SoundModule* module = soundModule(reason);
  if (module == nullptr && detail != nullptr) *detail = reason;
  return module;
}

}  // namespace

std::string soundModuleProblem() {
  std::string reason;
  soundModule(reason);
  return reason;
}

bool synthesizerAvailable() { return soundModuleProblem().empty(); }

SoundResult findSoundFontIn(const std::vector<std::string>& folders, const std::string& requested,
                            std::string& path, std::string* detail) {
  const SoundModule* module = moduleOrSay(detail);
  return module == nullptr ? SoundResult::NoSynthesizer : module->findSoundFontIn(folders, requested, path, detail);
}

SoundResult findSoundFont(const std::string& requested, std::string& path, std::string* detail) {
  return findSoundFontIn(standardSoundFontFolders(), requested, path, detail);
}

SoundResult renderFrames(const std::string& midiPath, const std::string& soundFont, const RenderProgress& progress,
                         const FrameSink& sink, double limitSeconds, std::string* detail) {
  const SoundModule* module = moduleOrSay(detail);
  return module == nullptr ? SoundResult::NoSynthesizer
                           : module->renderFrames(midiPath, soundFont, progress, sink, limitSeconds, detail);
}

SoundResult renderWav(const std::string& midiPath, const std::string& wavPath, const std::string& soundFont,
                      const RenderProgress& progress, std::string* detail) {
  const SoundModule* module = moduleOrSay(detail);
  return module == nullptr ? SoundResult::NoSynthesizer
                           : module->renderWav(midiPath, wavPath, soundFont, progress, detail);
}

SoundResult playMidi(const std::string& midiPath, const std::string& soundFont, const PlaybackStop& stop,
                     std::string* detail, const std::string& audioDriver) {
  const SoundModule* module = moduleOrSay(detail);
  return module == nullptr ? SoundResult::NoSynthesizer
                           : module->playMidi(midiPath, soundFont, stop, detail, audioDriver);
}

}  // namespace tovra
