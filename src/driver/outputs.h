// The program's text outputs (mutated rules, the production file): a temporary file renamed over
// the target when complete, so a target is either replaced whole or left as it was.
#pragma once

#include <string>
#include <string_view>

#include "base/files.h"
#include "engine/engine.h"

namespace tovra {

// Why the output `name` could not be written: the save's own words when it recorded them (a
// link it refused, the system's reason at the commit), else fileProblem's.
std::string outputProblem(const std::string& name, int errorNumber);

// kWritten, kNotOpened (the target cannot be written at all) or kNotCompleted (writing failed part
// way; the target is untouched and no temporary is left). errno tells the system's reason.
SaveStatus saveTextFile(const std::string& name, std::string_view text);

// The MIDI file as the engine hands it over: opened, its chunks written in order, committed.
class MidiFileOutput {
 public:
  bool open(const std::string& name) { return file_.open(name); }  // false: errno says why
  bool write(std::string_view chunk);
  bool commit() { return file_.commit(); }  // false: the target is untouched

 private:
  AtomicFile file_;
};

}  // namespace tovra
