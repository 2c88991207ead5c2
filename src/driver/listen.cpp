// Hearing the piece: the SoundFont, the WAV render with its progress line, and playback.
#include "driver/listen.h"

#include "base/durations.h"
#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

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
  RenderProgressLine(Diagnostics& diagnostics, const std::string& wavName, const char* doing = "rendering")
      : line_(diagnostics), wavName_(wavName), doing_(doing) {
    show_ = diagnostics.stream != nullptr && isatty(fileno(diagnostics.stream));
  }

  RenderProgress progress() {
    RenderProgress p;
    p.step = [this](double fraction, double seconds) {
      if (show_ && seconds >= 1.0) {
        line_.show("%s %s: %3d%%", doing_, wavName_.c_str(), static_cast<int>(fraction * 100));
      }
    };
    p.finish = [this] { line_.end(); };
    // Escape stops a render as Ctrl-C does.
    p.stop = [] { return escapePressed(nullptr) || interruptRequested(); };
    return p;
  }

 private:
  ProgressLine line_;
  std::string wavName_;
  const char* doing_;
  bool show_ = false;
};

const char* formatName(const std::string& path) {
  SoundFormat format = SoundFormat::kWav;
  soundFormatOf(path, format);
  return kSoundFormats[static_cast<size_t>(format)].name;
}

LevelRequest levelRequest(const LongOptions& asked) {
  LevelRequest level;
  level.normalise = !asked.loudnessOff;
  level.targetLufs = asked.loudnessLufs;
  return level;
}

// "gain +9.3 dB, peaks limited by up to 2.1 dB" or "gain +9.3 dB, no limiting".
std::string levelText(const LevelReport& report) {
  char text[128];
  if (report.limitedDb < -0.05) {
    std::snprintf(text, sizeof text, "gain %+.1f dB, peaks limited by up to %.1f dB", report.gainDb,
                  -report.limitedDb);
  } else {
    std::snprintf(text, sizeof text, "gain %+.1f dB, no limiting", report.gainDb);
  }
  return text;
}

// What a render did to the level, for the summary line: "; -16.0 LUFS, true peak -1.6 dBTP
// (gain +9.3 dB, no limiting)".
std::string levelSummary(const LevelReport& report) {
  if (!report.normalised) return "";
  if (!report.measurable) return "; too short or too quiet to measure its loudness: level left as rendered";
  char text[96];
  std::snprintf(text, sizeof text, "; %.1f LUFS, true peak %.1f dBTP", report.outputLufs, report.outputPeakDbtp);
  return text + (" (" + levelText(report) + ")");
}

// Done, Stopped (by Escape or Ctrl-C: said) or a failure (said).
SoundResult render(Run& run, const std::string& midi, const std::string& path, const std::string& font,
                   LevelReport& report) {
  RenderProgressLine line(run.diagnostics, path);
  const RenderProgress progress = line.progress();
  std::string detail;
  const double start = monotonicSeconds();
  const SoundResult result =
      renderSoundFile(midi, path, font, levelRequest(run.settings.extended), progress, &report, &detail);
  const double took = monotonicSeconds() - start;
  if (result == SoundResult::Stopped) {
    inform(run.diagnostics, "render of %s stopped; no %s file written", path.c_str(), formatName(path));
    return result;
  }
  if (result != SoundResult::Done) {
    fail(run, result, detail);
    return result;
  }
  const double audio = static_cast<double>(report.frames) / kSampleRate;
  inform(run.diagnostics, "wrote %s (%s of audio, rendered in %.1f s)%s", path.c_str(), minutesText(audio).c_str(),
         took, levelSummary(report).c_str());
  return result;
}

ListenResult play(Run& run, const std::string& midi, const std::string& font, const LevelReport& rendered) {
  const char* forced = std::getenv(kAudioDriverVariable);
  PlaybackRequest request;
  request.audioDriver = forced != nullptr ? forced : "";
  request.level = levelRequest(run.settings.extended);
  request.rendered = &rendered;
  const PlaybackStop stop = [&] {
    return escapePressed(nullptr) || interruptRequested() || (run.stopPlayback && run.stopPlayback());
  };
  // The measuring pass before a playback shows its progress as a render does.
  RenderProgressLine line(run.diagnostics, midi, "measuring");
  request.measuring = line.progress();
  request.measuring.stop = stop;
  // Said once the audio output is open: without one, the one line is the failure's.
  request.started = [&](const LevelReport& level) {
    if (level.normalised && level.measurable) {
      inform(run.diagnostics, "playing %s at %.1f LUFS (gain %+.1f dB, true peaks held under %.1f dBTP; Escape or "
             "Ctrl-C stops)", midi.c_str(), request.level.targetLufs, level.gainDb, request.level.ceilingDbtp);
    } else {
      inform(run.diagnostics, "playing %s (Escape or Ctrl-C stops)", midi.c_str());
    }
  };
  std::string detail;
  const SoundResult result = playMidi(midi, font, stop, &detail, request);
  if (result == SoundResult::Stopped) return ListenResult::Stopped;
  if (result != SoundResult::Done) {
    fail(run, result, detail);
    return ListenResult::Failed;
  }
  return ListenResult::Done;
}

}  // namespace

bool refuseSoundRequest(Run& run) {
  const LongOptions& asked = run.settings.extended;
  SoundFormat format = SoundFormat::kWav;
  if (!asked.wavFileName.empty() && !soundFormatOf(asked.wavFileName, format)) {
    complain(run.diagnostics, asked.wavFileName, "%s", soundFormatRule().c_str());
    return true;
  }
  const char* forced = std::getenv(kAudioDriverVariable);
  if (asked.play && forced != nullptr && *forced != '\0' && !knownAudioDriver(forced)) {
    std::string known;
    for (const char* name : kAudioDrivers) known += (known.empty() ? "" : ", ") + std::string(name);
    complain(run.diagnostics, "", "%s=%s is not an audio driver tovra plays through (%s)", kAudioDriverVariable,
             forced, known.c_str());
    return true;
  }
  return false;
}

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
  const std::string what = std::string(formatName(asked.wavFileName)) + " file";
  if (wantWav && refuseReplacingInput(run.diagnostics, run.inputs, asked.wavFileName, what.c_str())) {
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
  LevelReport rendered;
  const SoundResult rendering = wantWav ? render(run, midi, asked.wavFileName, font, rendered) : SoundResult::Done;
  if (rendering != SoundResult::Done) {
    failed = true;
    rendered = LevelReport{};
    // Escape or Ctrl-C during the render: no playback.
    if (rendering == SoundResult::Stopped) return ListenResult::Failed;
  }
  if (asked.play) {
    const ListenResult played = play(run, midi, font, rendered);
    if (played != ListenResult::Done && played != ListenResult::Stopped) failed = true;
    if (!failed) return played;
  }
  return failed ? ListenResult::Failed : ListenResult::Done;
}

}  // namespace tovra
