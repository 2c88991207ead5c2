// Generator seeding from a clock reading.
#include "base/random.h"

namespace tovra {

int32_t clockSeed(ClockSource clock) {
  ClockReading reading = clock();
  return static_cast<int32_t>(reading.hundredths) * reading.seconds;
}


}  // namespace tovra
