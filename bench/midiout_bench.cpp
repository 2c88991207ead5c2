// The MIDI output player's timing in the program itself: a MIDI file's timetable (with clock)
// played on the monotonic clock into a sink that notes when each message left, against when it
// was due. No MIDI system is involved; bench/midiout_run.py measures the whole way to a JACK port.
//
//   midiout_bench FILE.mid [SECONDS]
//
// Prints the lateness of the messages (median, 99th percentile, largest) and the drift: the mean
// lateness of the last tenth of the messages less that of the first tenth, and the slope of a
// straight line through all of them. A player that timed each message from the one before would
// show its lateness growing over the piece; this one times each from the start.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "midiout/midiout.h"

namespace {

double monotonic() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class TimingSink : public tovra::MidiMessageSink {
 public:
  bool send(const uint8_t*, size_t, std::string&) override {
    sent.push_back(monotonic());
    return true;
  }
  std::vector<double> sent;
};

// A clock whose start the bench learns, so that each message's due time is known.
class NotedClock : public tovra::MonotonicClock {
 public:
  double now() override {
    const double t = tovra::MonotonicClock::now();
    if (start < 0) start = t;
    return t;
  }
  double start = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "use: midiout_bench FILE.mid [SECONDS]\n");
    return 1;
  }
  const double limit = argc > 2 ? std::atof(argv[2]) : 0;
  std::string bytes, detail;
  if (!tovra::readWholeFile(argv[1], bytes, detail)) {
    std::fprintf(stderr, "midiout_bench: %s: %s\n", argv[1], detail.c_str());
    return 1;
  }
  tovra::MidiTimetable table;
  if (tovra::readTimetable(bytes, true, table, detail) != tovra::MidiOutResult::kDone) {
    std::fprintf(stderr, "midiout_bench: %s: %s\n", argv[1], detail.c_str());
    return 1;
  }
  if (limit > 0) {
    auto past = std::find_if(table.messages.begin(), table.messages.end(),
                             [&](const tovra::TimedMessage& m) { return m.seconds > limit; });
    table.messages.erase(past, table.messages.end());
  }
  TimingSink sink;
  NotedClock clock;
  tovra::playTimetable(table, sink, clock, {}, detail);

  const size_t n = sink.sent.size();
  std::vector<double> late(n);
  for (size_t i = 0; i < n; ++i) late[i] = (sink.sent[i] - clock.start - table.messages[i].seconds) * 1e3;
  std::vector<double> sorted = late;
  std::sort(sorted.begin(), sorted.end());
  const size_t tenth = std::max<size_t>(1, n / 10);
  double first = 0, last = 0;
  for (size_t i = 0; i < tenth; ++i) {
    first += late[i];
    last += late[n - 1 - i];
  }
  first /= static_cast<double>(tenth);
  last /= static_cast<double>(tenth);
  // Least squares: lateness (ms) against the due time (minutes).
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = table.messages[i].seconds / 60;
    sx += x;
    sy += late[i];
    sxx += x * x;
    sxy += x * late[i];
  }
  const double slope = (static_cast<double>(n) * sxy - sx * sy) / (static_cast<double>(n) * sxx - sx * sx);
  std::printf("MIDI output player, in process: %s, %zu messages over %.1f s (clock included)\n", argv[1], n,
              table.messages.empty() ? 0.0 : table.messages.back().seconds);
  std::printf("  lateness ms: median %.3f, 99th percentile %.3f, largest %.3f\n", sorted[n / 2],
              sorted[std::min(n - 1, n * 99 / 100)], sorted.back());
  std::printf("  drift: last tenth %.3f ms - first tenth %.3f ms = %.3f ms; slope %.4f ms a minute\n", last, first,
              last - first, slope);
  return 0;
}
