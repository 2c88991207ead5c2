// Track assembly and the MIDI file save: a format-1 file whose track 0 is a conductor track (the
// text event describing the run and the tempo), followed by one track per used channel list or,
// when tracks are split, one per pair of channel list and program.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/console.h"
#include "midi/format.h"
#include "midi/lists.h"
#include "midi/writer.h"

namespace tovra {

constexpr int kPrograms = 255;

// What the save needs to know of the run.
struct MidiFileRequest {
  std::string fileName;
  bool splitTracks = false;
  int32_t tempoMicroseconds = 500000;
  bool writeParameters = true;
  // For the text event:
  std::string ruleFileName;
  std::string mapFileName;
  std::string recursionDepthText;
  float basicAngle = 10;
  bool mutated = false;
};

// The split-mode tables, rebuilt for each save.
struct InstrumentTracks {
  std::array<std::array<bool, kPrograms>, kChannelLists> instrumentUsed{};
  std::array<uint8_t, kPrograms> instrumentChannel{};
};

// Builds the split-mode tables; returns the number of (list, program) pairs.
int countInstrumentTracks(const MidiNoteList& lists, InstrumentTracks& tables);

// The text of the text event: "Tovra v0.7CL: NAME (mutated): recursions=..., angle=..., Map file: ... ".
std::string parameterText(const MidiFileRequest& request);

// Writes the whole file to `sink` through the writer (a list kept as its track's bytes goes out
// as it is; tracks split by instrument need linked lists: linkMidiNoteLists), the header chunk and then each track chunk
// whole, the conductor track first. Returns kDone or the first failure's reason (which the
// writer keeps too).
MidiWriteResult writeMidiTracks(MidiWriter& writer, const MidiNoteList& lists, const MidiFileRequest& request, MidiSink sink);

}  // namespace tovra
