// Hearing the piece: the SoundFont, the WAV render with its progress line, and playback.
#include "driver/listen.h"

#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/terminal.h"
#include "sound/sound.h"

namespace tovra {
namespace {

void fail(Run& run, SoundResult result, const std::string& detail) {
  complain(run.diagnostics, "", "%s", soundMessage(result, detail).c_str());
  // Built with the synthesizer, but its module could not be loaded: the detail says why.
  if (result == SoundResult::NoSynthesizer && !detail.empty()) complain(run.diagnostics, "", "%s", detail.c_str());
}

// The progress line of a render: on a terminal only, once the render has taken a second, and
// not under --quiet. It is rewritten in place and ended with a line feed.
class RenderProgressLine {
 public:
  RenderProgressLine(Diagnostics& diagnostics, const std::string& wavName)
      : line_(diagnostics), wavName_(wavName) {
    show_ = diagnostics.stream != nullptr && isatty(fileno(diagnostics.stream));
  }

  RenderProgress progress() {
    RenderProgress p;
    p.step = [this](double fraction, double seconds) {
      if (show_ && seconds >= 1.0) {
        line_.show("rendering %s: %3d%%", wavName_.c_str(), static_cast<int>(fraction * 100));
      }
    };
    p.finish = [this] { line_.end(); };
    p.stop = [] { return interruptRequested(); };
    return p;
  }

 private:
  ProgressLine line_;
  std::string wavName_;
  bool show_ = false;
};

std::string minutesText(double seconds) {
  const long tenths = static_cast<long>(seconds * 10 + 0.5);
  char text[64];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

bool render(Run& run, const std::string& midi, const std::string& wav, const std::string& font) {
  RenderProgressLine line(run.diagnostics, wav);
  const RenderProgress progress = line.progress();
  std::string detail;
  const auto start = std::chrono::steady_clock::now();
  const SoundResult result = renderWav(midi, wav, font, progress, &detail);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result == SoundResult::Stopped) {
    inform(run.diagnostics, "render of %s stopped; no WAV file written", wav.c_str());
    return false;
  }
  if (result != SoundResult::Done) {
    fail(run, result, detail);
    return false;
  }
  struct stat info {};
  const double audio = ::stat(wav.c_str(), &info) == 0 && info.st_size >= 44
                           ? static_cast<double>(info.st_size - 44) / (kSampleRate * kWavChannels * 2)
                           : 0.0;
  inform(run.diagnostics, "wrote %s (%s of audio, rendered in %.1f s)", wav.c_str(),
         minutesText(audio).c_str(), took);
  return true;
}

ListenResult play(Run& run, const std::string& midi, const std::string& font) {
  const char* forced = std::getenv(kAudioDriverVariable);
  const std::string driver = forced != nullptr ? forced : "";
  const PlaybackStop stop = [&] {
    return escapePressed(nullptr) || interruptRequested() || (run.stopPlayback && run.stopPlayback());
  };
  inform(run.diagnostics, "playing %s (Escape or Ctrl-C stops)", midi.c_str());
  std::string detail;
  const SoundResult result = playMidi(midi, font, stop, &detail, driver);
  if (result == SoundResult::Stopped) return ListenResult::Stopped;
  if (result != SoundResult::Done) {
    fail(run, result, detail);
    return ListenResult::Failed;
  }
  return ListenResult::Done;
}

}  // namespace

ListenResult listenToMidiFile(Run& run) {
  const LongOptions& asked = run.settings.extended;
  const bool wantWav = !asked.wavFileName.empty();
  if (!wantWav && !asked.play) return ListenResult::NotAsked;
  std::fflush(run.console.screen);  // the screen text comes first on a shared terminal
  // Ctrl-C stops the render (its temporary file removed) or the playback, and ends the program
  // in order with the terminal given back.
  catchInterrupt();
  std::string font, detail;
  const SoundResult found = findSoundFont(asked.soundFontName, font, &detail);
  if (found != SoundResult::Done) {
    fail(run, found, detail);
    return ListenResult::Failed;
  }
  const std::string& midi = run.settings.midiFileName;
  if (wantWav && refuseReplacingInput(run.diagnostics, run.inputs, asked.wavFileName, "WAV file")) {
    return ListenResult::Failed;
  }
  if (asked.dryRun) {
    if (wantWav) {
      inform(run.diagnostics, "would render %s to %s with %s", midi.c_str(), asked.wavFileName.c_str(),
             font.c_str());
    }
    if (asked.play) inform(run.diagnostics, "would play %s with %s", midi.c_str(), font.c_str());
    return ListenResult::DryRun;
  }
  bool failed = false;
  if (wantWav && !render(run, midi, asked.wavFileName, font)) {
    failed = true;
    if (interruptRequested()) return ListenResult::Failed;  // Ctrl-C during the render: no playback
  }
  if (asked.play) {
    const ListenResult played = play(run, midi, font);
    if (played != ListenResult::Done && played != ListenResult::Stopped) failed = true;
    if (!failed) return played;
  }
  return failed ? ListenResult::Failed : ListenResult::Done;
}

}  // namespace tovra
