// Where the time of a whole run goes, stage by stage, for the bush F=F[+F]F[-F]F with a basic
// angle of 25.7 at depth 8: production, measuring pass, emitting pass (which fills the channel
// lists), MIDI file save, release of the lists.
#include <sys/resource.h>

#include <memory>

#include "bench_common.h"
#include "interpret/passes.h"
#include "mapping/maps.h"
#include "midi/lists.h"
#include "midi/save.h"
#include "turtle/turtle.h"

using namespace tovra;
using namespace tovra::bench;

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  const char* midiName = "bench_bush.mid";
  RuleSet rules = makeRules("F", {"F=F[+F]F[-F]F"}, 25.7f);
  // Used only as text for the MIDI file request; the depth that drives the rewriting is the 8
  // passed to produce() below.
  rules.recursionDepthText = std::to_string(8);
  Timings production, measuring, emitting, save, release, total;
  size_t symbols = 0;
  int64_t notes = 0;
  long fileBytes = 0;
  for (int r = 0; r < repeats; ++r) {
    // Everything a repeat works on is declared inside the loop, so no repeat starts with lists
    // filled by the one before. Construction happens before t0 and destruction after t5, so
    // neither is timed.
    FileConsole screen;
    Production produced;
    auto turtle = std::make_unique<Turtle>();
    Maps maps;
    initMapRecords(maps);
    MidiNoteList lists;
    Random random;

    const double t0 = now();
    produce(produced, screen.console, rules, 2097152, 8);
    const double t1 = now();

    // Building the Interpretation counts towards the measuring stage. It is given produced.string,
    // so the Production has to stay alive through both passes, and pass 0 has to come before pass
    // 1 on the same object.
    Interpretation run(screen.console, *turtle, maps, lists, random, produced.string, rules.initialThickness);
    if (runPass(run, 0, rules.basicAngle, 99) != PassResult::kDone) return 1;
    const double t2 = now();
    if (runPass(run, 1, rules.basicAngle, 99) != PassResult::kDone) return 1;
    const double t3 = now();

    MidiFileRequest request;
    request.fileName = midiName;
    request.ruleFileName = "BUSH.L";
    request.mapFileName = "tovra.ini";
    request.recursionDepthText = rules.recursionDepthText;
    request.basicAngle = rules.basicAngle;
    std::string bytes;
    MidiWriter writer;
    // The tracks are encoded into memory first and written to disk in one call, so the save stage
    // covers both the encoding and the file write.
    if (writeMidiTracks(writer, lists, request, midiSinkTo(bytes)) != MidiWriteResult::kDone) return 1;
    if (std::FILE* f = std::fopen(midiName, "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    const double t4 = now();
    // Cleared explicitly so that freeing the events gets its own time instead of disappearing into
    // the destructor.
    clearMidiNoteLists(lists);
    const double t5 = now();

    production.add(t1 - t0);
    measuring.add(t2 - t1);
    emitting.add(t3 - t2);
    save.add(t4 - t3);
    release.add(t5 - t4);
    total.add(t5 - t0);
    symbols = produced.length;
    notes = run.objects;
    // The size is read back after t5, outside every stage.
    if (std::FILE* f = std::fopen(midiName, "rb")) {
      std::fseek(f, 0, SEEK_END);
      fileBytes = std::ftell(f);
      std::fclose(f);
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::remove(midiName);
  std::remove("bench_screen.txt");

  std::printf(
      "Stages of the bush at depth 8 in one process (%zu symbols, %lld notes, %ld-byte MIDI "
      "file; best of %d)\n",
      symbols, static_cast<long long>(notes), fileBytes, repeats);
  // Shares divide a stage's best time by the best total, and the two may come from different
  // repeats, so the percentages need not add up to 100.
  const double whole = total.best();
  auto row = [&](const char* name, const Timings& t) {
    std::printf("  %-40s %8.2f ms %6.1f %%   (median %.2f ms)\n", name, t.best() * 1e3, t.best() / whole * 100,
                t.median() * 1e3);
  };
  row("production", production);
  row("measuring pass", measuring);
  row("emitting pass (notes into the lists)", emitting);
  row("MIDI file save", save);
  row("release of the lists", release);
  row("all stages", total);
  // On Linux ru_maxrss is in kilobytes, hence the division by 1024. It is the peak over all
  // repeats, not of one run.
  std::printf("  peak resident memory of this process: %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
