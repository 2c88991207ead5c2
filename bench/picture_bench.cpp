// Drawing and note-list writing for a bush-sized piece. The bush F=F[+F]F[-F]F (basic angle 25.7,
// depth 8) is produced by the library and walked by a small turtle of this program's own into a
// trace of 390,625 notes and moves; a second, synthetic trace of 400,000 notes on sixteen channels
// with long overlapping notes and 976,000 moves (40 % of them rests, long jumps among them) is the
// dense worst case. Each picture format is timed, best of several runs; target: under a second.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_common.h"
#include "interpret/trace.h"
#include "render/events.h"
#include "render/picture.h"

using namespace tovra;
using namespace tovra::bench;

namespace {

// Walks the produced string once from left to right. Each F adds one move and one note that share
// a starting point, and brackets save and restore the state. The successor holds five F, so eight
// levels give 5^8 = 390,625 of each.
RunTrace bushTrace() {
  FileConsole screen;
  Production produced;
  produce(produced, screen.console, makeRules("F", {"F=F[+F]F[-F]F"}, 25.7f), 2097152, 8);
  // Positions are kept in double and narrowed to float only when stored in the trace, so float
  // rounding does not build up along the walk.
  struct State {
    double x = 0, y = 0, z = 0, heading = M_PI / 2;
    uint32_t time = 0;
  };
  RunTrace trace;
  std::vector<State> stack;
  State s;
  const double turn = 25.7 * M_PI / 180;
  for (size_t i = 0; i < produced.length; ++i) {
    switch (produced.string[i]) {
      case 'F': {
        TracedMove m{static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.z)};
        TracedNote n;
        n.x = m.x0;
        n.y = m.y0;
        n.z = m.z0;
        // The heading turns in the x-y plane, and z merely sways with three times the heading. The
        // first F, heading pi/2, adds 10 to y and takes 2 from z.
        s.x += 10 * std::cos(s.heading);
        s.y += 10 * std::sin(s.heading);
        s.z += 2 * std::sin(s.heading * 3);
        m.x1 = static_cast<float>(s.x);
        m.y1 = static_cast<float>(s.y);
        m.z1 = static_cast<float>(s.z);
        m.thickness = 10;
        // The channel follows the bracket depth and wraps after four: depth 5 gives channel 1.
        m.channel = static_cast<int8_t>(stack.size() % 4);
        trace.moves.push_back(m);
        n.startTick = s.time;
        n.durationTicks = 12;
        n.channel = static_cast<uint8_t>(m.channel);
        // Height sets the pitch, one step per 40 units, folded into 36 to 95. A y of 410 gives 36
        // + 10 = 46.
        n.pitch = static_cast<uint8_t>(36 + static_cast<int>(std::fabs(s.y) / 40) % 60);
        // Each rewriting nests brackets one level deeper at most, so depth 8 tops out at 40 + 80 =
        // 120, inside MIDI's limit of 127. More levels could exceed it.
        n.velocity = static_cast<uint8_t>(40 + stack.size() * 10);
        n.symbolIndex = i;
        trace.notes.push_back(n);
        // Time advances by exactly the note's duration, so notes follow one another without gap or
        // overlap.
        s.time += 12;
        break;
      }
      case '+': s.heading += turn; break;
      case '-': s.heading -= turn; break;
      case '[': stack.push_back(s); break;
      case ']': {
        // The time is carried across the pop: position and heading return to the branch point, but
        // time runs on. In F[+F]F the notes start at 0, 12 and 24; restoring the time as well
        // would start the third at 12, on top of the branch.
        const uint32_t time = s.time;
        s = stack.back();
        stack.pop_back();
        s.time = time;
        break;
      }
      default: break;
    }
  }
  return trace;
}

// The fixed seed makes the trace repeatable. The values come from one sequence, so adding,
// removing or reordering a draw changes whatever is drawn after it.
RunTrace denseTrace() {
  Random random;
  random.seed(12345);
  RunTrace trace;
  trace.notes.reserve(400000);
  for (uint32_t i = 0; i < 400000; ++i) {
    TracedNote n;
    // The added 0 to 95 ticks exceed the spacing of 12, so start times need not rise from one note
    // to the next.
    n.startTick = i * 12 + static_cast<uint32_t>(random.draw() % 96);
    // The longest note lasts 12 + 1535 = 1547 ticks, about 128 times the spacing of the starts,
    // which produces the heavy overlap.
    n.durationTicks = 12 + static_cast<uint32_t>(random.draw() % (16 * 96));
    n.channel = static_cast<uint8_t>(random.draw() % 16);
    n.program = static_cast<uint8_t>(random.draw() % 127);
    n.pitch = static_cast<uint8_t>(1 + random.draw() % 127);
    n.velocity = static_cast<uint8_t>(random.draw() % 128);
    trace.notes.push_back(n);
  }
  trace.moves.reserve(976000);
  float x = 0, y = 0, z = 0;
  for (uint32_t i = 0; i < 976000; ++i) {
    TracedMove m{x, y, z};
    // Every thousandth move, the first included, is a long jump, which makes 976 of them.
    const float step = i % 1000 == 0 ? 5000.0f : 10.0f;
    x += step * static_cast<float>(random.uniform() - 0.5);
    // Subtracting 0.45 instead of 0.5 lifts y by an extra 0.05 of the step, 0.5 units on an
    // ordinary move, so the path tends upward.
    y += step * static_cast<float>(random.uniform() - 0.45);
    z += step * static_cast<float>(random.uniform() - 0.5) * 0.3f;
    m.x1 = x;
    m.y1 = y;
    m.z1 = z;
    m.thickness = static_cast<float>(1 + random.draw() % 20);
    // Four remainders in ten give -1, a rest; the second draw is made only for the other moves.
    m.channel = static_cast<int8_t>(random.draw() % 10 < 4 ? -1 : random.draw() % 16);
    trace.moves.push_back(m);
  }
  return trace;
}

// Returns -1 when the file cannot be opened.
long fileSize(const char* name) {
  long size = -1;
  if (std::FILE* f = std::fopen(name, "rb")) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  // A build without Cairo counts as a success with status 0, and the note lists are not timed
  // either.
  if (!picturesAvailable()) {
    std::printf("Pictures: this build has no Cairo; nothing to measure\n");
    return 0;
  }
  // Both traces are built once, before any timing, and the cases below only point to them.
  const RunTrace bush = bushTrace();
  const RunTrace dense = denseTrace();
  constexpr double kTarget = 1.0;  // seconds per picture
  bool missed = false;
  std::printf("Pictures and note lists (default size %dx%d; best of %d, median beside it)\n",
              kPictureDefaultWidth, kPictureDefaultHeight, repeats);
  // Bush and dense cases share file names, which works because each file is removed before the
  // next case starts.
  struct Case {
    const char* name;
    const RunTrace* trace;
    const char* file;
  } cases[] = {
      {"bush, PNG", &bush, "bench_picture.png"},   {"bush, SVG", &bush, "bench_picture.svg"},
      {"bush, PDF", &bush, "bench_picture.pdf"},   {"dense, PNG", &dense, "bench_picture.png"},
      {"dense, SVG", &dense, "bench_picture.svg"}, {"dense, PDF", &dense, "bench_picture.pdf"},
  };
  for (const Case& c : cases) {
    Timings t;
    PictureOptions options;
    options.path = c.file;
    for (int r = 0; r < repeats; ++r) {
      std::string detail;
      const double t0 = now();
      const PictureResult result = drawPicture(*c.trace, options, detail);
      // The time is added before the result is checked, but a failed run returns at once, so its
      // time is never printed.
      t.add(now() - t0);
      if (result != PictureResult::kDone) {
        std::fprintf(stderr, "%s: %s %s\n", c.name, pictureMessage(result), detail.c_str());
        return 1;
      }
    }
    const bool met = t.best() < kTarget;
    // One miss is enough to set the exit status, whatever the later cases do.
    missed = missed || !met;
    std::printf("  %-12s %7zu notes %7zu moves %8.1f ms (median %7.1f) %9ld bytes   target < %.0f ms: %s\n", c.name,
                c.trace->notes.size(), c.trace->moves.size(), t.best() * 1e3, t.median() * 1e3, fileSize(c.file),
                kTarget * 1e3, met ? "met" : "MISSED");
    std::remove(c.file);
  }
  // The note lists are timed for the bush only and have no target, so they cannot change the exit
  // status unless writing fails.
  for (const char* name : {"bench_notes.csv", "bench_notes.json"}) {
    Timings t;
    for (int r = 0; r < repeats; ++r) {
      std::string detail;
      const double t0 = now();
      if (writeEvents(bush, TraceSettings{}, name, detail) != EventsResult::kDone) return 1;
      t.add(now() - t0);
    }
    // Skipping 12 characters drops "bench_notes." and leaves "csv" or "json" as the label. The
    // size has to be read before the file is removed.
    std::printf("  bush, %-6s %7zu notes %8.1f ms (median %7.1f) %9ld bytes\n", name + 12, bush.notes.size(),
                t.best() * 1e3, t.median() * 1e3, fileSize(name));
    std::remove(name);
  }
  // Left behind by the FileConsole in bushTrace, which closed it on return.
  std::remove("bench_screen.txt");
  return missed ? 2 : 0;
}
