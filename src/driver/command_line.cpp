// The command line: -i map file, -f MIDI file, -r depth, -m mutations, -s space, -t split.
#include <cctype>

#include "base/filenames.h"
#include "base/numbers.h"
#include "driver/settings.h"

namespace tovra {

void parseCommandLine(Settings& settings, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-') {
      settings.ruleFileName = argument;  // the last file argument wins
      continue;
    }
    if (argument[1] == '\0') continue;  // a lone "-"
    const char* value = argument + 2;
    switch (std::toupper(static_cast<unsigned char>(argument[1]))) {
      case 'F': settings.midiFileName = value; break;
      case 'I': settings.mapFileName = value; break;
      case 'M': settings.mutationCount = parseInt(value); break;
      case 'R': settings.recursionDepth = parseInt(value); break;
      case 'S': settings.productionSpaceSize = static_cast<int64_t>(parseInt(value)) * 1024; break;
      case 'T': settings.splitTracks = true; break;
      default: break;  // unknown options are ignored without a message
    }
  }
}

void deriveOutputNames(Settings& settings) {
  replaceExtension(settings.ruleFileName, settings.productionFileName, "out");
  if (!settings.midiFileName.empty()) {
    replaceExtension(settings.midiFileName, settings.midiFileName, "mid");
  } else {
    replaceExtension(settings.ruleFileName, settings.midiFileName, "mid");
  }
  replaceExtension(settings.ruleFileName, settings.mutatedFileName, "mx");
}

}  // namespace tovra
