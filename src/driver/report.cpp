// The run summary and the words for file failures.
#include "driver/report.h"

#include <sys/stat.h>

#include <cstring>

#include "base/console.h"
#include "base/durations.h"
#include "midi/format.h"
#include "midi/instruments.h"

namespace tovra {

std::string fileSize(uint64_t bytes) {
  // The steps are powers of 1000, not 1024: 999 gives "999 bytes", 1536 gives "1.5 kB" and 2500000
  // gives "2.5 MB".
  if (bytes < 1000) return formatText("%llu bytes", static_cast<unsigned long long>(bytes));
  if (bytes < 1000000) return formatText("%.1f kB", static_cast<double>(bytes) / 1e3);
  if (bytes < 1000000000) return formatText("%.1f MB", static_cast<double>(bytes) / 1e6);
  return formatText("%.1f GB", static_cast<double>(bytes) / 1e9);
}

// "flute", "acoustic grand piano": an instrument's name as the summary says it.
std::string lowerCase(const char* name) {
  std::string out = name;
  for (char& c : out) {
    // Changes only the ASCII capitals, whatever the locale; other bytes pass through as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string summaryLine(const std::string& fileName, const MidiFacts& facts, uint64_t bytes, int32_t bpm,
                        const std::string& repeat, bool dryRun) {
  const size_t channels = facts.channels.count();
  // "(program 73 flute)", "(programs 0 acoustic grand piano, 32 acoustic bass, drums)", "(drums)":
  // the instruments by their General MIDI names, channel 10 as the drums it plays.
  std::string programs;
  const size_t programCount = facts.programs.count();
  const bool drums = facts.channels[kPercussionChannel];
  // Up to four programs are listed by number and name, in rising order; five give just "5
  // programs", which keeps the summary short. With none the text stays empty.
  if (programCount > 0 && programCount <= 4) {
    programs = programCount == 1 ? "program " : "programs ";
    bool first = true;
    for (int p = 0; p < 128; ++p) {
      if (!facts.programs[p]) continue;
      programs += (first ? "" : ", ") + std::to_string(p) + " " + lowerCase(instrumentName(p));
      first = false;
    }
  } else if (programCount > 4) {
    programs = formatText("%zu programs", programCount);
  }
  // Drums come from the percussion channel being used, not from a program number, so they can
  // stand alone or follow the list or the count.
  if (drums) programs += programs.empty() ? "drums" : ", drums";
  if (!programs.empty()) programs = " (" + programs + ")";
  return formatText("%s %s: %s note%s on %zu channel%s%s, %s at %d bpm, %s; repeat with %s",
                    dryRun ? "would write" : "wrote", fileName.c_str(), groupedCount(facts.notes).c_str(),
                    facts.notes == 1 ? "" : "s", channels, channels == 1 ? "" : "s", programs.c_str(),
                    clockText(facts.seconds).c_str(), static_cast<int>(bpm), fileSize(bytes).c_str(), repeat.c_str());
}

std::string repeatOption(int32_t ruleSeed, int32_t interpretationSeed, bool interpretationSeedFromMap) {
  // The second number is left out when it equals the first or comes from the map file. Seeds 5 and
  // 5 give "--seed=5", and 5 and 9 give "--seed=5,9", or "--seed=5" when the 9 is the map's.
  if (interpretationSeedFromMap || interpretationSeed == ruleSeed) return formatText("--seed=%d", ruleSeed);
  return formatText("--seed=%d,%d", ruleSeed, interpretationSeed);
}

std::string stateOption(uint64_t state, int32_t interpretationSeed, bool interpretationSeedFromMap) {
  const unsigned long long whole = state;
  // The state is padded to 16 hex digits: state 255 with seed 7 gives
  // "--seed=0x00000000000000ff,7". There is no rule seed to compare with here, so only a seed from
  // the map is left out.
  if (interpretationSeedFromMap) return formatText("--seed=0x%016llx", whole);
  return formatText("--seed=0x%016llx,%d", whole, interpretationSeed);
}

std::string fileProblem(const std::string& name, int errorNumber) {
  struct stat info {};
  // The folder test comes before the error number, so a folder is named as such whatever errno
  // held. An errorNumber of 0 means the system gave no reason, and only then is the file's type
  // looked at.
  if (stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "it is a folder";
  if (errorNumber != 0) return std::strerror(errorNumber);
  if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return "not a regular file";
  return "cannot be opened";
}

std::string repeatOption(const EngineRun& run) {
  // A run started from a state is repeated from that state, since ruleSeed is not what it began
  // with.
  if (run.startedFromState) return stateOption(run.startState, run.interpretationSeed, run.maps.haveSeed);
  return repeatOption(run.ruleSeed, run.interpretationSeed, run.maps.haveSeed);
}

std::string replayOption(const EngineRun& run) {
  // Takes productionState, not startState, and so gives the hex form even for a run that was
  // started from a seed.
  return stateOption(run.productionState, run.interpretationSeed, run.maps.haveSeed);
}

}  // namespace tovra
