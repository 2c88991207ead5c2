// Lengths of time: the monotonic clock that measures them, and the ways they are written for the
// reader (the run summary, the piano roll's time line, the sound messages). Header-only, so the
// loadable modules, which compile nothing of base/, share it with the program.
#pragma once

#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tovra {

// Seconds on the monotonic clock, from a start of its own: only differences between two
// readings mean anything. The clock the program's deadlines (clock_nanosleep) are set on.
inline double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// "0:00", "1:05", "2:03:07": rounded to the nearest second, the hours only when there are any.
// Nothing below zero (a negative length or not a number reads 0:00).
inline std::string clockText(double seconds) {
  const uint64_t whole = seconds > 0 ? static_cast<uint64_t>(std::llround(seconds)) : 0;
  const unsigned long long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
  char text[48];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", m, s);
  }
  return text;
}

// "0:00:01", "3:06:08": rounded up to the second, the hours always. For a length set against a
// limit: one over it by a fraction of a second never reads as the limit itself.
inline std::string clockTextRoundedUp(double seconds) {
  const long total = static_cast<long>(std::ceil(seconds));
  char text[64];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

// "0:00.0", "3:25.4", "75:00.0": minutes (past the hour too), seconds and tenths, rounded to the
// nearest tenth. For the audio a render wrote.
inline std::string minutesText(double seconds) {
  const long tenths = static_cast<long>(seconds * 10 + 0.5);
  char text[64];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

}  // namespace tovra
