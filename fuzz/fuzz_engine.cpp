// Fuzz target: a whole run through the engine's entry point, from the rule and map texts to the
// MIDI file's bytes.
//
// The input is a settings byte, then the rule file, then (after a byte 0x1E) the map file. The
// settings byte gives the recursion depth (its low three bits: 0 to 7, so a run stays short), a
// mutation count of 0 to 3 (bits 3 and 4), split tracks (bit 5) and a small production space
// (bit 6: 64 KB instead of 1 MB). Every run must end with a result that has a message, and every
// MIDI file the engine hands over must read back as a format-1 file of the tracks the lists hold.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/midi_check.h"
#include "midi/save.h"

namespace {

class Collect final : public tovra::EngineHost {
 public:
  std::string midi;
  bool begun = false;
  bool committed = false;
  tovra::SaveStatus beginMidiFile(const std::string&) override {
    begun = true;
    return tovra::SaveStatus::kWritten;
  }
  bool midiBytes(std::string_view chunk) override {
    if (!begun || committed) tovra_fuzz::fail("MIDI bytes outside the file");
    midi.append(chunk);
    return true;
  }
  bool commitMidiFile() override {
    committed = true;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovra;
  const uint8_t flags = size > 0 ? data[0] : 0;
  const std::vector<std::string_view> parts = tovra_fuzz::splitParts(data + (size > 0 ? 1 : 0),
                                                                     size > 0 ? size - 1 : 0, '\x1e', 2);
  EngineRequest request;
  request.ruleFileName = "fuzz.l";
  request.ruleText = std::string(parts[0]);
  if (parts.size() > 1) {
    request.haveMap = true;
    request.mapText = std::string(parts[1]);
    request.mapFileName = "fuzz.ini";
  }
  request.recursionDepth = flags & 7;
  request.mutationCount = (flags >> 3) & 3;
  request.splitTracks = (flags & 0x20) != 0;
  request.productionSpaceSize = (flags & 0x40) != 0 ? 65536 : 1048576;
  request.seedGiven = true;
  request.ruleSeed = static_cast<int32_t>(size);
  request.interpretationSeed = static_cast<int32_t>(size * 7);

  Collect host;
  EngineRun run;
  const EngineResult result = runEngine(request, host, run);
  if (static_cast<size_t>(result) >= static_cast<size_t>(EngineResult::kCount)) tovra_fuzz::fail("result out of range");
  const bool written = result == EngineResult::kDone || result == EngineResult::kNoObjects;
  if (written != host.committed) tovra_fuzz::fail("the result and the MIDI file disagree");
  if (written) {
    int expected = 1;
    if (request.splitTracks) {
      InstrumentTracks tables;
      expected += countInstrumentTracks(run.lists, tables);
    } else {
      for (bool used : run.lists.channelUsed) expected += used ? 1 : 0;
    }
    const std::vector<uint8_t> bytes(host.midi.begin(), host.midi.end());
    const tovra_fuzz::MidiCheck check = tovra_fuzz::checkMidiFile(bytes, expected);
    if (!check.ok) tovra_fuzz::fail(check.problem.c_str());
  }
  return 0;
}
