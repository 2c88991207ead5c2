// One run's outputs, by identity.
#include "driver/run_outputs.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files.h"

namespace tovra {
namespace {

// Builds the list of files a run is going to write, each with a word for the messages, and stops
// the run when that list cannot work. refuseSharedOutputs compares the listed outputs in pairs, by
// name and by file identity; refuseOutputsOfDevice looks at the rule file and at which outputs
// take their name from it. Both get the derived names from the engine's deriveOutputNames, so the
// checks and the later writing agree on them. Each check reports the first problem it meets and
// returns.
struct Output {
  const char* what;
  std::string name;
};

// The output names as the engine will derive them.
struct Names {
  std::string midi, mutated, production;
};
// With midiGiven false the request carries no MIDI name, so the result shows what the engine would
// choose from the rule file's name alone.
Names derivedNames(const Settings& settings, bool midiGiven) {
  EngineRequest request;
  request.ruleFileName = settings.ruleFileName;
  if (midiGiven) request.midiFileName = settings.midiFileName;
  EngineRun derived;
  deriveOutputNames(request, derived);
  return {derived.midiFileName, derived.mutatedFileName, derived.productionFileName};
}

std::vector<Output> outputsOf(const Run& run) {
  const Settings& named = run.settings;
  const Names names = derivedNames(named, !named.midiFileName.empty());
  const LongOptions& asked = named.extended;
  // The order decides the wording of a refusal: of two clashing outputs the later one in this list
  // is refused. With --wav and --score naming one file, the score is said to replace the WAV file.
  std::vector<Output> outputs;
  if (!asked.dryRun && run.console.log == nullptr) outputs.push_back({"log", kLogFileName});
  if (named.mutationCount != 0) outputs.push_back({"mutated rule file", names.mutated});
  if (named.writeProductionFile) outputs.push_back({"production file", names.production});
  outputs.push_back({"MIDI file", names.midi});
  if (!asked.productionOutName.empty()) outputs.push_back({"production", asked.productionOutName});
  if (!asked.pictureFileName.empty()) outputs.push_back({"picture", asked.pictureFileName});
  if (!asked.eventsFileName.empty()) outputs.push_back({"note list", asked.eventsFileName});
  if (!asked.wavFileName.empty()) outputs.push_back({"WAV file", asked.wavFileName});
  if (!asked.scoreFileName.empty()) outputs.push_back({"score", asked.scoreFileName});
  return outputs;
}

}  // namespace

RunOutputsResult refuseSharedOutputs(Run& run) {
  if (run.settings.ruleFileName.empty()) return RunOutputsResult::kDone;  // no run: no outputs
  const std::vector<Output> outputs = outputsOf(run);
  std::vector<OutputIdentity> identities;
  identities.reserve(outputs.size());
  for (const Output& output : outputs) identities.push_back(identifyOutput(output.name));
  for (size_t later = 1; later < outputs.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      // Equal names are a clash on their own; identities settle the case of different names, such
      // as a link and its target.
      const bool sameName = outputs[later].name == outputs[earlier].name;
      if (!sameName && !sameOutput(identities[later], identities[earlier])) continue;
      complain(run.diagnostics, placeOf(outputs[later].name),
               kRunOutputsMessages[static_cast<size_t>(RunOutputsResult::kSameFile)], outputs[later].what,
               outputs[earlier].what, outputs[earlier].name.c_str());
      return RunOutputsResult::kSameFile;
    }
  }
  return RunOutputsResult::kDone;
}

RunOutputsResult refuseOutputsOfDevice(Run& run) {
  const Settings& settings = run.settings;
  struct stat info {};
  // stat follows links, so a link to a regular file passes. A rule file that stat cannot reach
  // also passes here, without a diagnostic.
  if (stat(settings.ruleFileName.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return RunOutputsResult::kDone;
  const char* what = nullptr;
  const char* option = nullptr;
  const Names derived = derivedNames(settings, false);  // the MIDI file's name without -f
  // By now midiFileName is filled in either way, so it is compared with the name derived without
  // -f to tell whether it comes from the rule file.
  if (settings.midiFileName == derived.midi) {
    what = "MIDI file";
    option = " (name the MIDI file with -f)";
  } else if (settings.mutationCount != 0) {
    what = "mutated rule file";
    option = "";
  } else if (settings.writeProductionFile) {
    what = "production file";
    option = "";
  }
  if (what == nullptr) return RunOutputsResult::kDone;
  // The message has two %s places, which is why option is an empty string, not null, when there is
  // no advice to add.
  complain(run.diagnostics, placeOf(settings.ruleFileName),
           kRunOutputsMessages[static_cast<size_t>(RunOutputsResult::kNotRegularRule)], what, option);
  return RunOutputsResult::kNotRegularRule;
}

}  // namespace tovra
