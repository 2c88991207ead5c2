// The parts of the sound room that need no synthesizer: the messages, the standard SoundFont
// folders and names, and the length of a MIDI file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "midi/scan.h"
#include "sound/sound.h"

namespace tovra {

std::string soundMessage(SoundResult result, const std::string& detail) {
  std::string text = kSoundMessages[static_cast<size_t>(result)].text;
  const size_t slot = text.find("{}");
  if (slot == std::string::npos) return text;
  if (!detail.empty()) return text.replace(slot, 2, detail);
  // No detail: drop the slot with the parenthesis and space around it.
  size_t begin = slot, end = slot + 2;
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

bool midiLength(const std::string& bytes, double& seconds, std::string& reason) {
  MidiFacts facts;
  if (!scanMidiFile(bytes, facts, reason)) return false;
  seconds = facts.seconds;
  return true;
}

}  // namespace tovra
