// The parts of the sound room that need no synthesizer: the messages, the standard SoundFont
// folders and names, the file formats and audio drivers by name, and the MIDI file read with its
// length.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "midi/scan.h"
#include "sound/sound.h"

namespace tovra {

// Puts detail in the first "{}" of the result's message; a message with no slot comes back
// unchanged and detail is dropped. The result indexes the table unchecked, so it must be one that
// has a message.
std::string soundMessage(SoundResult result, const std::string& detail) {
  std::string text = kSoundMessages[static_cast<size_t>(result)].text;
  const size_t slot = text.find("{}");
  if (slot == std::string::npos) return text;
  if (!detail.empty()) return text.replace(slot, 2, detail);
  // No detail: drop the slot with the parenthesis and space around it.
  size_t begin = slot, end = slot + 2;
  // Both parentheses must touch the slot, or only the two braces go. With no detail, "failed ({})"
  // becomes "failed", the space before the parenthesis going too.
  if (begin > 0 && text[begin - 1] == '(' && end < text.size() && text[end] == ')') {
    --begin;
    ++end;
    if (begin > 0 && text[begin - 1] == ' ') --begin;
  }
  return text.erase(begin, end - begin);
}

std::vector<std::string> standardSoundFontFolders() { return {"/usr/share/sounds/sf2", "/usr/share/sounds/sf3"}; }

std::vector<std::string> standardSoundFontNames() {
  return {"default-GM.sf2", "default-GM.sf3", "FluidR3_GM.sf2", "FluidR3_GM.sf3", "TimGM6mb.sf2"};
}

// The first entry whose extension ends the path wins; format is left untouched when none does.
bool soundFormatOf(const std::string& path, SoundFormat& format) {
  for (const SoundFormatName& kind : kSoundFormats) {
    const std::string extension = kind.extension;
    // Also keeps the subtraction below from wrapping around on a short path.
    if (path.size() <= extension.size()) continue;
    const std::string tail = path.substr(path.size() - extension.size());
    // Only the path's side is lowered, so the table's extensions must be in lower case. The cast
    // is needed because tolower is undefined for negative char values.
    if (std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      format = kind.format;
      return true;
    }
  }
  return false;
}

std::string soundFormatRule() {
  std::string rule = "the sound file's name must end in ";
  for (size_t i = 0; i < kSoundFormats.size(); ++i) {
    // Three extensions read as "a, b or c".
    if (i > 0) rule += i + 1 == kSoundFormats.size() ? " or " : ", ";
    rule += kSoundFormats[i].extension;
  }
  return rule;
}

// The match is exact, case included.
bool knownAudioDriver(const std::string& name) {
  return std::any_of(kAudioDrivers.begin(), kAudioDrivers.end(), [&](const char* known) { return name == known; });
}

SoundResult readMidiSource(const std::string& midiPath, MidiSource& midi, std::string* detail) {
  std::string reason;
  // The scan runs only if the read succeeded, so reason comes from the step that failed.
  if (!readWholeFile(midiPath, midi.bytes, reason) || !midiLength(midi.bytes, midi.seconds, reason)) {
    if (detail != nullptr) *detail = midiPath + ": " + reason;
    return SoundResult::MidiUnreadable;
  }
  return SoundResult::Done;
}

// seconds is written only after a successful scan.
bool midiLength(const std::string& bytes, double& seconds, std::string& reason) {
  MidiFacts facts;
  if (!scanMidiFile(bytes, facts, reason)) return false;
  seconds = facts.seconds;
  return true;
}

}  // namespace tovra
