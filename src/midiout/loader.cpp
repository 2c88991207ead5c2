// The ports of a build with RtMidi, as the program sees them: each request loads the module
// tovra-midiout.so (see module.h) through base/modules.h and calls it.
#include <string>
#include <utility>
#include <vector>

#include "base/modules.h"
#include "midiout/module.h"

namespace tovra {
namespace {

// Listing and opening both fetch the module's function table here first, and a null table becomes
// kNoModule with the reason left in the caller's detail. An opened port's handle then passes to a
// ModuleOutput, which sends through the same table and closes the port when destroyed.
const MidiOutModule* midiOutModule(std::string& reason) {
  const ModuleRequest request{kMidiOutModuleFile, kMidiOutModuleEntry, kMidiOutModuleVersion, "the MIDI output module"};
  return static_cast<const MidiOutModule*>(loadModule(request, reason));
}

class ModuleOutput : public MidiOutput {
 public:
  ModuleOutput(const MidiOutModule* module, void* handle, std::string where)
      : module_(module), handle_(handle), where_(std::move(where)) {}
  // For a JACK port this blocks about 100 ms, while closePort lets the last messages leave.
  ~ModuleOutput() override { module_->closePort(handle_); }
  // A copy would close the same handle a second time.
  ModuleOutput(const ModuleOutput&) = delete;
  ModuleOutput& operator=(const ModuleOutput&) = delete;

  bool send(const uint8_t* bytes, size_t size, std::string& detail) override {
    return module_->send(handle_, bytes, size, detail);
  }
  std::string where() const override { return where_; }

 private:
  const MidiOutModule* module_;
  void* handle_;
  std::string where_;
};

}  // namespace

bool midiOutputAvailable() { return true; }

MidiOutResult listMidiPorts(std::vector<MidiPortName>& ports, std::string& detail) {
  const MidiOutModule* module = midiOutModule(detail);
  // Without a module, `ports` keeps its old contents; listPorts clears it first.
  return module == nullptr ? MidiOutResult::kNoModule : module->listPorts(ports, detail);
}

MidiOutResult openMidiOutput(const std::string& wanted, std::unique_ptr<MidiOutput>& output, std::string& detail) {
  const MidiOutModule* module = midiOutModule(detail);
  if (module == nullptr) return MidiOutResult::kNoModule;
  void* handle = nullptr;
  std::string where;
  const MidiOutResult opened = module->openPort(wanted, handle, where, detail);
  // Only kDone comes with a handle to own; on failure `output` stays as it was. An output already
  // held there is closed only after the new port has opened.
  if (opened == MidiOutResult::kDone) output = std::make_unique<ModuleOutput>(module, handle, where);
  return opened;
}

}  // namespace tovra
