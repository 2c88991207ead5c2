// Rendering speed of the sound room on the bush F=F[+F]F[-F]F (angle 25.7): seconds of audio,
// seconds of wall time and the factor over real time.
//
//   sound_bench BUSH8.mid BUSH5.mid WORK_FOLDER [RUNS]
//
// The bush at depth 8 lasts 27 hours, far beyond the 6 h 45 min a WAV file can hold, so its first
// ten minutes are rendered into a sink that keeps nothing (the synthesizer's work without the
// disk). The bush at depth 5 (13 minutes) is rendered whole into a WAV file, disk included.
// Status 2 when the factor misses its target.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_common.h"
#include "sound/sound.h"

using namespace tovra;
using tovra::bench::now;
using tovra::bench::Timings;

namespace {

constexpr double kTargetFactor = 50;  // times real time, SoundFont loading included
constexpr double kBushSlice = 600;

bool fail(const char* what, SoundResult result, const std::string& detail) {
  std::fprintf(stderr, "sound_bench: %s: %s\n", what, soundMessage(result, detail).c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "use: %s BUSH8.mid BUSH5.mid WORK_FOLDER [RUNS]\n", argv[0]);
    return 1;
  }
  const std::string bush8 = argv[1], bush5 = argv[2], work = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  if (!synthesizerAvailable()) {
    std::printf("Sound: this build has no synthesizer; nothing to measure\n");
    return 0;
  }
  std::string font, detail;
  SoundResult result = findSoundFont("", font, &detail);
  if (result != SoundResult::Done) {
    std::printf("Sound: %s; nothing to measure\n", soundMessage(result, detail).c_str());
    return 0;
  }
  auto discard = [](const int16_t*, size_t) { return true; };

  // Loading the SoundFont (and a hundredth of a second of audio): the fixed cost of every render.
  Timings load;
  for (int i = 0; i < runs; ++i) {
    const double start = now();
    result = renderFrames(bush8, font, {}, discard, 0.01, &detail);
    if (result != SoundResult::Done) return fail("loading", result, detail), 1;
    load.add(now() - start);
  }

  Timings slice;
  for (int i = 0; i < runs; ++i) {
    const double start = now();
    result = renderFrames(bush8, font, {}, discard, kBushSlice, &detail);
    if (result != SoundResult::Done) return fail("bush, depth 8", result, detail), 1;
    slice.add(now() - start);
  }

  Timings whole;
  double wavSeconds = 0;
  const std::string wav = work + "/bush5.wav";
  for (int i = 0; i < runs; ++i) {
    const double start = now();
    result = renderWav(bush5, wav, font, {}, &detail);
    if (result != SoundResult::Done) return fail("bush, depth 5", result, detail), 1;
    whole.add(now() - start);
    if (std::FILE* f = std::fopen(wav.c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      wavSeconds = static_cast<double>(std::ftell(f) - 44) / (kSampleRate * 4);
      std::fclose(f);
    }
  }
  // The default level: the measuring pass, the limiter's pass where it acts, and the render.
  Timings levelled;
  LevelReport level;
  const std::string flac = work + "/bush5.flac";
  for (int i = 0; i < runs; ++i) {
    const double start = now();
    result = renderSoundFile(bush5, wav, font, LevelRequest{}, {}, &level, &detail);
    if (result != SoundResult::Done) return fail("bush, depth 5, at -16 LUFS", result, detail), 1;
    levelled.add(now() - start);
  }
  Timings flacTimes;
  for (int i = 0; i < runs; ++i) {
    const double start = now();
    result = renderSoundFile(bush5, flac, font, LevelRequest{}, {}, nullptr, &detail);
    if (result != SoundResult::Done) return fail("bush, depth 5, FLAC", result, detail), 1;
    flacTimes.add(now() - start);
  }
  const std::string tooLong = work + "/bush8.wav";
  const SoundResult refused = renderWav(bush8, tooLong, font, {}, &detail);

  std::printf("Sound: rendering with %s (best of %d, median in parentheses)\n", font.c_str(), runs);
  std::printf("  %-44s %10s %16s %18s %s\n", "case", "audio s", "wall s", "x real time", "target");
  std::printf("  %-44s %10.2f %7.3f (%6.3f) %18s %s\n", "SoundFont load + 0.01 s of audio", 0.01, load.best(),
              load.median(), "-", "-");
  const double sliceFactor = kBushSlice / slice.best();
  const double synthFactor = kBushSlice / std::max(slice.best() - load.best(), 1e-6);
  std::printf("  %-44s %10.0f %7.3f (%6.3f) %8.0f (%5.0f net) %s\n", "bush depth 8, first 10 min, no output",
              kBushSlice, slice.best(), slice.median(), sliceFactor, synthFactor,
              sliceFactor >= kTargetFactor ? "met" : "MISSED");
  const double wavFactor = wavSeconds / whole.best();
  std::printf("  %-44s %10.1f %7.3f (%6.3f) %8.0f %10s %s\n", "bush depth 5, whole piece to a WAV file", wavSeconds,
              whole.best(), whole.median(), wavFactor, "",
              wavFactor >= kTargetFactor ? "met" : "MISSED");
  const double levelFactor = wavSeconds / levelled.best();
  std::printf("  %-44s %10.1f %7.3f (%6.3f) %8.0f %10s %s\n", "the same at -16 LUFS (passes: measure, limit, write)",
              wavSeconds, levelled.best(), levelled.median(), levelFactor, "", levelFactor >= kTargetFactor ? "met" : "MISSED");
  const double flacFactor = wavSeconds / flacTimes.best();
  std::printf("  %-44s %10.1f %7.3f (%6.3f) %8.0f %10s %s\n", "the same at -16 LUFS into a FLAC file", wavSeconds,
              flacTimes.best(), flacTimes.median(), flacFactor, "", flacFactor >= kTargetFactor ? "met" : "MISSED");
  std::printf("  level: %.1f LUFS measured, gain %+.1f dB, limiter %.1f dB at most; written %.1f LUFS, %.1f dBTP\n",
              level.sourceLufs, level.gainDb, -level.limitedDb, level.outputLufs, level.outputPeakDbtp);
  std::printf("  target: >= %.0f x real time, SoundFont load included; net = load subtracted\n", kTargetFactor);
  std::printf("  bush depth 8 as a WAV file: %s\n", soundMessage(refused, detail).c_str());
  std::printf("  (at the net rate its 27 hours would take %.0f s)\n", 97656.25 / synthFactor);
  return sliceFactor >= kTargetFactor && wavFactor >= kTargetFactor && levelFactor >= kTargetFactor ? 0 : 2;
}
