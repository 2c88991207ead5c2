// The ports of a build without RtMidi: every request answers that this build has no MIDI output.
#include "midiout/midiout.h"

namespace tovra {

bool midiOutputAvailable() { return false; }

MidiOutResult listMidiPorts(std::vector<MidiPortName>&, std::string&) { return MidiOutResult::kNoMidiOutput; }

MidiOutResult openMidiOutput(const std::string&, std::unique_ptr<MidiOutput>&, std::string&) {
  return MidiOutResult::kNoMidiOutput;
}

}  // namespace tovra
