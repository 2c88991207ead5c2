// The program's one random generator and the seed taken from the system clock.
#pragma once

#include <cstdint>

namespace tovra {

// 64-bit linear congruential generator: state = state * 0x5DEECE66D + 11 (mod 2^64); a draw is
// bits 16 to 46 of the new state, 0 to 2147483647.
struct Random {
  uint64_t state = 0;

  // The state becomes the seed's 32-bit pattern with the upper half 0 (-1 gives 0xFFFFFFFF).
  void seed(int32_t seedValue) { state = static_cast<uint32_t>(seedValue); }
  int32_t draw() {
    state = state * 0x5DEECE66DULL + 11;
    return static_cast<int32_t>((state >> 16) & 0x7FFFFFFF);
  }
  // A draw divided by 2^31: uniform in [0, 1).
  double uniform() { return draw() / 2147483648.0; }

  // The state after `steps` draws whose values are not needed, in O(log steps).
  void skip(uint64_t steps) {
    uint64_t mul = 0x5DEECE66DULL, add = 11;  // one step: s -> mul * s + add
    uint64_t totalMul = 1, totalAdd = 0;
    while (steps != 0) {
      if (steps & 1) {
        totalMul *= mul;
        totalAdd = totalAdd * mul + add;
      }
      add = (mul + 1) * add;  // two steps of the current size
      mul *= mul;
      steps >>= 1;
    }
    state = totalMul * state + totalAdd;
  }
};

// The time of day as the clock seed sees it.
struct ClockReading {
  int seconds = 0;     // of the current minute, 0 to 59
  int hundredths = 0;  // of the current second, 0 to 99
};
using ClockSource = ClockReading (*)();

// Reads the operating system's time of day.
ClockReading systemClock();

// hundredths * seconds of the current time: 0 to 5841.
int32_t clockSeed(ClockSource clock);

}  // namespace tovra
