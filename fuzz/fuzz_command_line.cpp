// Fuzz target: the command line and the output names derived from the rule file name.
//
// The input is the argument vector, one argument per line; the program's own name is put in
// front. At most 64 arguments are taken.
#include <string>
#include <vector>

#include "base/filenames.h"
#include "driver/settings.h"
#include "engine/engine.h"
#include "fuzz/fuzz_support.h"
#include "lsystem/rules.h"

namespace {

bool endsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovra;
  std::vector<std::string_view> lines = tovra_fuzz::splitParts(data, size, '\n', 64);
  std::vector<std::string> arguments{"tovra"};
  // An argument of the real program cannot hold a zero byte: it ends there.
  for (std::string_view line : lines) arguments.emplace_back(line.substr(0, line.find('\0')));
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  Settings settings;
  parseCommandLine(settings, static_cast<int>(arguments.size()), argv.data());
  if (settings.productionSpaceSize % 1024 != 0) tovra_fuzz::fail("space size not a whole number of kilobytes");

  // The run takes the rule file name as typed and derives the other names from it.
  const std::string typed = settings.ruleFileName;
  const bool haveName = !settings.ruleFileName.empty();
  const std::string midiGiven = settings.midiFileName;
  EngineRequest request;
  request.ruleFileName = settings.ruleFileName;
  request.midiFileName = settings.midiFileName;
  EngineRun run;
  deriveOutputNames(request, run);
  if (haveName) {
    if (!endsWith(run.midiFileName, "mid")) tovra_fuzz::fail("MIDI file name without its extension");
    if (!endsWith(run.mutatedFileName, "mx")) tovra_fuzz::fail("mutated file name without its extension");
    if (!endsWith(run.productionFileName, "out")) tovra_fuzz::fail("production file name without its extension");
    if (midiGiven.empty() && findExtension(run.midiFileName) == run.midiFileName.size()) {
      tovra_fuzz::fail("derived MIDI file name has no extension");
    }
  }
  // The other name helpers on whatever the user typed.
  (void)baseName(typed);
  (void)findExtension(typed);
  std::string out;
  (void)replaceExtension(typed, out, "mid");
  return 0;
}
