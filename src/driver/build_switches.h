// Build-time switches: writing the production file and echoing the production. Both are off in
// the normal build; each executable is linked with its own values.
#pragma once

namespace tovra {

extern const bool kWriteProductionFile;
extern const bool kEchoProduction;

}  // namespace tovra
