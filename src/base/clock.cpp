// The system's clock as the seeds read it: the seconds of the local time and the hundredths.
#include <ctime>

#include "base/random.h"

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

}  // namespace tovra
