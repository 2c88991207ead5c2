// One run's outputs, by identity.
#include "driver/outputs.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files.h"

namespace tovra {
namespace {

struct Output {
  const char* what;
  std::string name;
};

std::vector<Output> outputsOf(const Run& run) {
  Settings named = run.settings;
  deriveOutputNames(named);
  const LongOptions& asked = named.extended;
  std::vector<Output> outputs;
  if (!asked.dryRun && run.console.log == nullptr) outputs.push_back({"log", kLogFileName});
  if (named.mutationCount != 0) outputs.push_back({"mutated rule file", named.mutatedFileName});
  if (named.writeProductionFile) outputs.push_back({"production file", named.productionFileName});
  outputs.push_back({"MIDI file", named.midiFileName});
  if (!asked.productionOutName.empty()) outputs.push_back({"production", asked.productionOutName});
  if (!asked.pictureFileName.empty()) outputs.push_back({"picture", asked.pictureFileName});
  if (!asked.eventsFileName.empty()) outputs.push_back({"note list", asked.eventsFileName});
  if (!asked.wavFileName.empty()) outputs.push_back({"WAV file", asked.wavFileName});
  return outputs;
}

}  // namespace

OutputsResult refuseSharedOutputs(Run& run) {
  if (run.settings.ruleFileName.empty()) return OutputsResult::kDone;  // no run: no outputs
  const std::vector<Output> outputs = outputsOf(run);
  std::vector<OutputIdentity> identities;
  identities.reserve(outputs.size());
  for (const Output& output : outputs) identities.push_back(identifyOutput(output.name));
  for (size_t later = 1; later < outputs.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      const bool sameName = outputs[later].name == outputs[earlier].name;
      if (!sameName && !sameOutput(identities[later], identities[earlier])) continue;
      complain(run.diagnostics, placeOf(outputs[later].name),
               kOutputsMessages[static_cast<size_t>(OutputsResult::kSameFile)], outputs[later].what,
               outputs[earlier].what, outputs[earlier].name.c_str());
      return OutputsResult::kSameFile;
    }
  }
  return OutputsResult::kDone;
}

OutputsResult refuseOutputsOfDevice(Run& run) {
  const Settings& settings = run.settings;
  struct stat info {};
  if (stat(settings.ruleFileName.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return OutputsResult::kDone;
  const char* what = nullptr;
  const char* option = nullptr;
  Settings derived = settings;  // the MIDI file's name when -f is not given
  derived.midiFileName.clear();
  deriveOutputNames(derived);
  if (settings.midiFileName == derived.midiFileName) {
    what = "MIDI file";
    option = " (name the MIDI file with -f)";
  } else if (settings.mutationCount != 0) {
    what = "mutated rule file";
    option = "";
  } else if (settings.writeProductionFile) {
    what = "production file";
    option = "";
  }
  if (what == nullptr) return OutputsResult::kDone;
  complain(run.diagnostics, placeOf(settings.ruleFileName),
           kOutputsMessages[static_cast<size_t>(OutputsResult::kNotRegularRule)], what, option);
  return OutputsResult::kNotRegularRule;
}

}  // namespace tovra
