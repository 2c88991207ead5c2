// The engine alone on a rule file: the MIDI file's bytes to standard output, the screen text to
// standard error. Built where the program cannot be (a 32-bit or other foreign target) to show
// that the engine writes there the bytes the program writes at home.
//
//   tovra-engine-run RULEFILE [MAPFILE] SEED [INTERPRETATION-SEED]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"

namespace {

bool readFile(const char* name, std::string& text) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return true;
}

class Collect final : public tovra::EngineHost {
 public:
  std::string midi;
  void screen(std::string_view text, bool) override { std::fwrite(text.data(), 1, text.size(), stderr); }
  void diagnostic(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), stderr); }
  bool midiBytes(std::string_view chunk) override {
    midi.append(chunk);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "use: %s RULEFILE [MAPFILE] SEED [INTERPRETATION-SEED]\n", argv[0]);
    return 2;
  }
  tovra::EngineRequest request;
  request.ruleFileName = argv[1];
  request.ruleFileFound = readFile(argv[1], request.ruleText);
  int next = 2;
  if (argc >= 4 && std::string(argv[2]).find_first_not_of("-0123456789") != std::string::npos) {
    request.mapFileName = argv[2];
    request.haveMap = readFile(argv[2], request.mapText);
    next = 3;
  }
  request.seedGiven = true;
  request.ruleSeed = std::atoi(argv[next]);
  request.interpretationSeed = next + 1 < argc ? std::atoi(argv[next + 1]) : request.ruleSeed;
  Collect host;
  tovra::EngineRun run;
  const tovra::EngineResult result = tovra::runEngine(request, host, run);
  std::fwrite(host.midi.data(), 1, host.midi.size(), stdout);
  return result == tovra::EngineResult::kDone || result == tovra::EngineResult::kNoObjects ? 0 : 1;
}
