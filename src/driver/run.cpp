// The run sequence.
#include "driver/run.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.h"
#include "driver/exports.h"
#include "driver/listen.h"
#include "driver/outputs.h"
#include "driver/report.h"
#include "driver/rule_stage.h"
#include "driver/terminal.h"
#include "interpret/passes.h"
#include "midi/save.h"
#include "mutation/mutation.h"

namespace tovra {
namespace {

void showUsage(Console& console) {
  showMessage(console, "%s", "\nuse:\n\tTovra [-iI] [-fF] [-rR] [-mM] [-sS] [-t] rulefilename");
  showMessage(console, "%s",
              "\nwhere:\n\tI is the filename of a map file for Tovra (default is 'TOVRA.INI')\n\tF is the "
              "filename the MIDI file ouput (default is rulefilename.MID')\n\tR is an override for the "
              "number of recursions to perform\n\tM is a number of mutations. Mutated rules are saved "
              "to rulefilename.mx\n\tS is the number of kilobytes for production space (default is "
              "2048)\n\t-t splits saved MIDI tracks by instrument");
  showMessage(console, "%s",
              "\n\trulefilename is the name of the rulefile to use. (Mutating\n\t\ta file which "
              "already has an \"mx\" extension will overwrite\n\t\tthe original file)\nThe "
              "rulefilename is a required parameter.\n-sS, -iI, -rR, -mM, -fF, and -t are "
              "optional.\nThe order of the options/parameters is unimportant\n");
  showMessage(console, "%s",
              "\nFor example:\n\tTovra -iMYINI.INI -fTest -r5 -m3 -t mylsys01.L\ntells Tovra to read "
              "the l-system file 'mylsys01.L', mutate it\n3 times (-m3), perform 5 recursions of the "
              "rules (-r5), interpret\nthe results according to the map in the file "
              "'MYINI.INI'(-iMYINI.INI),\nand put the result in the MIDI file 'Test.MID' (-fTest), "
              "splitting up\nmulti-instrument tracks into separate tracks (-t).\n");
}

void closeLog(Console& console) {
  if (console.log != nullptr) {
    std::fclose(console.log);
    console.log = nullptr;
  }
}

// "Ran out of string space" told in full: the level that did not fit, the length it needs, and
// the -s value that would hold it.
void reportOutOfSpace(Diagnostics& diagnostics, const Production& production, const Settings& settings) {
  const long long space = static_cast<long long>(settings.productionSpaceSize);
  if (production.failedLevel == 0) {
    complain(diagnostics, "", "the axiom (%s symbol%s) does not fit a production space of %lld bytes",
             groupedCount(production.neededLength).c_str(), production.neededLength == 1 ? "" : "s", space);
    return;
  }
  std::string need = "level " + std::to_string(production.failedLevel);
  if (production.neededLength == 0) {
    complain(diagnostics, "", "production stopped after level %d: %s does not fit %lld bytes",
             static_cast<int>(production.failedLevel - 1), need.c_str(), space);
    return;
  }
  // The space keeps ten bytes spare behind the string.
  const unsigned long long kilobytes = (production.neededLength + 10 + 1023) / 1024;
  complain(diagnostics, "",
           "production stopped after level %d of %d: level %d needs %s symbols, more than -s%lld holds; "
           "-s%llu would hold it%s",
           static_cast<int>(production.failedLevel - 1), static_cast<int>(settings.recursionDepth),
           static_cast<int>(production.failedLevel), groupedCount(production.neededLength).c_str(), space / 1024,
           kilobytes, production.failedLevel < settings.recursionDepth ? " (deeper levels need more)" : "");
}

void reportBadlyFormed(Diagnostics& diagnostics, const Production& production, const RuleSet& rules,
                       const std::string& ruleFile) {
  const int rule = production.badRule;
  if (rule < 0 || rule >= rules.ruleCount) {
    complain(diagnostics, ruleFile, "a badly formed stochastic rule");
    return;
  }
  const int line = rules.ruleLines[static_cast<size_t>(rule)];
  complain(diagnostics, placeOf(ruleFile, rules.mutated ? 0 : line),
           "rule %d '%s' is a badly formed stochastic rule: its ')' must close the probability before the "
           "'='; the production stopped at level %d",
           rule + 1, rules.rules[static_cast<size_t>(rule)].c_str(), static_cast<int>(production.failedLevel));
}

// The MIDI file's bytes made in memory, for a dry run's summary.
bool writeMidiBytes(const MidiNoteList& lists, const MidiFileRequest& request, std::string& bytes) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) return false;
  MidiWriter writer;
  const bool written = writeMidiTracks(writer, lists, request, stream) == 0;
  const bool closed = std::fclose(stream) == 0;
  if (written && closed) bytes.assign(buffer, size);
  std::free(buffer);
  return written && closed;
}

// The summary of the file just written, read back through a small window, so that it adds
// nothing to the run's peak memory.
void summariseFile(Diagnostics& diagnostics, const std::string& fileName, int32_t bpm, const std::string& repeat) {
  MidiFacts facts;
  std::string reason;
  struct stat info {};
  if (!scanMidiFileAt(fileName, facts, reason) || stat(fileName.c_str(), &info) != 0) return;
  inform(diagnostics, "%s",
         summaryLine(fileName, facts, static_cast<uint64_t>(info.st_size), bpm, repeat, false).c_str());
}

// The summary of a dry run, from the bytes the file would hold.
void summariseWouldWrite(Diagnostics& diagnostics, const std::string& fileName, const std::string& bytes,
                         int32_t bpm, const std::string& repeat) {
  MidiFacts facts;
  std::string reason;
  if (!scanMidiFile(bytes, facts, reason)) return;
  inform(diagnostics, "%s", summaryLine(fileName, facts, bytes.size(), bpm, repeat, true).c_str());
}

}  // namespace

const char* buildDate() { return __DATE__; }

void showHelp(std::FILE* stream) {
  std::fprintf(stream,
               "Usage: tovra [OPTION]... RULEFILE\n"
               "Rewrites the L-system in RULEFILE, walks the result with a turtle and writes the notes\n"
               "it plays as a MIDI file.\n\n"
               "  -iFILE   the map file (default tovra.ini)\n"
               "  -fFILE   the MIDI file (default RULEFILE with the extension .mid)\n"
               "  -rN      recursion depth, overriding the rule file's\n"
               "  -mN      apply N random mutations and save the rules as RULEFILE.mx\n"
               "  -sKB     production space in kilobytes (default 2048)\n"
               "  -t       one MIDI track per instrument\n"
               "The value follows the letter directly (-r5, not -r 5); letters may be in either case.\n\n");
  for (int i = 0; i < kLongOptionCount; ++i) {
    std::fprintf(stream, "  %-19s %s\n", kLongOptionHelp[i].name, kLongOptionHelp[i].text);
  }
  std::fprintf(stream,
               "\nRun without arguments to see the classic usage text. Escape stops a long run.\n"
               "Exit status: 0 when the run wrote what it was asked to, 1 on a failure, 2 on a\n"
               "malformed long option. See tovra(1).\n");
}

int runTovra(Run& run, int argc, const char* const* argv, StopCheck stop) {
  Console& console = run.console;
  Settings& settings = run.settings;
  Diagnostics& diagnostics = run.diagnostics;

  // The command line is read first (it prints no screen text), so --help, --version and a
  // malformed long option answer before anything is opened or printed. The defaults it
  // overrides are the settings' initial values.
  parseCommandLine(settings, diagnostics, argc, argv);
  const LongOptions& extended = settings.extended;
  if (extended.help) {
    showHelp(console.screen);
    return 0;
  }
  if (extended.version) {
    std::fprintf(console.screen, "tovra %s\n", kVersion);
    return 0;
  }
  if (extended.usageError) return 2;
  diagnostics.quiet = extended.quiet;
  // A failure that lets the run go on to its normal end (a file that cannot be written) still
  // makes the exit code 1.
  int exitCode = 0;

  // The inputs by identity, before any output is opened: the log is the first.
  recordInput(run.inputs, "rule file", settings.ruleFileName);
  recordInput(run.inputs, "map file", settings.mapFileName);

  if (refuseSharedOutputs(run) != OutputsResult::kDone) return 1;  // outputs: two of them one file

  // 1-3: log, banner, clock seed. A dry run writes no log.
  if (console.log == nullptr && !extended.dryRun) {
    if (refuseReplacingInput(diagnostics, run.inputs, kLogFileName, "log")) return 1;
    bool refused = false;  // files: a link planted in a shared folder
    console.log = openStreamingOutput(kLogFileName, refused);
    if (refused) {
      complain(diagnostics, kLogFileName, "cannot write the log (%s)", outputFailure(kLogFileName).c_str());
      return 1;
    }
  }
  showMessage(console, "\n\n%s version %s. Build date: %s. \nRun without a rulefile name to see command line use\n",
              kProgramName, kVersion, buildDate());
  run.ruleSeed = clockSeed(run.clock);
  run.random.seed(run.ruleSeed);

  // 4-6: empty rule store, default maps, and the seed the command line may give.
  clearRules(run.rules);
  initMapRecords(run.maps);
  if (extended.seedGiven) {
    run.ruleSeed = extended.ruleSeed;
    run.random.seed(run.ruleSeed);
  }

  // 7: no rule file, no run.
  if (settings.ruleFileName.empty()) {
    showUsage(console);
    return 0;
  }

  // 8-9: map file and interpretation seed.
  errno = 0;
  const int mapRead = readMapFile(run.maps, settings.mapFileName, &diagnostics);
  if (mapRead == kMapFileTooLarge) {
    complain(diagnostics, placeOf(settings.mapFileName), "%s",
             kRuleStageDiagnostics[static_cast<size_t>(RuleStageResult::kTooLarge)]);
    closeLog(console);
    return 1;
  }
  if (mapRead != 0 && settings.mapFileNamed && !settings.mapFileName.empty()) {
    const std::string problem = fileProblem(settings.mapFileName, errno);
    warn(diagnostics, settings.mapFileName, "cannot read the map file (%s); the built-in map is used",
         problem.c_str());
  }
  if (run.maps.haveSeed) {
    settings.interpretationSeed = run.maps.seed;
  } else {
    const int32_t clockReading = clockSeed(run.clock);
    settings.interpretationSeed = extended.seedGiven ? extended.interpretationSeed : clockReading;
  }

  // 10: rule file, output names, summary.
  errno = 0;
  const RuleStageResult loaded = loadRuleFile(console, run.rules, settings, &diagnostics);
  switch (loaded) {
    case RuleStageResult::kRead: break;
    case RuleStageResult::kNoMemory:
      std::fputs(kReadRulesMessages[static_cast<size_t>(ReadRulesResult::kNoMemory)], console.screen);
      return 1;
    case RuleStageResult::kNoName:
      complain(diagnostics, "", "the rule file name is empty");
      return 1;
    case RuleStageResult::kNotFound: {
      const std::string problem = fileProblem(settings.ruleFileName, errno);
      complain(diagnostics, settings.ruleFileName, "cannot read the rule file (%s)", problem.c_str());
      return 1;
    }
    case RuleStageResult::kTooLarge:
    case RuleStageResult::kFolderTarget: {
      const std::string& name = loaded == RuleStageResult::kTooLarge ? settings.ruleFileName : settings.midiFileName;
      complain(diagnostics, placeOf(name), "%s", kRuleStageDiagnostics[static_cast<size_t>(loaded)]);
      closeLog(console);
      return 1;
    }
    case RuleStageResult::kCount: return 1;
  }
  if (refuseOutputsOfDevice(run) != OutputsResult::kDone) {  // outputs: named after /dev/null
    closeLog(console);
    return 1;
  }

  // --strict: everything the command line, the map file and the rule file had to guess at is a
  // failure, found before anything is written.
  if (extended.strict && diagnostics.warnings > 0) {
    complain(diagnostics, "", "--strict: %d warning%s; nothing written", diagnostics.warnings,
             diagnostics.warnings == 1 ? "" : "s");
    closeLog(console);
    return 1;
  }

  // 11: mutations (Escape keeps those made). Saving over the rule file is the documented case
  // of a rule file with the mx extension; any other input stays.
  EscapeNotice escape{stop};
  StopCheck watched = noticing(escape);
  runMutations(run.rules, run.random, settings.mutationCount, watched, run.diagnostics);
  if (settings.mutationCount != 0) {
    if (!run.rules.mutated) {
      showMessage(console, "\nMutations didn't take!\n");
    } else if (extended.dryRun) {
      // The screen shows the run as it would be; standard error says what was not written.
      showMessage(console, "\nSaving mutated rules to %s\n", settings.mutatedFileName.c_str());
      inform(diagnostics, "would write %s (the mutated rules)", settings.mutatedFileName.c_str());
    } else if (settings.mutatedFileName != settings.ruleFileName &&
               refuseReplacingInput(diagnostics, run.inputs, settings.mutatedFileName, "mutated rule file")) {
      closeLog(console);
      return 1;
    } else {
      errno = 0;
      if (saveMutatedRules(console, run.rules, settings.mutatedFileName) != WriteRulesResult::kDone) {
        const std::string problem = fileProblem(settings.mutatedFileName, errno);
        complain(diagnostics, settings.mutatedFileName, "cannot write the mutated rules (%s)", problem.c_str());
        exitCode = 1;
      }
    }
  }

  // 12-13: production.
  ProductionOptions options;
  options.spaceSize = settings.productionSpaceSize;
  options.echo = settings.echoProduction;
  const ProductionResult produced =
      runProduction(run.production, console, run.rules, run.random, options, settings.recursionDepth, watched);
  switch (produced) {
    case ProductionResult::kDone: break;
    case ProductionResult::kEscaped: reportProductionEscape(run.diagnostics, run.production, settings.recursionDepth); break;
    case ProductionResult::kOutOfSpace:
      showMessage(console, "\n%s\n", productionMessage(produced));
      reportOutOfSpace(diagnostics, run.production, settings);
      closeLog(console);
      return 1;
    case ProductionResult::kBadlyFormed:
      showMessage(console, "\n%s\n", productionMessage(produced));
      reportBadlyFormed(diagnostics, run.production, run.rules, settings.ruleFileName);
      closeLog(console);
      return 1;
    case ProductionResult::kNoMemory:
      std::fputs(productionMessage(produced), console.screen);  // the screen alone
      complain(diagnostics, "", "the production space of %lld bytes could not be allocated twice",
               static_cast<long long>(settings.productionSpaceSize));
      closeLog(console);
      return 1;
    case ProductionResult::kCount: return 1;
  }
  if (settings.writeProductionFile && !extended.dryRun) {
    if (refuseReplacingInput(diagnostics, run.inputs, settings.productionFileName, "production file")) {
      closeLog(console);
      return 1;
    }
    errno = 0;
    if (!writeProductionFile(run.production, settings.productionFileName)) {
      showMessage(console, "Unable to open production file for writing.\n");
      const std::string problem = fileProblem(settings.productionFileName, errno);
      complain(diagnostics, settings.productionFileName, "cannot write the production (%s)", problem.c_str());
      exitCode = 1;
    }
  }
  const ExportResult production = exportProduction(run);  // exports: --production

  // 14: interpretation, with arithmetic faults watched.
  escape.pressed = false;
  Interpretation interpretation(console, *run.turtle, run.maps, run.lists, run.random, run.production.string,
                                run.rules.initialThickness, watched);
  if (runNeedsTrace(run)) interpretation.trace = &run.trace;  // exports: --picture, --events
  interpretation.stop.fault = arithmeticFaultWatchBegin();
  const InterpretResult interpreted =
      runInterpretation(interpretation, run.rules.basicAngle, settings.interpretationSeed);
  arithmeticFaultWatchEnd();
  showInterpretReport(console, interpreted, interpretation);
  if (escape.pressed) reportInterpretationEscape(diagnostics, run.lists, interpreted != InterpretResult::kEscaped);
  if (interpreted == InterpretResult::kEscaped) {
    closeLog(console);
    return exportExitCode(production);
  }
  if (!interpretationGoesOn(interpreted)) {
    if (interpreted == InterpretResult::kNoMemory) {
      complain(diagnostics, settings.midiFileName,
               "not enough memory for the notes (the channel lists could not grow); the MIDI file was not written");
    }
    closeLog(console);
    return 1;
  }

  if (run.keepOutputsWithoutNotes && !extended.dryRun) {  // watch: an empty piece replaces nothing
    bool notes = false;
    for (const MidiEvent* head : run.lists.listHead) notes = notes || head != nullptr;
    if (!notes) {
      inform(diagnostics, "%s yields no notes; the previous outputs are kept", settings.ruleFileName.c_str());
      closeLog(console);
      return 0;
    }
  }

  // 15-16: tempo and MIDI file.
  settings.tempoMicroseconds = 60000000 / run.maps.tempo;
  MidiFileRequest request;
  request.fileName = settings.midiFileName;
  request.splitTracks = settings.splitTracks;
  request.tempoMicroseconds = settings.tempoMicroseconds;
  request.writeParameters = run.maps.writeParameters;
  request.ruleFileName = settings.ruleFileName;
  request.mapFileName = settings.mapFileName;
  request.recursionDepthText = run.rules.recursionDepthText;
  request.basicAngle = run.rules.basicAngle;
  request.mutated = run.rules.mutated;
  const std::string repeat =
      repeatOption(run.ruleSeed, settings.interpretationSeed, run.maps.haveSeed);
  bool midiWritten = false;
  if (extended.dryRun) {
    // The file's bytes are made in memory, for the summary of what would be written.
    showMessage(console, "\nSaving midi interpretation to %s\n", request.fileName.c_str());
    std::string bytes;
    if (writeMidiBytes(run.lists, request, bytes)) {
      summariseWouldWrite(diagnostics, request.fileName, bytes, run.maps.tempo, repeat);
    }
  } else if (refuseReplacingInput(diagnostics, run.inputs, request.fileName, "MIDI file")) {
    closeLog(console);
    return 1;
  } else {
    errno = 0;
    switch (saveMidiFile(console, run.lists, request)) {
      case SaveResult::kDone:
        midiWritten = true;
        // From here the MIDI file is what the WAV is rendered from: no later output may replace it.
        recordInput(run.inputs, "MIDI file", request.fileName);
        if (!diagnostics.quiet) summariseFile(diagnostics, request.fileName, run.maps.tempo, repeat);
        break;
      case SaveResult::kNotOpened: {
        const std::string problem = fileProblem(request.fileName, errno);
        complain(diagnostics, request.fileName, "cannot write the MIDI file (%s)", problem.c_str());
        exitCode = 1;
        break;
      }
      case SaveResult::kWriterFailed:
        if (errno != 0) {
          complain(diagnostics, request.fileName, "cannot write the MIDI file (%s); nothing was replaced",
                   fileProblem(request.fileName, errno).c_str());
        } else {
          complain(diagnostics, request.fileName, "cannot write the MIDI file; nothing was replaced");
        }
        closeLog(console);
        return 1;
    }
  }

  const ExportResult exported = combineExports(production, exportTrace(run));  // exports: --picture, --events
  if (exitCode == 0) exitCode = exportExitCode(exported);

  // 17-20: the normal end.
  showMessage(console, "\nExiting Tovra\n");
  closeLog(console);
  clearMidiNoteLists(run.lists);
  // --wav and --play hear the file this run wrote, never an older one left under its name.
  const bool listenAsked = !extended.wavFileName.empty() || extended.play;
  if (listenAsked && !midiWritten && !extended.dryRun) {
    complain(diagnostics, request.fileName, "no MIDI file was written; nothing rendered or played");
    return 1;
  }
  const int listened = listenExitCode(listenToMidiFile(run));  // --wav, --play (0 when neither is asked)
  return exitCode != 0 ? exitCode : listened;
}

}  // namespace tovra
