// The command line: -i map file, -f MIDI file, -r depth, -m mutations, -s space, -t split, and
// the long options of the extended run.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/filenames.h"
#include "base/numbers.h"
#include "driver/settings.h"
#include "render/picture.h"

namespace tovra {
namespace {

// A whole decimal number with an optional sign that fits 32 bits, the whole text.
bool readWholeNumber(const char* text, int32_t& value) {
  if (text[0] == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(text, &end, 10);
  const bool signOrDigit = std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+';
  if (*end != '\0' || errno != 0 || !signOrDigit) return false;
  if (n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<int32_t>(n);
  return true;
}

// A number option's value: -m and -r take a count from 0, -s kilobytes from 1.
void checkNumberOption(Diagnostics& diagnostics, const char* argument, const char* next, int32_t minimum,
                       const char* what) {
  const char* value = argument + 2;
  int32_t n = 0;
  if (value[0] == '\0') {
    int32_t ignored = 0;
    if (next != nullptr && readWholeNumber(next, ignored)) {
      warn(diagnostics, "", "option %s has no value; %s 0 used (write %s%s, without a space)", argument, what,
           argument, next);
    } else {
      warn(diagnostics, "", "option %s has no value; %s 0 used (write the value right after the letter)",
           argument, what);
    }
  } else if (!readWholeNumber(value, n)) {
    warn(diagnostics, "", "%s: '%s' is not a whole number; %s %d used", argument, value, what,
         static_cast<int>(parseInt(value)));
  } else if (n < minimum) {
    warn(diagnostics, "", "%s: %s must be at least %d; %d used", argument, what, static_cast<int>(minimum),
         static_cast<int>(n));
  }
}

bool parseSeed(const std::string& value, LongOptions& options) {
  size_t comma = value.find(',');
  std::string first = value.substr(0, comma);
  int32_t n = 0;
  if (!readWholeNumber(first.c_str(), n)) return false;
  options.ruleSeed = n;
  options.seedGiven = true;
  if (comma != std::string::npos) {
    int32_t m = 0;
    if (!readWholeNumber(value.c_str() + comma + 1, m)) return false;
    options.interpretationSeed = m;
  } else {
    options.interpretationSeed = n;
  }
  return true;
}

// A malformed value: said, and the run does not start.
bool malformed(LongOptions& options, Diagnostics& diagnostics, const char* format, const std::string& value) {
  complain(diagnostics, "", format, value.c_str());
  options.usageError = true;
  return false;
}

}  // namespace

// Every long option once: its name, its value, its line of the help page, and what it sets.
// The help page, the "did you mean" and the parsing all come from this table.
const LongOption kLongOptions[] = {
    {"help", nullptr, "print this help page and exit",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.help = true; }},
    {"version", nullptr, "print the version and exit",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.version = true; }},
    {"quiet", nullptr, "no warnings and no run summary on standard error (failures are still told)",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.quiet = true; }},
    {"strict", nullptr, "every warning is a failure: exit 1, no files written",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.strict = true; }},
    {"dry-run", nullptr, "do everything but write files; the summary says what would be written",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.dryRun = true; }},
    {"seed", "N[,M]",
     "seed mutations and stochastic rules with N instead of the clock, and the\n"
     "                      interpretation with M (default N) when the map file gives no seed",
     [](LongOptions& o, const std::string& v, Diagnostics& d) {
       return parseSeed(v, o) || malformed(o, d, "--seed=%s: write --seed=N or --seed=N,M with whole numbers", v);
     }},
    {"wav", "FILE", "render the MIDI file to a 16-bit stereo 44.1 kHz WAV file",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.wavFileName = v, true; }},
    {"soundfont", "FILE", "the SoundFont for --wav and --play (default: the system's General MIDI font)",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.soundFontName = v, true; }},
    {"play", nullptr, "play the piece through the default audio output",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.play = true; }},
    // --watch is acted on by main before the run (watchRequested).
    {"watch", nullptr, "after the run, run again whenever the rule file or the map file is saved",
     [](LongOptions&, const std::string&, Diagnostics&) { return true; }},
    {"picture", "FILE", "draw a piano roll and the turtle's path into FILE (.png, .svg or .pdf)",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.pictureFileName = v, true; }},
    {"picture-size", "WxH", "the picture's size: pixels for PNG, points for SVG and PDF (default 1600x900)",
     [](LongOptions& o, const std::string& v, Diagnostics& d) {
       if (parsePictureSize(v, o.pictureWidth, o.pictureHeight)) return true;
       complain(d, "", "--picture-size=%s: write WxH, from %dx%d to %dx%d (e.g. 1600x900)", v.c_str(),
                kPictureMinWidth, kPictureMinHeight, kPictureMaxSide, kPictureMaxSide);
       o.usageError = true;
       return false;
     }},
    {"events", "FILE", "write every note as a row of FILE (.csv or .json)",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.eventsFileName = v, true; }},
    {"production", "FILE", "write the rewritten string into FILE",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.productionOutName = v, true; }},
};
const int kLongOptionCount = static_cast<int>(std::size(kLongOptions));

namespace {

void parseLongOption(LongOptions& options, Diagnostics& diagnostics, const char* argument) {
  std::string text = argument + 2;
  size_t equals = text.find('=');
  std::string name = text.substr(0, equals);
  bool hasValue = equals != std::string::npos;
  std::string value = hasValue ? text.substr(equals + 1) : "";

  const LongOption* known = nullptr;
  for (const LongOption& option : kLongOptions) {
    if (name == option.name) known = &option;
  }
  if (known == nullptr) {
    const char* names[std::size(kLongOptions)];
    int count = 0;
    for (const LongOption& option : kLongOptions) names[count++] = option.name;
    std::string nearest = nearestWord(name, names, count);
    if (nearest.empty()) {
      warn(diagnostics, "", "unknown option --%s; ignored (see tovra --help)", name.c_str());
    } else {
      warn(diagnostics, "", "unknown option --%s; ignored (did you mean --%s?)", name.c_str(), nearest.c_str());
    }
    return;
  }
  if (known->value == nullptr && hasValue) {
    complain(diagnostics, "", "option --%s takes no value", name.c_str());
    options.usageError = true;
    return;
  }
  if (known->value != nullptr && value.empty()) {
    complain(diagnostics, "", "option --%s needs a value (--%s=...)", name.c_str(), name.c_str());
    options.usageError = true;
    return;
  }
  known->apply(options, value, diagnostics);
}

}  // namespace

void parseCommandLine(Settings& settings, Diagnostics& diagnostics, int argc, const char* const* argv) {
  // --quiet silences what the rest of the command line reports, wherever it stands.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quiet") == 0) diagnostics.quiet = true;
  }
  std::string firstRuleFile;
  int ruleFiles = 0;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (argument[0] != '-') {
      if (ruleFiles++ == 0) firstRuleFile = argument;
      settings.ruleFileName = argument;  // the last file argument wins
      continue;
    }
    if (argument[1] == '-') {
      parseLongOption(settings.extended, diagnostics, argument);
      continue;
    }
    if (argument[1] == '\0') {  // a lone "-"
      warn(diagnostics, "", "'-' is not an option; ignored");
      continue;
    }
    const char* value = argument + 2;
    switch (std::toupper(static_cast<unsigned char>(argument[1]))) {
      case 'F':
        if (value[0] == '\0') warn(diagnostics, "", "option %s has no value; the MIDI file is named after the rule file", argument);
        settings.midiFileName = value;
        break;
      case 'I':
        if (value[0] == '\0') warn(diagnostics, "", "option %s has no value; no map file is read", argument);
        settings.mapFileName = value;
        settings.mapFileNamed = true;
        break;
      case 'M':
        checkNumberOption(diagnostics, argument, next, 0, "mutation count");
        settings.mutationCount = parseInt(value);
        break;
      case 'R':
        checkNumberOption(diagnostics, argument, next, INT32_MIN, "depth");
        settings.recursionDepth = parseInt(value);
        if (settings.recursionDepth == -1 && value[0] != '\0') {
          warn(diagnostics, "", "%s: the rule file's depth is used", argument);
        } else if (settings.recursionDepth < 0) {
          warn(diagnostics, "", "%s: depth below 0; the axiom is not rewritten", argument);
        }
        break;
      case 'S':
        checkNumberOption(diagnostics, argument, next, 1, "production space (kilobytes)");
        settings.productionSpaceSize = static_cast<int64_t>(parseInt(value)) * 1024;
        break;
      case 'T':
        settings.splitTracks = true;
        break;
      default:
        warn(diagnostics, "", "unknown option %s; ignored", argument);
        break;
    }
  }
  if (ruleFiles > 1) {
    warn(diagnostics, "", "%d rule file names given; '%s' used (the last), '%s' and any others ignored", ruleFiles,
         settings.ruleFileName.c_str(), firstRuleFile.c_str());
  }
}

void parseCommandLine(Settings& settings, int argc, const char* const* argv) {
  Diagnostics silent;
  silent.stream = nullptr;
  parseCommandLine(settings, silent, argc, argv);
}

}  // namespace tovra
