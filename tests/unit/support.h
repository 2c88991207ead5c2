// Test support: a memory stream that stands in for the screen or the log, so tests compare
// exact text; a scratch folder removed with everything in it afterwards; a seekable stream that
// refuses bytes on request; rule sets from texts; a compact dump of a channel list; and the
// bytes of small Standard MIDI Files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>

#include <vector>

#include "base/console.h"
#include "base/files.h"
#include "base/random.h"
#include "base/stop.h"
#include "driver/outputs.h"
#include "driver/settings.h"
#include "engine/engine.h"
#include "lsystem/rules.h"
#include "mapping/maps.h"
#include "mapping/notes.h"
#include "turtle/turtle.h"
#include "midi/format.h"
#include "midi/lists.h"

namespace tovra {

// Entry points of the rooms that only the tests use, declared here rather than in the rooms'
// headers: the program places notes through addNote alone.
// Places an unlinked event into list at absolute time T, after all events already at T.
MidiEvent* insertMidiEvent(MidiNoteList& lists, int list, MidiEvent* event, uint32_t time);

// Places a chain linked through next (its inner deltas kept) so that its first event lies
// at time T; in front of the list when the list's first event lies at or after T. The event
// behind the chain keeps the delta it would have had behind the chain's first event, so a chain
// spanning time moves every later event of the list later by that span.
MidiEvent* insertMidiChain(MidiNoteList& lists, int list, MidiEvent* first, uint32_t time);

// Frees event, which lies on `list`, and every event after it; the predecessor, if any, then ends
// the list.
void freeMidiEventList(MidiNoteList& lists, int list, MidiEvent* event);

// The rotation of v about axis by theta radians (turtle.cpp): false on an invalid operation.
bool rotateAboutAxis(const Vec3& v, const Vec3& axis, float theta, Vec3& out);

}  // namespace tovra

namespace tovra::testing {

using tovra::saveTextFile;

struct Capture {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    std::fclose(stream);
    std::free(buffer);
  }
  std::string text() {
    std::fflush(stream);
    return std::string(buffer, size);
  }
};

// A console whose screen and log are memory streams.
struct MemoryConsole {
  Capture screenCapture, logCapture;
  Console console;
  MemoryConsole() {
    console.screen = screenCapture.stream;
    console.log = logCapture.stream;
  }
  std::string screen() { return screenCapture.text(); }
  std::string log() { return logCapture.text(); }
};

// A stop check whose Escape key is pressed at the `pressAt`-th look at the keyboard (0: never).
// The first look comes at the `firstLook`-th call, later ones every StopCheck::kInterval calls;
// `looks` counts them.
struct ScriptedStop {
  int pressAt = 0;
  int looks = 0;
  StopCheck check(int firstLook = 1) {
    StopCheck stop;
    stop.escapePressed = [](void* self) {
      ScriptedStop& s = *static_cast<ScriptedStop*>(self);
      return ++s.looks == s.pressAt;
    };
    stop.context = this;
    stop.countdown = firstLook;
    return stop;
  }
};

// A fresh folder under the system's temporary folder; path is empty when none could be made.
struct TempFolder {
  std::string path;
  explicit TempFolder(const char* prefix = "tovra-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  // Writes bytes to the file name in the folder; returns its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string file = path + "/" + name;
    if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    return file;
  }
};

// A rule set holding these rule texts, in order.
inline RuleSet makeRules(const std::vector<std::string>& texts) {
  RuleSet rules;
  for (size_t i = 0; i < texts.size(); ++i) rules.rules[i] = texts[i];
  rules.ruleCount = static_cast<int32_t>(texts.size());
  return rules;
}

// The rule texts of a rule set, up to the first empty entry.
inline std::vector<std::string> textsOf(const RuleSet& rules) {
  std::vector<std::string> texts;
  for (const std::string& rule : rules.rules) {
    if (rule.empty()) break;
    texts.push_back(rule);
  }
  return texts;
}

// A generator seeded as the run seeds it.
inline Random seeded(int32_t seed) {
  Random random;
  random.seed(seed);
  return random;
}

using Bytes = std::vector<uint8_t>;

// A seekable stream in memory that refuses every byte from the failAfter-th on (-1: never).
// Unbuffered, so a refused byte fails the very putc that wrote it.
struct TestStream {
  std::vector<uint8_t> bytes;
  long position = 0;
  long failAfter = -1;
  long accepted = 0;
  std::FILE* file = nullptr;

  TestStream() {
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* data, size_t size) -> ssize_t {
      TestStream& s = *static_cast<TestStream*>(self);
      size_t n = 0;
      for (; n < size; ++n) {
        if (s.failAfter >= 0 && s.accepted >= s.failAfter) break;
        if (static_cast<size_t>(s.position) >= s.bytes.size()) s.bytes.resize(static_cast<size_t>(s.position) + 1);
        s.bytes[static_cast<size_t>(s.position++)] = static_cast<uint8_t>(data[n]);
        ++s.accepted;
      }
      return n == 0 && size != 0 ? -1 : static_cast<ssize_t>(n);
    };
    io.seek = [](void* self, off64_t* offset, int whence) -> int {
      TestStream& s = *static_cast<TestStream*>(self);
      const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.position : static_cast<long>(s.bytes.size());
      s.position = base + static_cast<long>(*offset);
      *offset = s.position;
      return 0;
    };
    file = fopencookie(this, "wb", io);
    setvbuf(file, nullptr, _IONBF, 0);
  }
  ~TestStream() { std::fclose(file); }
  TestStream(const TestStream&) = delete;
  TestStream& operator=(const TestStream&) = delete;
};

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::string text;
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    std::fclose(in);
  }
  return text;
}

// A scratch folder as a path, with the sorted names of what is in it.
struct Folder {
  TempFolder temp{"tovra-files"};
  std::filesystem::path path{temp.path};
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(path)) all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }
};

// "t=0 pc0 | t=0 on60 v100 | t=96 off60": absolute times from the deltas, a note-on that carries
// its program change shown as the two events it stands for; an event on another channel than its
// list's shows " chN".
inline std::string dump(const MidiNoteList& lists, int list) {
  std::string out;
  uint32_t t = 0;
  for (const MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
    t += e->delta;
    if (!out.empty()) out += " | ";
    const std::string at = "t=" + std::to_string(t) + " ";
    const int channel = e->status & kChannelMask;
    const std::string on = channel != list ? " ch" + std::to_string(channel) : "";
    out += at;
    switch (e->status & kTypeMask) {
      case kProgramChange: out += "pc" + std::to_string(e->data1); break;
      case kNoteOn:
        if (e->program != kNoProgram) out += "pc" + std::to_string(e->program) + on + " | " + at;
        out += "on" + std::to_string(e->data1) + " v" + std::to_string(e->data2);
        break;
      case kNoteOff: out += "off" + std::to_string(e->data1); break;
      default: out += "?" + std::to_string(e->status);
    }
    out += on;
  }
  return out;
}

// The map file at path read and applied as the program reads it: 0, -1 when it cannot be
// read (the defaults stand), -2 when it is larger than the input bound.
inline int readMapFile(Maps& maps, const std::string& path, Diagnostics* diagnostics = nullptr) {
  std::string text, reason;
  if (path.empty() || !readWholeFile(path, text, reason)) return -1;
  return readMapText(maps, text, path, diagnostics) == MapReadResult::kDone ? 0 : -2;
}

// The engine's rule stage on the file settings.ruleFileName names, read as the program reads it
// (-f and -r from settings); the rules, the effective depth and the derived names come back
// into rules and settings.
inline EngineResult loadRuleFile(Console& console, RuleSet& rules, Settings& settings,
                                 Diagnostics* diagnostics = nullptr) {
  EngineRequest request;
  request.ruleFileName = settings.ruleFileName;
  request.midiFileName = settings.midiFileName;
  request.recursionDepth = settings.recursionDepth;
  std::string reason;
  request.ruleFileFound = readWholeFile(settings.ruleFileName, request.ruleText, reason);
  EngineRun run;
  run.rules = rules;
  Diagnostics silent;
  silent.stream = nullptr;
  EngineHost host;
  const EngineResult result =
      readRuleStage(console, diagnostics != nullptr ? *diagnostics : silent, request, run, host);
  rules = run.rules;
  if (result == EngineResult::kDone) {
    settings.recursionDepth = run.depth;
    settings.midiFileName = run.midiFileName;
    settings.mutatedFileName = run.mutatedFileName;
    settings.productionFileName = run.productionFileName;
  }
  return result;
}

// The mutated rules saved as the program saves them, with the screen text it shows.
inline SaveStatus saveMutatedRules(Console& console, const RuleSet& rules, const std::string& path) {
  const SaveStatus status = saveTextFile(path, ruleFileText(rules));
  showMutatedRulesSave(console, status, path);
  return status;
}

// The rule set written in the rule-file format to path.
inline SaveStatus writeRuleFile(const RuleSet& rules, const std::string& path) {
  return saveTextFile(path, ruleFileText(rules));
}

// What the MIDI file's save ended with, through the program's file output.
enum class SaveResult {
  kDone,          // "\nSaving midi interpretation to %s\n" was shown and the file is complete
  kNotOpened,     // "\nUnable to open file for writing.\n"; the run goes on
  kWriterFailed,  // "\nError writing MIDI file %s: %s\n"; the run ends with exit code 1
};

// The engine's MIDI save into request.fileName through the program's file output.
inline SaveResult saveMidiFile(Console& console, const MidiNoteList& lists, const MidiFileRequest& request) {
  struct FileHost : EngineHost {
    MidiFileOutput out;
    SaveStatus beginMidiFile(const std::string& name) override {
      return out.open(name) ? SaveStatus::kWritten : SaveStatus::kNotOpened;
    }
    bool midiBytes(std::string_view chunk) override { return out.write(chunk); }
    bool commitMidiFile() override { return out.commit(); }
  } host;
  switch (saveMidiStage(console, lists, request, host)) {
    case EngineResult::kDone: return SaveResult::kDone;
    case EngineResult::kMidiNotOpened: return SaveResult::kNotOpened;
    default: return SaveResult::kWriterFailed;
  }
}

// A MIDI sink on an open stream, for the writer's tests.
inline MidiSink streamSink(std::FILE* file) { return midiSinkTo(file); }

// The note values with the spreads worked out for the one note.
inline int32_t notePitch(const NoteContext& context) { return tovra::notePitch(context, noteSpreads(context)); }
inline bool noteDuration(const NoteContext& context, int32_t& ticks) {
  return tovra::noteDuration(context, noteSpreads(context), ticks);
}
inline bool noteVelocity(const NoteContext& context, int32_t& velocity) {
  return tovra::noteVelocity(context, noteSpreads(context), velocity);
}

// The generator seeded from a clock.
inline void seedRandom(Random& random, ClockSource clock) { random.seed(clockSeed(clock)); }

// ---- Standard MIDI File bytes, for the tests of its readers -------------------------------------

namespace midi {

// A variable-length number, and a big-endian one of `bytes` bytes.
inline std::string variable(uint32_t n) {
  std::string out(1, static_cast<char>(n & 0x7F));
  while (n >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (n & 0x7F)));
  return out;
}

inline std::string be(uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A track chunk from (delta, bytes) pairs; the end of track is added.
inline std::string track(const std::vector<std::pair<uint32_t, std::string>>& events, uint32_t endDelta = 0) {
  std::string body;
  for (const auto& [delta, bytes] : events) body += variable(delta) + bytes;
  body += variable(endDelta) + std::string("\xFF\x2F\x00", 3);
  return "MTrk" + be(static_cast<uint32_t>(body.size()), 4) + body;
}

// A header of 96 ticks a quarter note (or the division given) and the tracks: format 0 for one,
// format 1 for more.
inline std::string file(const std::vector<std::string>& tracks, uint16_t division = 96) {
  std::string out = "MThd" + be(6, 4) + be(tracks.size() > 1 ? 1 : 0, 2) + be(static_cast<uint32_t>(tracks.size()), 2) +
                    be(division, 2);
  for (const std::string& t : tracks) out += t;
  return out;
}

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace midi

}  // namespace tovra::testing
