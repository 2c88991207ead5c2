// The sound room of a build with libfluidsynth, as the program sees it: each request loads the
// module tovra-sound.so (see module.h) and calls it. The module is looked for beside the
// program, in the installed library folder relative to it, and one folder up (the unit tests
// and benchmarks run from sub-folders of the build folder). Once loaded it stays loaded
// (RTLD_NODELETE): the synthesizer's libraries do not take being unloaded well.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sound/module.h"

#ifndef TOVRA_MODULE_LIBDIR
#define TOVRA_MODULE_LIBDIR "lib"
#endif

namespace tovra {
namespace {

std::vector<std::string> modulePlaces() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {kSoundModuleFile};  // the loader's own search path
  const std::filesystem::path folder = program.parent_path();
  return {(folder / kSoundModuleFile).string(),
          (folder.parent_path() / TOVRA_MODULE_LIBDIR / "tovra" / kSoundModuleFile).string(),
          (folder.parent_path() / kSoundModuleFile).string()};
}

// The module's table, or null with the reason.
const SoundModule* loadModule(std::string& reason) {
  reason.clear();
  for (const std::string& place : modulePlaces()) {
    if (place.find('/') != std::string::npos && ::access(place.c_str(), F_OK) != 0) continue;
    void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
      const char* said = ::dlerror();
      reason = said != nullptr ? std::string(said) : place + ": cannot be loaded";
      return nullptr;
    }
    using Entry = const SoundModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kSoundModuleEntry));
    const SoundModule* module = entry != nullptr ? entry() : nullptr;
    if (module == nullptr || module->version != kSoundModuleVersion) {
      reason = place + ": not the synthesizer module of this tovra";
      return nullptr;
    }
    return module;
  }
  std::string looked;
  for (const std::string& place : modulePlaces()) looked += (looked.empty() ? "" : ", ") + place;
  reason = "the synthesizer module is missing: looked for " + looked;
  return nullptr;
}

const SoundModule* moduleOrSay(std::string* detail) {
  std::string reason;
  const SoundModule* module = loadModule(reason);
  if (module == nullptr && detail != nullptr) *detail = reason;
  return module;
}

}  // namespace

std::string soundModuleProblem() {
  std::string reason;
  loadModule(reason);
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
