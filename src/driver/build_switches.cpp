// The build-time switches, fixed when an executable is built.
#include "driver/build_switches.h"

namespace tovra {

const bool kWriteProductionFile = TOVRA_WRITE_PRODUCTION_FILE_VALUE != 0;
const bool kEchoProduction = TOVRA_ECHO_PRODUCTION_VALUE != 0;

}  // namespace tovra
