// The playground's way into the engine: one run from the texts the page holds to the bytes it
// offers, called from the Web Worker (and from node in the unit tests). The page passes the two
// texts, their names, the seeds and the options; the run's outputs stay here until the page has
// copied them out, then the next run or tovra_release frees them.
//
// No file system and no command line: the outputs are collected in memory by the host below.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/filenames.h"
#include "base/version.h"
#include "driver/report.h"
#include "engine/engine.h"
#include "engine/scores.h"
#include "mapping/scales.h"
#include "midi/save.h"
#include "midi/scan.h"
#include "render/picture.h"
#include "score/score.h"

namespace tovra {
namespace {

// What the page can ask for after a run, by number (the worker names them the same way).
enum class Output {
  kMidi = 0,
  kScreen,
  kStderr,
  kMutatedRules,
  kNotes,          // twelve 32-bit words per note, see packNote
  kMoves,          // eight 32-bit floats per move
  kInfo,           // one line of JSON: the outcome, the summary, the colours and the path's plane
  kScore,          // the last run's score (MusicXML), made by tovra_score
  kScoreMessages,  // what the score's writer said, "tovra: ..." lines
  kCount
};

struct Collected {
  std::string outputs[static_cast<int>(Output::kCount)];
  void clear() {
    for (std::string& text : outputs) std::string().swap(text);
  }
  std::string& at(Output which) { return outputs[static_cast<int>(which)]; }
};

Collected collected;
// The last run's records and the request they came from, kept for its score.
std::unique_ptr<EngineRun> lastRun;
EngineRequest lastRequest;
bool lastRunScored = false;     // the run reached the point where the program writes its score
double engineMilliseconds = 0;  // the last run's time inside the engine
double packMilliseconds = 0;

// The host of one run in the page: everything is kept, the clock is the worker's, and a run that
// is still busy when its time is up is stopped as the Escape key stops it.
class PageHost : public EngineHost {
 public:
  static constexpr size_t kScreenBound = 1 << 20;

  PageHost(const EngineRun& run, double stopAfterSeconds)
      : run_(run), start_(emscripten_get_now()), limit_(stopAfterSeconds * 1000) {}

  // The screen text is kept up to a bound: a huge depth prints a line for every level.
  void screen(std::string_view text, bool logged) override {
    (void)logged;
    std::string& screen = collected.at(Output::kScreen);
    if (screen.size() >= kScreenBound) return;
    screen.append(text.substr(0, kScreenBound - screen.size()));
    if (screen.size() == kScreenBound) screen.append("\n[the rest of the screen text is left out]\n");
  }
  void diagnostic(std::string_view line) override { collected.at(Output::kStderr).append(line); }
  bool stopRequested() override {
    if (limit_ > 0 && emscripten_get_now() - start_ > limit_) stopped_ = true;
    return stopped_;
  }
  double clockSeconds() override { return emscripten_get_now() / 1000; }
  SaveStatus saveMutatedRules(const std::string& name, std::string_view text) override {
    (void)name;
    collected.at(Output::kMutatedRules).assign(text);
    mutatedWritten_ = true;
    return SaveStatus::kWritten;
  }
  SaveStatus beginMidiFile(const std::string& name) override {
    (void)name;
    collected.at(Output::kMidi).clear();
    return SaveStatus::kWritten;
  }
  bool midiBytes(std::string_view chunk) override {
    collected.at(Output::kMidi).append(chunk);
    return true;
  }
  // The summary line the program writes on standard error once the file is complete.
  bool commitMidiFile() override {
    const std::string& midi = collected.at(Output::kMidi);
    MidiFacts facts;
    std::string reason;
    const std::string repeat = repeatOption(run_);
    if (scanMidiFile(midi, facts, reason)) {
      summary_ = summaryLine(run_.midiFileName, facts, midi.size(), run_.maps.tempo, repeat, false);
      seconds_ = facts.seconds;
      collected.at(Output::kStderr).append("tovra: " + summary_ + "\n");
    }
    // As the program says it: the saved rules play to the same notes from the production's state.
    if (mutatedWritten_) {
      collected.at(Output::kStderr)
          .append("tovra: replay " + run_.mutatedFileName + " with " + replayOption(run_) + "\n");
    }
    return true;
  }

  // The run got as far as the program's exports (its score among them).
  void beforeExit(EngineRun& run) override {
    (void)run;
    lastRunScored = true;
  }

  const std::string& summary() const { return summary_; }
  double seconds() const { return seconds_; }

  bool stopped() const { return stopped_; }

 private:
  const EngineRun& run_;
  bool mutatedWritten_ = false;
  double start_;
  double limit_;  // milliseconds; 0: never
  bool stopped_ = false;
  std::string summary_;
  double seconds_ = 0;
};

// The exit code the program ends a run with, for the same result.
int exitCodeFor(EngineResult result, const EngineRun& run) {
  switch (result) {
    case EngineResult::kDone:
    case EngineResult::kNoObjects: return run.outputFailed ? 1 : 0;
    case EngineResult::kUsage:
    case EngineResult::kEscaped: return 0;
    default: return 1;
  }
}

// The symbol at offset `index` of the production string, 0 past its end.
uint32_t symbolAt(const Production& production, uint64_t index) {
  if (production.string == nullptr || index >= production.length) return 0;
  return static_cast<unsigned char>(production.string[index]);
}

// A note as the page reads it, twelve 32-bit words: start, duration, channel | program << 8 |
// pitch << 16 | velocity << 24, the map, the symbol's offset in the production (low and high
// words), the symbol itself, a spare word, the turtle's position where the note starts (three
// floats) and another spare word.
constexpr size_t kNoteWords = 12;
void packNote(uint32_t* out, const TracedNote& note, const Production& production) {
  out[0] = note.startTick;
  out[1] = note.durationTicks;
  out[2] = static_cast<uint32_t>(note.channel) | static_cast<uint32_t>(note.program) << 8 |
           static_cast<uint32_t>(note.pitch) << 16 | static_cast<uint32_t>(note.velocity) << 24;
  out[3] = note.map;
  out[4] = static_cast<uint32_t>(note.symbolIndex & 0xFFFFFFFFu);
  out[5] = static_cast<uint32_t>(note.symbolIndex >> 32);
  out[6] = symbolAt(production, note.symbolIndex);
  out[7] = 0;
  std::memcpy(&out[8], &note.x, 4);
  std::memcpy(&out[9], &note.y, 4);
  std::memcpy(&out[10], &note.z, 4);
  out[11] = 0;
}

// A move, eight 32-bit floats: from x, y, z, to x, y, z, the thickness, the channel (-1: silent).
constexpr size_t kMoveWords = 8;
void packMove(float* out, const TracedMove& move) {
  const float values[kMoveWords] = {move.x0, move.y0, move.z0,        move.x1,
                                    move.y1, move.z1, move.thickness, static_cast<float>(move.channel)};
  std::memcpy(out, values, sizeof values);
}

// A JSON string: the names and messages the page shows.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

std::string hexColour(Rgb c) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t v : {c.r, c.g, c.b}) {
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string describe(EngineResult result, const EngineRun& run, const PageHost& host, int exitCode) {
  const std::string repeat = repeatOption(run);
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  std::string json = "{";
  json += "\"exitCode\":" + std::to_string(exitCode);
  json += ",\"result\":" + std::to_string(static_cast<int>(result));
  json += ",\"message\":" + quoted(kEngineMessages[static_cast<int>(result)]);
  json += ",\"stoppedByTime\":" + flag(host.stopped());
  json += ",\"ruleSeed\":" + std::to_string(run.ruleSeed);
  json += ",\"interpretationSeed\":" + std::to_string(run.interpretationSeed);
  json += ",\"seedFromMap\":" + flag(run.maps.haveSeed);
  json += ",\"repeat\":" + quoted(repeat);
  json += ",\"tempoBpm\":" + std::to_string(run.maps.tempo);
  json += ",\"tempoMicroseconds\":" + std::to_string(run.tempoMicroseconds);
  json += ",\"depth\":" + std::to_string(run.depth);
  json += ",\"midiFileName\":" + quoted(run.midiFileName);
  json += ",\"mutatedFileName\":" + quoted(run.mutatedFileName);
  json += ",\"summary\":" + quoted(host.summary());
  json += ",\"seconds\":" + number(host.seconds());
  json += ",\"traceLost\":" + flag(run.trace.lost);
  json += ",\"engineMilliseconds\":" + number(engineMilliseconds);
  json += ",\"packMilliseconds\":" + number(packMilliseconds);
  json += ",\"division\":" + std::to_string(kTraceDivision);
  json += ",\"background\":" + quoted(hexColour(kPictureBackground));
  json += ",\"palette\":[";
  for (int channel = 0; channel < 16; ++channel) {
    json += (channel ? "," : "") + quoted(hexColour(channelColour(channel)));
  }
  const PathPlane plane = pathPlane(run.trace);
  json += "],\"plane\":{\"centre\":[";
  for (int i = 0; i < 3; ++i) json += (i ? "," : "") + number(plane.centre[i]);
  json += "],\"across\":[";
  for (int i = 0; i < 3; ++i) json += (i ? "," : "") + number(plane.across[i]);
  json += "],\"up\":[";
  for (int i = 0; i < 3; ++i) json += (i ? "," : "") + number(plane.up[i]);
  json += "]}}";
  return json;
}

int run(const EngineRequest& request, double stopAfterSeconds) {
  collected.clear();
  lastRun.reset();
  lastRun = std::make_unique<EngineRun>();
  lastRequest = request;
  lastRequest.ruleText.clear();
  lastRequest.mapText.clear();
  lastRunScored = false;
  EngineRun& run = *lastRun;
  PageHost host(run, stopAfterSeconds);
  const double started = emscripten_get_now();
  const EngineResult result = runEngine(request, host, run);
  engineMilliseconds = emscripten_get_now() - started;
  const int exitCode = exitCodeFor(result, run);
  const double packStarted = emscripten_get_now();
  // Packed in place: the records are written straight into the buffers the page copies.
  std::string& notes = collected.at(Output::kNotes);
  notes.resize(run.trace.notes.size() * sizeof(uint32_t[kNoteWords]));
  char* noteAt = notes.data();
  for (const TracedNote& note : run.trace.notes) {
    uint32_t words[kNoteWords];
    packNote(words, note, run.production);
    std::memcpy(noteAt, words, sizeof words);
    noteAt += sizeof words;
  }
  std::string& moves = collected.at(Output::kMoves);
  moves.resize(run.trace.moves.size() * sizeof(float[kMoveWords]));
  char* moveAt = moves.data();
  for (const TracedMove& move : run.trace.moves) {
    float words[kMoveWords];
    packMove(words, move);
    std::memcpy(moveAt, words, sizeof words);
    moveAt += sizeof words;
  }
  packMilliseconds = emscripten_get_now() - packStarted;
  collected.at(Output::kInfo) = describe(result, run, host, exitCode);
  return exitCode;
}

void collectScoreMessage(void* context, const char* text, size_t size) {
  static_cast<std::string*>(context)->append(text, size);
}

// The score of the last run, as the program's --score=NAME.musicxml writes it (grid automatic).
// 0: written; 1: no score (the messages say why); 2: no run to score.
int score() {
  std::string& document = collected.at(Output::kScore);
  std::string& messages = collected.at(Output::kScoreMessages);
  std::string().swap(document);
  std::string().swap(messages);
  if (!lastRun) return 2;
  if (!lastRunScored) {
    messages = "tovra: the run ended before its MIDI file was written; no score written\n";
    return 1;
  }
  const EngineRun& run = *lastRun;
  if (run.trace.lost) {
    messages = "tovra: not enough memory to keep the notes for the score; no score written\n";
    return 1;
  }
  const ScoreRequest request = scoreRequestFor(lastRequest, run, ScoreGrid::kAuto);
  Diagnostics diagnostics;
  diagnostics.sink.write = collectScoreMessage;
  diagnostics.sink.context = &messages;
  ScoreSummary summary;
  const ScoreResult result = writeScore(run.trace, request, diagnostics, document, &summary);
  if (result != ScoreResult::kDone) {
    messages += std::string("tovra: ") + scoreMessage(result) + "; no score written\n";
    std::string().swap(document);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tovra

extern "C" {

// One run. The texts are bytes with their lengths (they may hold NULs); the names are
// NUL-terminated UTF-8. depth -1 keeps the rule file's depth; stopAfterSeconds 0 never stops.
// Returns the program's exit code, or -1 when memory ran out outside the engine's own checks.
EMSCRIPTEN_KEEPALIVE int tovra_run(const char* rules, int rulesLength, const char* ruleName, const char* map,
                                   int mapLength, int haveMap, const char* mapName, int seedGiven, int ruleSeed,
                                   int interpretationSeed, int clockSeed0, int clockSeed1, int depth, int mutations,
                                   int splitTracks, double stopAfterSeconds) {
  try {
    tovra::EngineRequest request;
    request.ruleText.assign(rules, static_cast<size_t>(rulesLength));
    request.ruleFileName = ruleName;
    request.haveMap = haveMap != 0;
    if (request.haveMap) {
      request.mapText.assign(map, static_cast<size_t>(mapLength));
      request.mapFileName = mapName;
    }
    request.recursionDepth = depth;
    request.mutationCount = mutations;
    request.splitTracks = splitTracks != 0;
    request.seedGiven = seedGiven != 0;
    request.ruleSeed = ruleSeed;
    request.interpretationSeed = interpretationSeed;
    request.clockSeeds[0] = clockSeed0;
    request.clockSeeds[1] = clockSeed1;
    request.keepTrace = true;
    return tovra::run(request, stopAfterSeconds);
  } catch (const std::bad_alloc&) {
    tovra::collected.clear();
    tovra::collected.at(tovra::Output::kStderr) = "tovra: not enough memory\n";
    tovra::collected.at(tovra::Output::kInfo) = "{\"exitCode\":1,\"message\":\"not enough memory\"}";
    return -1;
  }
}

// The bytes of one output of the last run (see Output) and their number.
EMSCRIPTEN_KEEPALIVE const char* tovra_output(int which) {
  if (which < 0 || which >= static_cast<int>(tovra::Output::kCount)) return nullptr;
  return tovra::collected.outputs[which].data();
}
EMSCRIPTEN_KEEPALIVE int tovra_output_size(int which) {
  if (which < 0 || which >= static_cast<int>(tovra::Output::kCount)) return 0;
  return static_cast<int>(tovra::collected.outputs[which].size());
}

// Makes the last run's score (see score above); its text is output kScore.
EMSCRIPTEN_KEEPALIVE int tovra_score() {
  try {
    return tovra::score();
  } catch (const std::bad_alloc&) {
    std::string().swap(tovra::collected.at(tovra::Output::kScore));
    tovra::collected.at(tovra::Output::kScoreMessages) = "tovra: not enough memory for the score; no score written\n";
    return 1;
  }
}

// Frees the last run's outputs.
EMSCRIPTEN_KEEPALIVE void tovra_release() { tovra::collected.clear(); }

}  // extern "C"
