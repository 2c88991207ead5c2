// The sound room of a build with libfluidsynth, as the program sees it: the SoundFont search,
// the MIDI file read, and the sound file opened and committed through the program's output
// service (base/files.h); the synthesis itself is the module tovra-sound.so's (see module.h),
// loaded through base/modules.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/durations.h"
#include "base/files.h"
#include "base/modules.h"
#include "sound/module.h"

namespace tovra {
namespace {

// The module's table, or null with the reason.
const SoundModule* soundModule(std::string& reason) {
  const ModuleRequest request{kSoundModuleFile, kSoundModuleEntry, kSoundModuleVersion, "the synthesizer module"};
  return static_cast<const SoundModule*>(loadModule(request, reason));
}

// Returns null when the module cannot be loaded, with the reason put into detail if the caller
// gave one; on success detail is left as it was. The sound functions below call this first, so a
// missing synthesizer is reported before any path or piece is looked at.
const SoundModule* moduleOrSay(std::string* detail) {
  std::string reason;
  const SoundModule* module = soundModule(reason);
  if (module == nullptr && detail != nullptr) *detail = reason;
  return module;
}

void setDetail(std::string* detail, const std::string& text) {
  if (detail != nullptr) *detail = text;
}

// Writes reason only on failure, so a caller trying several files in turn may find an earlier
// file's reason still in it after a success.
bool readableFile(const std::string& path, std::string& reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  // A directory opens without error under O_RDONLY, so the open below would not turn it away.
  if (S_ISDIR(info.st_mode)) {
    reason = std::strerror(EISDIR);
    return false;
  }
  // Opening the file is the real test of permission; the descriptor is closed at once because
  // callers go on with the path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

// Why an output could not be opened, in the system's words where it gave any.
std::string openProblem(const std::string& path, int error) {
  // What already stands at the path comes before the error code: a directory or a device is named
  // as such, whatever errno held.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
  }
  // An error of 0 means the system gave no reason, and strerror would then describe a success.
  return error != 0 ? std::strerror(error) : "it cannot be written";
}

SoundResult notWritten(SoundFormat format) {
  return format == SoundFormat::kWav ? SoundResult::WavNotWritten : SoundResult::SoundFileNotWritten;
}

}  // namespace

std::string soundModuleProblem() {
  std::string reason;
  soundModule(reason);
  return reason;
}

// Asking this loads the module as a side effect; the answer rests on the reason staying empty when
// loading succeeds.
bool synthesizerAvailable() { return soundModuleProblem().empty(); }

// Sets path only when the result is Done. A requested SoundFont is taken or refused by itself: if
// it is unreadable, the standard folders are not tried in its place.
SoundResult findSoundFontIn(const std::vector<std::string>& folders, const std::string& requested, std::string& path,
                            std::string* detail) {
  if (moduleOrSay(detail) == nullptr) return SoundResult::NoSynthesizer;
  std::string reason;
  if (!requested.empty()) {
    if (!readableFile(requested, reason)) {
      setDetail(detail, requested + ": " + reason);
      return SoundResult::SoundFontUnreadable;
    }
    path = requested;
    return SoundResult::Done;
  }
  // Names are the outer loop, so an earlier name in any folder wins over a later name. With names
  // x, y and folders A, B the order is A/x, B/x, A/y, B/y.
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

SoundResult renderSoundFile(const std::string& midiPath, const std::string& path, const std::string& soundFont,
                            const LevelRequest& level, const RenderProgress& progress, LevelReport* report,
                            std::string* detail) {
  const SoundModule* module = moduleOrSay(detail);
  if (module == nullptr) return SoundResult::NoSynthesizer;
  SoundFormat format = SoundFormat::kWav;
  if (!soundFormatOf(path, format)) {
    setDetail(detail, path + ": " + soundFormatRule());
    return SoundResult::SoundFileNotWritten;
  }
  MidiSource midi;
  SoundResult result = readMidiSource(midiPath, midi, detail);
  if (result != SoundResult::Done) return result;
  // The test adds the longest release tail to the piece's length, since how soon the sound dies
  // away is known only after rendering. It runs before the output is opened.
  if (format == SoundFormat::kWav && midi.seconds + kMaxTailSeconds > kMaxWavSeconds) {
    setDetail(detail, midiPath + " lasts " + clockTextRoundedUp(midi.seconds) + "; a WAV file holds at most " +
                          clockTextRoundedUp(kMaxWavSeconds - 1));
    return SoundResult::PieceTooLong;
  }
  AtomicFile file;
  // Cleared so that a value left by an earlier call is not taken for the reason of this failure;
  // the same is done before the commit.
  errno = 0;
  if (!file.open(path)) {
    setDetail(detail, path + ": " + openProblem(path, errno));
    return notWritten(format);
  }
  // The module fills its report through a reference, so a caller that passes null gets a local one
  // that is dropped.
  LevelReport local;
  LevelReport& said = report != nullptr ? *report : local;
  result = module->renderSound(midi, soundFont, format, level, file.stream(), progress, said, detail);
  if (result != SoundResult::Done) return result;  // the temporary goes with `file`
  errno = 0;
  if (!file.commit()) {
    setDetail(detail, path + ": " + (errno != 0 ? std::strerror(errno) : "it could not be saved"));
    return notWritten(format);
  }
  return SoundResult::Done;
}

SoundResult renderWav(const std::string& midiPath, const std::string& wavPath, const std::string& soundFont,
                      const RenderProgress& progress, std::string* detail) {
  // Without normalising, the module writes in a single pass at 0 dB and without the limiter. The
  // format still follows the ending of wavPath.
  LevelRequest level;
  level.normalise = false;
  return renderSoundFile(midiPath, wavPath, soundFont, level, progress, nullptr, detail);
}

SoundResult renderFrames(const std::string& midiPath, const std::string& soundFont, const RenderProgress& progress,
                         const FrameSink& sink, double limitSeconds, std::string* detail) {
  const SoundModule* module = moduleOrSay(detail);
  if (module == nullptr) return SoundResult::NoSynthesizer;
  MidiSource midi;
  const SoundResult result = readMidiSource(midiPath, midi, detail);
  if (result != SoundResult::Done) return result;
  // A limitSeconds above 0 fixes the length of the render; otherwise it runs until the sound dies
  // away or the longest tail is reached.
  return module->renderFrames(midi, soundFont, progress, sink, limitSeconds, detail);
}

SoundResult playMidi(const std::string& midiPath, const std::string& soundFont, const PlaybackStop& stop,
                     std::string* detail, const PlaybackRequest& request) {
  const SoundModule* module = moduleOrSay(detail);
  if (module == nullptr) return SoundResult::NoSynthesizer;
  MidiSource midi;
  const SoundResult result = readMidiSource(midiPath, midi, detail);
  if (result != SoundResult::Done) return result;
  std::string reason;
  // Checked here because the module opens the audio output before it loads the SoundFont; an
  // unreadable file is thus reported without touching the audio device.
  if (!readableFile(soundFont, reason)) {
    setDetail(detail, soundFont + ": " + reason);
    return SoundResult::SoundFontUnreadable;
  }
  return module->playMidi(midi, soundFont, stop, detail, request);
}

}  // namespace tovra
