// The program's name and version, as the banner and the MIDI file's text event show them.
#pragma once

namespace tovra {

constexpr const char* kProgramName = "TOVRA";
constexpr const char* kVersion = "0.7CL";

// The build date as "Mmm dd yyyy", as the banner shows it.
const char* buildDate();

}  // namespace tovra
