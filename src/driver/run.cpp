// The run sequence.
#include "driver/run.h"

#include "driver/exports.h"
#include "driver/listen.h"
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

  // The command line is read first (it prints no screen text), so --help, --version and a
  // malformed long option answer before anything is opened or printed. The defaults it
  // overrides are the settings' initial values.
  parseCommandLine(settings, run.diagnostics, argc, argv);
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

  // 1-3: log, banner, clock seed.
  if (console.log == nullptr) console.log = std::fopen(kLogFileName, "w");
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
  readMapFile(run.maps, settings.mapFileName);
  if (run.maps.haveSeed) {
    settings.interpretationSeed = run.maps.seed;
  } else {
    const int32_t clockReading = clockSeed(run.clock);
    settings.interpretationSeed = extended.seedGiven ? extended.interpretationSeed : clockReading;
  }

  // 10: rule file, output names, summary.
  switch (loadRuleFile(console, run.rules, settings)) {
    case RuleStageResult::kRead: break;
    case RuleStageResult::kNoMemory:
      std::fputs(kReadRulesMessages[static_cast<size_t>(ReadRulesResult::kNoMemory)], stdout);
      return 0;
    case RuleStageResult::kNoName:
    case RuleStageResult::kNotFound: return 0;
  }

  // 11: mutations.
  for (int32_t i = 0; i < settings.mutationCount; ++i) mutateRules(run.rules, run.random);
  if (settings.mutationCount != 0) {
    if (run.rules.mutated) {
      saveMutatedRules(console, run.rules, settings.mutatedFileName);
    } else {
      showMessage(console, "\nMutations didn't take!\n");
    }
  }

  // 12-13: production.
  ProductionOptions options;
  options.spaceSize = settings.productionSpaceSize;
  options.echo = settings.echoProduction;
  const ProductionResult produced =
      runProduction(run.production, console, run.rules, run.random, options, settings.recursionDepth, stop);
  switch (produced) {
    case ProductionResult::kDone:
    case ProductionResult::kEscaped: break;
    case ProductionResult::kOutOfSpace:
    case ProductionResult::kBadlyFormed: showMessage(console, "\n%s\n", productionMessage(produced)); return 0;
    case ProductionResult::kNoMemory:
      std::fputs(productionMessage(produced), console.screen);  // the screen alone
      return 0;
    case ProductionResult::kCount: return 0;
  }
  if (settings.writeProductionFile && !writeProductionFile(run.production, settings.productionFileName)) {
    showMessage(console, "Unable to open production file for writing.\n");
  }
  const ExportResult production = exportProduction(run);  // exports: --production

  // 14: interpretation, with arithmetic faults watched.
  Interpretation interpretation(console, *run.turtle, run.maps, run.lists, run.random, run.production.string,
                                run.rules.initialThickness, stop);
  if (runNeedsTrace(run)) interpretation.trace = &run.trace;  // exports: --picture, --events
  interpretation.stop.fault = arithmeticFaultWatchBegin();
  const InterpretResult interpreted =
      runInterpretation(interpretation, run.rules.basicAngle, settings.interpretationSeed);
  arithmeticFaultWatchEnd();
  showInterpretReport(console, interpreted, interpretation);
  if (interpreted == InterpretResult::kNoMemory) return 1;
  if (!interpretationGoesOn(interpreted)) return exportExitCode(production);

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
  if (saveMidiFile(console, run.lists, request) == SaveResult::kWriterFailed) return 1;
  const ExportResult exported = combineExports(production, exportTrace(run));  // exports: --picture, --events

  // 17-20: the normal end.
  showMessage(console, "\nExiting Tovra\n");
  closeLog(console);
  clearMidiNoteLists(run.lists);
  const int listened = listenExitCode(listenToMidiFile(run));  // listen: --wav, --play (0 when neither is asked)
  return listened != 0 ? listened : exportExitCode(exported);
}

}  // namespace tovra
