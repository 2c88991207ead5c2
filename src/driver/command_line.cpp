// The command line: -i map file, -f MIDI file, -r depth, -m mutations, -s space, -t split, and
// the long options of the extended run.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <unistd.h>

#include "base/filenames.h"
#include "base/numbers.h"
#include "driver/settings.h"
#include "driver/variations.h"
#include "render/picture.h"
#include "score/score.h"

namespace tovra {
namespace {

// A usage error: the run does not start. Only the first is told (complain), so a mistyped command
// line gets one line on standard error.
__attribute__((format(printf, 3, 4))) void usageError(LongOptions& options, Diagnostics& diagnostics,
                                                      const char* format, ...) {
  if (!options.usageError) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    complain(diagnostics, "", "%s", text);
  }
  options.usageError = true;
}

// A whole decimal number with an optional sign, the whole text (blanks may lead, as they may for
// the classic reading). Out of range: false, with outOfRange set.
bool readWholeNumber(const char* text, int32_t& value, bool* outOfRange = nullptr) {
  while (isWhiteSpace(*text)) ++text;
  const char* digits = text + (text[0] == '-' || text[0] == '+' ? 1 : 0);
  if (!std::isdigit(static_cast<unsigned char>(digits[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (*end != '\0') return false;
  if (errno != 0 || n < INT32_MIN || n > INT32_MAX) {
    if (outOfRange != nullptr) *outOfRange = true;
    return false;
  }
  value = static_cast<int32_t>(n);
  return true;
}

bool isWholeNumber(const char* text) {
  int32_t ignored = 0;
  bool outOfRange = false;
  return readWholeNumber(text, ignored, &outOfRange) || outOfRange;
}

// A number option's value: -m and -r take a count from 0, -s kilobytes from 1. A value that is
// not a whole number at all is a usage error; one beyond 32 bits or below the minimum is taken
// as the classic reading takes it, with a warning.
void checkNumberOption(LongOptions& options, Diagnostics& diagnostics, const char* argument, const char* value,
                       const char* next, int32_t minimum, const char* what) {
  int32_t n = 0;
  bool outOfRange = false;
  if (value[0] == '\0') {
    if (next != nullptr && isWholeNumber(next)) {
      warn(diagnostics, "", "option %s has no value; %s 0 used (write %s%s, without a space)", argument, what,
           argument, next);
    } else {
      warn(diagnostics, "", "option %s has no value; %s 0 used (write the value right after the letter)",
           argument, what);
    }
  } else if (!readWholeNumber(value, n, &outOfRange)) {
    if (outOfRange) {
      warn(diagnostics, "", "%s: '%s' is beyond the 32-bit range; %s %d used", argument, value, what,
           static_cast<int>(parseInt(value)));
    } else {
      usageError(options, diagnostics, "%s: '%s' is not a whole number; nothing run (write the %s in digits, "
                 "e.g. %c%c5)", argument, value, what, argument[0], argument[1]);
    }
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
bool malformed(LongOptions& options, Diagnostics& diagnostics, const char* what, const std::string& value) {
  usageError(options, diagnostics, "--%s=%s: %s", what, value.c_str(), "write --seed=N or --seed=N,M with whole numbers");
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
    {"check", nullptr,
     "read, rewrite and interpret, report every doubtful input, write no file (the log\n"
     "                      included); exit 1 when anything was reported, 0 when clean",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.check = o.dryRun = true; }},
    {"seed", "N[,M]",
     "seed mutations and stochastic rules with N instead of the clock, and the\n"
     "                      interpretation with M (default N) when the map file gives no seed",
     [](LongOptions& o, const std::string& v, Diagnostics& d) {
       return parseSeed(v, o) || malformed(o, d, "seed", v);
     }},
    {"wav", "FILE", "render the MIDI file to a 16-bit stereo 44.1 kHz WAV file",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.wavFileName = v, true; }},
    {"soundfont", "FILE", "the SoundFont for --wav and --play (default: the system's General MIDI font)",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.soundFontName = v, true; }},
    {"play", nullptr, "play the piece through the default audio output",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.play = true; }},
    {"midi-out", "[=PORT]",
     "play the piece in real time to a MIDI port: a virtual port tovra:out that\n"
     "                      other programs connect to, or the first port whose name contains PORT",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.midiOutPort = v, o.midiOut = true; }},
    {"midi-clock", nullptr, "with --midi-out, also send MIDI clock (24 a quarter note) with Start and Stop",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.midiClock = true; }},
    {"midi-ports", nullptr, "list the MIDI ports --midi-out can play to, and exit",
     [](LongOptions& o, const std::string&, Diagnostics&) { return o.midiPorts = true; }},
    // --watch is acted on by main before the run (watchRequested).
    {"watch", nullptr, "after the run, run again whenever the rule file or the map file is saved",
     [](LongOptions&, const std::string&, Diagnostics&) { return true; }},
    {"picture", "FILE", "draw a piano roll and the turtle's path into FILE (.png, .svg or .pdf)",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.pictureFileName = v, true; }},
    {"picture-size", "WxH",
     "the picture's size: pixels for PNG, points for SVG and PDF (default 1600x900,\n"
     "                      and for a PDF an A4 page)",
     [](LongOptions& o, const std::string& v, Diagnostics& d) {
       if (parsePictureSize(v, o.pictureWidth, o.pictureHeight)) return true;
       usageError(o, d, "--picture-size=%s: write WxH, from %dx%d to %dx%d (e.g. 1600x900)", v.c_str(),
                  kPictureMinWidth, kPictureMinHeight, kPictureMaxSide, kPictureMaxSide);
       return false;
     }},
    {"events", "FILE", "write every note as a row of FILE (.csv or .json)",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.eventsFileName = v, true; }},
    {"production", "FILE", "write the rewritten string into FILE",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.productionOutName = v, true; }},
    {"score", "FILE", "write the notes as a MusicXML score (.musicxml, .xml, or .mxl compressed)",
     [](LongOptions& o, const std::string& v, Diagnostics&) { return o.scoreFileName = v, true; }},
    {"score-grid", "GRID",
     "move the score's onsets and ends to 1/8, 1/16 or 1/32 notes, or off\n"
     "                      (default: exact on the 1/32 grid, else moved to it)",
     [](LongOptions& o, const std::string& v, Diagnostics& d) {
       if (parseScoreGrid(v, o.scoreGrid)) return true;
       usageError(o, d, "--score-grid=%s: write 1/8, 1/16, 1/32 or off", v.c_str());
       return false;
     }},
    // --variations is acted on by main before the run (variationsRequested).
    {"variations", "N",
     "N runs with the seeds S to S+N-1 (--seed=S, else the clock): NAME-1.mid ...\n"
     "                      NAME-N.mid, their pictures, and the sheet NAME-variations.html",
     [](LongOptions& o, const std::string& v, Diagnostics& d) {
       if (readWholeNumber(v.c_str(), o.variations) && o.variations >= 1 && o.variations <= kMostVariations) return true;
       usageError(o, d, "--variations=%s: write a count from 1 to %d", v.c_str(), kMostVariations);
       return false;
     }},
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
      usageError(options, diagnostics, "unknown option --%s; nothing run (see tovra --help)", name.c_str());
    } else {
      usageError(options, diagnostics, "unknown option --%s; nothing run (did you mean --%s?)", name.c_str(),
                 nearest.c_str());
    }
    return;
  }
  if (known->value == nullptr && hasValue) {
    usageError(options, diagnostics, "option --%s takes no value", name.c_str());
    return;
  }
  if (known->value != nullptr && value.empty() && known->value[0] != '[') {
    usageError(options, diagnostics, "option --%s needs a value (--%s=...)", name.c_str(), name.c_str());
    return;
  }
  known->apply(options, value, diagnostics);
}

}  // namespace

namespace {

bool endsOptions(const char* argument) { return std::strcmp(argument, "--") == 0; }

// An option letter whose value may stand in the next argument (-r 5, -i my.ini).
bool takesValue(char letter) { return std::strchr("FIMRS", letter) != nullptr; }
bool takesNumber(char letter) { return std::strchr("MRS", letter) != nullptr; }

void parseArguments(Settings& settings, Diagnostics& diagnostics, int argc, const char* const* argv) {
  // The arguments that may name the rule file: those not beginning with "-", and every one
  // after "--". A lone option letter takes the next of them as its value only while another
  // stays over for the rule file.
  int fileArguments = 0;
  for (int i = 1, options = 1; i < argc; ++i) {
    if (options != 0 && endsOptions(argv[i])) {
      options = 0;
    } else if (options == 0 || argv[i][0] != '-') {
      ++fileArguments;
    }
  }
  std::string firstRuleFile;
  int ruleFiles = 0;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!optionsEnded && endsOptions(argument)) {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || argument[0] != '-') {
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
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
    const char* value = argument + 2;
    std::string given;  // the value "-r 5" gives in its second argument
    if (value[0] == '\0' && takesValue(letter) && next != nullptr && next[0] != '-' && fileArguments >= 2 &&
        (!takesNumber(letter) || isWholeNumber(next))) {
      given = next;
      value = given.c_str();
      --fileArguments;
      ++i;
      next = i + 1 < argc ? argv[i + 1] : nullptr;
    }
    switch (letter) {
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
        checkNumberOption(settings.extended, diagnostics, argument, value, next, 0, "mutation count");
        settings.mutationCount = parseInt(value);
        break;
      case 'R':
        checkNumberOption(settings.extended, diagnostics, argument, value, next, INT32_MIN, "depth");
        settings.recursionDepth = parseInt(value);
        if (settings.recursionDepth == -1 && value[0] != '\0') {
          warn(diagnostics, "", "%s: the rule file's depth is used", argument);
        } else if (settings.recursionDepth < 0) {
          warn(diagnostics, "", "%s: depth below 0; the axiom is not rewritten", argument);
        }
        break;
      case 'S':
        checkNumberOption(settings.extended, diagnostics, argument, value, next, 1, "production space (kilobytes)");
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
  LongOptions& asked = settings.extended;  // --midi-out beside the options it cannot go with
  if (asked.midiOut && asked.play) {
    complain(diagnostics, "", "--play and --midi-out both play the piece in real time; give one of them");
    asked.usageError = true;
  }
  if (asked.midiClock && !asked.midiOut) warn(diagnostics, "", "--midi-clock without --midi-out sends nothing; ignored");
  if (ruleFiles > 1) {
    warn(diagnostics, "", "%d rule file names given; '%s' used (the last), '%s' and any others ignored", ruleFiles,
         settings.ruleFileName.c_str(), firstRuleFile.c_str());
  }
}

}  // namespace

void parseCommandLine(Settings& settings, Diagnostics& diagnostics, int argc, const char* const* argv) {
  // --quiet silences what the rest of the command line reports, wherever it stands.
  for (int i = 1; i < argc && !endsOptions(argv[i]); ++i) {
    if (std::strcmp(argv[i], "--quiet") == 0) diagnostics.quiet = true;
  }
  // A usage error is the one line the command line then gets: the arguments are read once in
  // silence, and told only when they hold none.
  const Settings initial = settings;
  Diagnostics silent;
  silent.stream = nullptr;
  parseArguments(settings, silent, argc, argv);
  if (settings.extended.usageError && !settings.extended.help && !settings.extended.version) {
    Settings again = initial;
    Diagnostics counted = diagnostics;
    counted.quiet = true;  // the warnings stay unsaid; the error is told
    parseArguments(again, counted, argc, argv);
    diagnostics.errors = counted.errors;
    return;
  }
  settings = initial;
  parseArguments(settings, diagnostics, argc, argv);
}

void parseCommandLine(Settings& settings, int argc, const char* const* argv) {
  Diagnostics silent;
  silent.stream = nullptr;
  parseCommandLine(settings, silent, argc, argv);
}

void warnAbsurdSpace(const Settings& settings, Diagnostics& diagnostics) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return;
  const uint64_t memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  // The production holds two spaces of the size: the string and the one it is rewritten into.
  const uint64_t needed = 2 * static_cast<uint64_t>(settings.productionSpaceSize > 0 ? settings.productionSpaceSize : 0);
  if (needed <= memory) return;
  warn(diagnostics, "", "-s%lld: a production space of twice %.1f GiB is more than this machine's %.1f GiB of memory; "
       "-s%llu would fit (the run goes on with the size asked)",
       static_cast<long long>(settings.productionSpaceSize / 1024),
       static_cast<double>(settings.productionSpaceSize) / 1073741824.0, static_cast<double>(memory) / 1073741824.0,
       static_cast<unsigned long long>(memory / 2 / 1024));
}

}  // namespace tovra
