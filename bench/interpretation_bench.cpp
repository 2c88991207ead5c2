// Interpretation speed: symbols and notes per second of the measuring and the emitting pass, for
// a 3D plant string and for strings of parallel brace voices, one of which keeps every voice on
// one channel list so that each voice rewinds time into the middle of that list.
#include <cstdlib>
#include <memory>
#include <new>

#include "bench_common.h"
#include "interpret/passes.h"
#include "mapping/maps.h"
#include "midi/lists.h"
#include "turtle/turtle.h"

using namespace tovra;
using namespace tovra::bench;

// Heap allocations made through operator new, counted to show what a pass allocates.
static size_t gAllocations = 0;
// Replaces the global operator new for the whole program, so allocations that the library code
// makes through it are counted too. A request for zero bytes asks malloc for one, because
// malloc(0) may return null and would then be taken for a failure.
void* operator new(size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting, so an array counts once.
void* operator new[](size_t size) { return operator new(size); }
// The nothrow form reports failure by returning null instead of throwing, so it calls malloc
// itself.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++gAllocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Memory from the operators above comes from malloc, so each form of delete has to hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

struct Case {
  const char* name;
  std::string axiom;
  std::string rule;
  int levels;
  bool plant;  // the 20 M symbols/s target applies
};

// The timings keep one entry per repeat, while the allocation counts are overwritten and end up
// holding those of the last repeat.
struct PassFigures {
  Timings measuring, emitting;
  size_t symbols = 0;
  int64_t objects = 0;
  size_t events = 0;
  size_t allocMeasuring = 0, allocEmitting = 0;
};

size_t countEvents(const MidiNoteList& lists) {
  size_t n = 0;
  for (MidiEvent* head : lists.listHead)
    for (MidiEvent* e = head; e != nullptr; e = e->next) ++n;
  return n;
}

// Produces the string once, outside the timing, then runs the measuring and the emitting pass in
// turn on the same Interpretation, turtle, maps and lists.
PassFigures runCase(const Case& c, int repeats) {
  PassFigures f;
  FileConsole screen;
  RuleSet rules = makeRules(c.axiom, {c.rule});
  Production production;
  produce(production, screen.console, rules, 2097152, c.levels);
  f.symbols = production.length;

  auto turtle = std::make_unique<Turtle>();
  Maps maps;
  initMapRecords(maps);
  MidiNoteList lists;
  Random random;
  Interpretation run(screen.console, *turtle, maps, lists, random, production.string, rules.initialThickness);
  // Both passes get this seed in each repeat, so the repeats start from equal input.
  const int32_t seed = 1234;
  for (int r = 0; r < repeats; ++r) {
    // The counter is read before the clock starts and again after it stops, so the difference
    // belongs to the pass and the bookkeeping stays out of its time.
    size_t before = gAllocations;
    double t0 = now();
    PassResult code = runPass(run, 0, rules.basicAngle, seed);
    double t1 = now();
    f.allocMeasuring = gAllocations - before;
    if (code != PassResult::kDone) {
      std::fprintf(stderr, "%s: measuring pass returned %d\n", c.name, static_cast<int>(code));
      std::exit(1);
    }
    before = gAllocations;
    double t2 = now();
    // The second argument picks the pass: 0 above for measuring, 1 here for emitting.
    code = runPass(run, 1, rules.basicAngle, seed);
    double t3 = now();
    f.allocEmitting = gAllocations - before;
    if (code != PassResult::kDone) {
      std::fprintf(stderr, "%s: emitting pass returned %d\n", c.name, static_cast<int>(code));
      std::exit(1);
    }
    // Reached only when both passes succeeded, so the two lists of timings stay equally long.
    f.measuring.add(t1 - t0);
    f.emitting.add(t3 - t2);
  }
  // These figures describe the state after the last repeat; the events must be counted before the
  // lists are cleared.
  f.objects = run.objects;
  f.events = countEvents(lists);
  clearMidiNoteLists(lists);
  return f;
}

}  // namespace

int main() {
  // The plant successor has 15 symbols, seven of them F, so depth 7 gives 7^7 = 823,543 F and 1 +
  // 14 * (7^7 - 1) / 6 = 1,921,599 symbols, just under the 2,097,152 that runCase passes as space.
  // Another level would not fit.
  const std::vector<Case> cases = {
      {"plant F+-&^[], depth 7", "F", "F=F[+F&F]F[-F^F]F", 7, true},
      {"braces, channels cycle, depth 8", "F", "F=F{+F}F{-F}F", 8, false},
      {"braces on one list *(1), depth 7", "F", "F=F{*(1)+F}F{*(1)-F}F", 7, false},
      {"braces on one list *(1), depth 8", "F", "F=F{*(1)+F}F{*(1)-F}F", 8, false},
  };
  const int repeats = 5;
  std::printf(
      "Interpretation (best of %d; targets for the plant: >= 20 M symbols/s per pass, "
      "emitting <= 2 x measuring)\n",
      repeats);
  std::printf("  %-34s %9s %8s %5s %9s %8s %8s %8s %7s %6s %9s\n", "case", "symbols", "notes", "pass", "ms", "Msym/s",
              "Mnote/s", "ns/note", "allocs", "ratio", "target");
  bool allMet = true;
  // Emitting seconds per note of the two one-list cases, stored in table order. The growth figure
  // below relies on depth 7 standing before depth 8 in the table.
  double onePerNote[2] = {0, 0};
  int oneListSeen = 0;
  for (const Case& c : cases) {
    PassFigures f = runCase(c, repeats);
    const double sym = static_cast<double>(f.symbols);
    const double notes = static_cast<double>(f.objects);
    const double m = f.measuring.best(), e = f.emitting.best();
    const double ratio = e / m;
    for (int pass = 0; pass < 2; ++pass) {
      const double s = pass == 0 ? m : e;
      std::string verdict = "-";
      if (c.plant) {
        // The measuring row is judged on speed alone, the emitting row on the ratio as well. At 20
        // M symbols/s the plant's 1,921,599 symbols allow about 96 ms per pass.
        bool met = sym / s >= 20e6 && (pass == 0 || ratio <= 2.0);
        allMet = allMet && met;
        verdict = met ? "met" : "MISSED";
      }
      // Each case prints two rows, with the name on the first and the ratio on the second. The
      // ratio is cut, not rounded, to four characters: 1.987654 prints as 1.98.
      std::printf("  %-34s %9zu %8lld %5s %9.2f %8.1f %8.2f %8.1f %7zu %6s %9s\n", pass == 0 ? c.name : "", f.symbols,
                  static_cast<long long>(f.objects), pass == 0 ? "meas" : "emit", s * 1e3, sym / s / 1e6,
                  notes / s / 1e6, s / notes * 1e9, pass == 0 ? f.allocMeasuring : f.allocEmitting,
                  pass == 0 ? "" : (std::to_string(ratio).substr(0, 4)).c_str(), verdict.c_str());
    }
    // The one-list cases are recognised by the text of their rule; the limit of two keeps the
    // index inside onePerNote.
    if (std::string(c.rule).find("*(1)") != std::string::npos && oneListSeen < 2) {
      onePerNote[oneListSeen++] = e / notes;
    }
    // Three list events are expected for each note. A different count is only reported and leaves
    // the exit status alone.
    if (f.events != static_cast<size_t>(f.objects) * 3) {
      std::printf("  note: %zu events in the lists for %lld notes\n", f.events, static_cast<long long>(f.objects));
    }
  }
  if (oneListSeen == 2) {
    // For example, 100 ns a note at depth 7 and 150 ns at depth 8 give 1.50, which meets the
    // target; exactly 2.0 misses it.
    const double growth = onePerNote[1] / onePerNote[0];
    // Five times the notes: quadratic insertion would cost about five times as much per note.
    const bool met = growth < 2.0;
    allMet = allMet && met;
    std::printf(
        "  one-list emitting cost per note, depth 8 over depth 7 (5x the notes): %.2fx "
        "(linear 1x, quadratic ~5x): %s\n",
        growth, met ? "met" : "MISSED");
  }
  // The scratch file of the FileConsole in runCase, already closed because each console is
  // destroyed when runCase returns.
  std::remove("bench_screen.txt");
  // Status 2 means a missed target, which keeps it apart from the 1 of a failed production or
  // pass.
  return allMet ? 0 : 2;
}
