// Clock seed and generator seeding.
#include "base/random.h"

#include <ctime>

namespace tovra {

ClockReading systemClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  ClockReading reading;
  reading.seconds = local.tm_sec;
  reading.hundredths = static_cast<int>(now.tv_nsec / 10000000L);
  return reading;
}

int32_t clockSeed(ClockSource clock) {
  ClockReading reading = clock();
  return static_cast<int32_t>(reading.hundredths) * reading.seconds;
}

void seedRandom(Random& random, ClockSource clock) { random.seed(clockSeed(clock)); }

}  // namespace tovra
