// Fuzz target: both interpretation passes with the note routines and the channel event lists,
// then the whole MIDI file written into a temporary file and read back by an independent
// checker.
//
// The input has up to three parts separated by zero bytes, the production string last:
//   production                         default maps, angle 10, thickness 10
//   map file \0 production             the map file text is read by the map reader first
//   numbers \0 map file \0 production  numbers: basic angle, initial thickness, split tracks
//                                      (nonzero = -t) and a seed used when the map gives none
// The production is cut to 8 KB, enough to fill the state stack of 2047 entries.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/midi_check.h"
#include "interpret/checks.h"
#include "interpret/passes.h"
#include "mapping/maps.h"
#include "midi/lists.h"
#include "midi/save.h"
#include "midi/writer.h"

namespace {

constexpr size_t kProductionCap = 8192;

struct Numbers {
  float angle = 10.0f;
  float thickness = 10.0f;
  bool split = false;
  int32_t seed = 0;
};

// Reads the numbers part as the rule file and the command line would read their numbers.
Numbers readNumbers(std::string_view text) {
  Numbers numbers;
  std::string copy(text);
  std::vector<std::string> words;
  std::string word;
  for (char c : copy) {
    if (c == ' ' || c == '\n' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  if (words.size() > 0) numbers.angle = static_cast<float>(tovra::parseReal(words[0].c_str()));
  if (words.size() > 1) numbers.thickness = static_cast<float>(tovra::parseReal(words[1].c_str()));
  if (words.size() > 2) numbers.split = tovra::parseInt(words[2].c_str()) != 0;
  if (words.size() > 3) numbers.seed = tovra::parseInt(words[3].c_str());
  return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovra;

  std::vector<std::string_view> parts = tovra_fuzz::splitParts(data, size, '\0', 3);
  Numbers numbers;
  std::string_view mapText;
  std::string_view productionText = parts.back();
  if (parts.size() == 3) numbers = readNumbers(parts[0]);
  if (parts.size() >= 2) mapText = parts[parts.size() - 2];
  if (productionText.size() > kProductionCap) productionText = productionText.substr(0, kProductionCap);
  const std::string production(productionText);

  Console console = tovra_fuzz::silentConsole();
  Maps maps;
  initMapRecords(maps);
  if (parts.size() >= 2 && readMapText(maps, mapText, "fuzz.ini") != MapReadResult::kDone) {
    tovra_fuzz::fail("map file not read");
  }
  if (maps.tempo <= 0) tovra_fuzz::fail("the map file admitted a tempo of 0 or less");
  const int32_t seed = maps.haveSeed ? maps.seed : numbers.seed;

  auto turtle = std::make_unique<Turtle>();
  MidiNoteList lists;
  Random random;
  Interpretation run(console, *turtle, maps, lists, random, production.c_str(), numbers.thickness);
  if (!interpretationGoesOn(runInterpretation(run, numbers.angle, seed))) {
    clearMidiNoteLists(lists);
    return 0;
  }

  // The checks after the interpretation, told to no stream: counts that make sense.
  {
    const Restrikes restrikes = countRestrikes(lists);
    if (restrikes.count < 0 || restrikes.firstChannel < 0 || restrikes.firstChannel >= kChannelLists) {
      tovra_fuzz::fail("re-strikes out of range");
    }
    if (run.checks.pitch.count > 0 && (run.checks.pitch.became < 0 || run.checks.pitch.became > 127)) {
      tovra_fuzz::fail("a wrapped pitch that became no key");
    }
    Diagnostics silent;
    silent.stream = nullptr;
    reportPlayChecks(silent, "f", run.checks, restrikes, lists.channelUsed[9]);
  }

  // The list invariants the writer relies on: each list's events in time order.
  for (int list = 0; list < kChannelLists; ++list) {
    uint64_t time = 0;
    for (const MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
      if ((e->status & 0x0F) != list) tovra_fuzz::fail("event on the wrong channel for its list");
      if (e->data1 > 127 || e->data2 > 127) tovra_fuzz::fail("event data above 127");
      time += e->delta;
      if (time > 0xFFFFFFFFull) tovra_fuzz::fail("list time beyond 32 bits");
    }
    if (lists.listHead[list] != nullptr && !lists.channelUsed[list]) tovra_fuzz::fail("filled list not marked used");
    // Every note is a note-on that carries its program change and a note-off of the same number,
    // in that order;
    // checked while the turtle's time stays below 2^31 ticks (some four months at the default
    // tempo), beyond which it wraps and a note-off can land before its own note-on.
    if (time >= 0x80000000ull) continue;
    int open[128] = {};
    for (const MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
      const int type = e->status & 0xF0;
      if (type == 0x90) {
        ++open[e->data1 & 0x7F];
        if (e->program > 127) tovra_fuzz::fail("a note-on without its program change");
      } else if (type == 0x80) {
        if (--open[e->data1 & 0x7F] < 0) tovra_fuzz::fail("note-off before its note-on");
      } else {
        tovra_fuzz::fail("an event that is neither a note-on nor a note-off");
      }
    }
    for (int n : open) {
      if (n != 0) tovra_fuzz::fail("a note-on without its note-off");
    }
  }

  MidiFileRequest request;
  request.fileName = "fuzz.mid";
  request.splitTracks = numbers.split;
  request.tempoMicroseconds = 60000000 / maps.tempo;
  request.writeParameters = maps.writeParameters;
  request.ruleFileName = "fuzz.l";
  request.mapFileName = "fuzz.ini";
  request.recursionDepthText = "3";
  request.basicAngle = numbers.angle;

  std::string encoded;
  MidiWriter writer;
  const MidiWriteResult result = writeMidiTracks(writer, lists, request, midiSinkTo(encoded));
  if (result == MidiWriteResult::kDone) {
    if (writer.failed) tovra_fuzz::fail("writer reports success after a failure");
    int expected = 1;
    if (numbers.split) {
      InstrumentTracks tables;
      expected += countInstrumentTracks(lists, tables);
    } else {
      for (bool used : lists.channelUsed) expected += used ? 1 : 0;
    }
    const std::vector<uint8_t> bytes(encoded.begin(), encoded.end());
    const tovra_fuzz::MidiCheck check = tovra_fuzz::checkMidiFile(bytes, expected);
    if (!check.ok) {
      // For the post-mortem: TOVRA_FUZZ_MIDI_OUT names a file that receives the bad bytes.
      if (const char* dump = std::getenv("TOVRA_FUZZ_MIDI_OUT")) {
        if (std::FILE* out = std::fopen(dump, "wb")) {
          std::fwrite(bytes.data(), 1, bytes.size(), out);
          std::fclose(out);
        }
      }
      tovra_fuzz::fail(check.problem.c_str());
    }
  } else if (!writer.failed || writer.failure == MidiWriteResult::kDone) {
    tovra_fuzz::fail("writer failed without a reason");
  }
  clearMidiNoteLists(lists);
  return 0;
}
