// The run sequence.
#include "driver/run.h"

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

int runTovra(Run& run, int argc, const char* const* argv, StopCheck stop) {
  Console& console = run.console;
  Settings& settings = run.settings;

  // 1-3: log, banner, clock seed.
  if (console.log == nullptr) console.log = std::fopen(kLogFileName, "w");
  showMessage(console, "\n\n%s version %s. Build date: %s. \nRun without a rulefile name to see command line use\n",
              kProgramName, kVersion, buildDate());
  seedRandom(run.random, run.clock);

  // 4-6: empty rule store, defaults, command line.
  clearRules(run.rules);
  settings.recursionDepth = -1;
  initMapRecords(run.maps);
  parseCommandLine(settings, argc, argv);

  // 7: no rule file, no run.
  if (settings.ruleFileName.empty()) {
    showUsage(console);
    return 0;
  }

  // 8-9: map file and interpretation seed.
  readMapFile(run.maps, settings.mapFileName);
  settings.interpretationSeed = run.maps.haveSeed ? run.maps.seed : clockSeed(run.clock);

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

  // 14: interpretation, with arithmetic faults watched.
  Interpretation interpretation(console, *run.turtle, run.maps, run.lists, run.random, run.production.string,
                                run.rules.initialThickness, stop);
  interpretation.stop.fault = arithmeticFaultWatchBegin();
  const InterpretResult interpreted =
      runInterpretation(interpretation, run.rules.basicAngle, settings.interpretationSeed);
  arithmeticFaultWatchEnd();
  showInterpretReport(console, interpreted, interpretation);
  if (interpreted == InterpretResult::kNoMemory) return 1;
  if (!interpretationGoesOn(interpreted)) return 0;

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

  // 17-20: the normal end.
  showMessage(console, "\nExiting Tovra\n");
  closeLog(console);
  clearMidiNoteLists(run.lists);
  return 0;
}

}  // namespace tovra
