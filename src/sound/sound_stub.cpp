// The sound room of a build without libfluidsynth: every request answers that this build has no
// synthesizer.
#include "sound/sound.h"

namespace tovra {

// Constant answers that read none of their arguments: the query returns false and the other
// functions return NoSynthesizer at once, leaving the caller's out parameters as they were.
bool synthesizerAvailable() { return false; }

// Even a request naming a readable font gets this result, and path keeps its old contents, so use
// it only after Done.
SoundResult findSoundFontIn(const std::vector<std::string>&, const std::string&, std::string&, std::string*) {
  return SoundResult::NoSynthesizer;
}

SoundResult findSoundFont(const std::string&, std::string&, std::string*) { return SoundResult::NoSynthesizer; }

SoundResult renderSoundFile(const std::string&, const std::string&, const std::string&, const LevelRequest&,
                            const RenderProgress&, LevelReport*, std::string*) {
  return SoundResult::NoSynthesizer;
}

SoundResult renderWav(const std::string&, const std::string&, const std::string&, const RenderProgress&, std::string*) {
  return SoundResult::NoSynthesizer;
}

SoundResult renderFrames(const std::string&, const std::string&, const RenderProgress&, const FrameSink&, double,
                         std::string*) {
  return SoundResult::NoSynthesizer;
}

// Neither stop nor request.started is called, so a caller must not rely on started having run.
SoundResult playMidi(const std::string&, const std::string&, const PlaybackStop&, std::string*,
                     const PlaybackRequest&) {
  return SoundResult::NoSynthesizer;
}

}  // namespace tovra
