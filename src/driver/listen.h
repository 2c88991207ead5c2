// Hearing the piece: after the MIDI file is written, --wav renders it into a WAV file and --play
// plays it through the audio output, both through the sound room (sound/sound.h). Everything
// said here goes to standard error through the run's diagnostics; the screen text and TOVRA.LOG
// stay as they are.
#pragma once

#include <array>
#include <cstddef>

#include "driver/run.h"

namespace tovra {

// Forces FluidSynth's audio driver for --play by its name: one of sound.h's kAudioDrivers
// ("alsa", "jack", "oss", "pipewire", "pulseaudio", "sdl2"), or "none", which makes playback fail
// as it does on a machine without an audio device. Any other name is refused before the run.
constexpr const char* kAudioDriverVariable = "TOVRA_AUDIO_DRIVER";

enum class ListenResult {
  NotAsked,  // neither --wav nor --play
  Done,      // rendered and/or played to the end
  DryRun,    // --dry-run: said what would be rendered and played
  Stopped,   // playback stopped by Escape, Ctrl-C or the caller's stop check
  Failed,    // a message was given
};

struct ListenMessage {
  ListenResult result;
  const char* text;
  int exitCode;
};

inline constexpr std::array<ListenMessage, 5> kListenMessages{{
    {ListenResult::NotAsked, "nothing to hear", 0},
    {ListenResult::Done, "done", 0},
    {ListenResult::DryRun, "nothing rendered or played (dry run)", 0},
    {ListenResult::Stopped, "playback stopped", 0},
    {ListenResult::Failed, "failed", 1},
}};
static_assert(kListenMessages.size() == static_cast<size_t>(ListenResult::Failed) + 1,
              "one message per listen result");

inline int listenExitCode(ListenResult result) { return kListenMessages[static_cast<size_t>(result)].exitCode; }

// Before the run: a --wav name whose extension names no sound format, or (with --play) a
// TOVRA_AUDIO_DRIVER that is not one of the audio drivers, is said (an error) and refused: true,
// and the run ends with exit code 1 before anything is written.
bool refuseSoundRequest(Run& run);

// --wav and --play on the MIDI file the run has just written (run.settings.midiFileName): the
// SoundFont is looked up once, the WAV file rendered (a progress line on a terminal for renders
// longer than a second), then the piece played until its end, Escape, Ctrl-C or
// run.stopPlayback. A failure of the render does not keep the piece from being played.
ListenResult listenToMidiFile(Run& run);

}  // namespace tovra
