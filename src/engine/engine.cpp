// One run, stage by stage: the map text, the rule text, the mutations, the production, the
// interpretation and the MIDI file, each handing its text and its outputs to the host.
#include "engine/engine.h"

#include "base/console.h"
#include "base/diagnostics.h"
#include "base/filenames.h"
#include "base/numbers.h"
#include "base/version.h"
#include "engine/reports.h"
#include "interpret/checks.h"
#include "interpret/passes.h"
#include "lsystem/lint.h"
#include "midi/save.h"
#include "mutation/mutation.h"

namespace tovra {
namespace {

// What every stage reaches: the request, the host, the run's records, and the console and the
// diagnostics wired to the host.
struct Stages {
  // The three references are borrowed from the caller of runEngine and must outlive this record.
  // Results go straight into run, so they remain when the stages are gone.
  const EngineRequest& request;
  EngineHost& host;
  EngineRun& run;
  Console console;
  Diagnostics diagnostics;
  // Remembers that the host asked for a stop. interpretProduction clears its pressed flag before
  // the passes and reads it after them.
  EscapeNotice escape;
  StopCheck stop;
  Random beforeProduction;      // the generator as the production found it, to trace its brackets
  bool mutatedPending = false;  // deferred writes (request.deferWrites)

  // The callbacks are plain function pointers and can capture nothing, so the host travels as
  // their void* context. Each one casts it back to EngineHost*, so the pointer stored must be an
  // EngineHost* and not a pointer to a derived class.
  Stages(const EngineRequest& r, EngineHost& h, EngineRun& e) : request(r), host(h), run(e) {
    console.screen = nullptr;
    console.sink =
        ConsoleSink{[](void* context, const char* text, size_t size, bool logged) {
                      static_cast<EngineHost*>(context)->screen(std::string_view(text, size), logged);
                    },
                    &host, [](void* context) { return static_cast<EngineHost*>(context)->screenDiscarded(); }};
    diagnostics.stream = nullptr;
    diagnostics.quiet = request.quiet;
    diagnostics.sink = DiagnosticsSink{[](void* context, const char* text, size_t size) {
                                         static_cast<EngineHost*>(context)->diagnostic(std::string_view(text, size));
                                       },
                                       &host};
    escape.inner.escapePressed = [](void* context) { return static_cast<EngineHost*>(context)->stopRequested(); };
    escape.inner.context = &host;
    stop = noticing(escape);
  }

  // The counts the host sees, kept up to date before each hook.
  EngineRun& counted() {
    // These are copies, not live counts: a complaint made after this call is missing from run
    // until the next one. Call it in the very expression that hands run to a hook.
    run.warnings = diagnostics.warnings;
    run.errors = diagnostics.errors;
    return run;
  }
};

// Reached when the request names no rule file. Each block is passed as the argument of "%s", so a
// percent sign added to the text would print as it is.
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

// The banner, the seeds, empty rules and default maps. The generator is seeded from the clock
// first, then from --seed when it is given, as the program always has.
void startRun(Stages& s) {
  showMessage(s.console, "\n\n%s version %s. Build date: %s. \nRun without a rulefile name to see command line use\n",
              kProgramName, kVersion, buildDate());
  EngineRun& run = s.run;
  // The first clock seed is for the rules and the production; the second is kept for the
  // interpretation and is used in readMap.
  run.ruleSeed = s.request.clockSeeds[0];
  run.random.seed(run.ruleSeed);
  clearRules(run.rules);
  initMapRecords(run.maps);
  if (s.request.seedGiven) {
    run.ruleSeed = s.request.ruleSeed;
    run.random.seed(run.ruleSeed);
    // Must come after seed(), which would otherwise overwrite the restored state. ruleSeed still
    // reports the seed number, while the draws go on from the given state.
    if (s.request.seedIsState) run.random.restore(s.request.seedState);
  }
  // Taken once every choice of seed has been made, so it is the state from which the first
  // mutation draws, or the production when there are no mutations.
  run.startState = run.random.state;
  run.startedFromState = s.request.seedGiven && s.request.seedIsState;
}

// The map text and the interpretation seed.
EngineResult readMap(Stages& s) {
  const EngineRequest& request = s.request;
  EngineRun& run = s.run;
  // Without a map text the records stay as initMapRecords left them in startRun.
  if (request.haveMap) {
    const MapReadResult read = readMapText(run.maps, request.mapText, request.mapFileName, &s.diagnostics);
    if (read != MapReadResult::kDone) {
      complain(s.diagnostics, placeOf(request.mapFileName), "%s", kMapReadMessages[static_cast<size_t>(read)]);
      return EngineResult::kMapTooLarge;
    }
  }
  // A seed in the map wins over the request's, and the request's over the clock's. With 7 in the
  // map and 42 in the request the interpretation uses 7; with no seed in the map it uses 42.
  if (run.maps.haveSeed) {
    run.interpretationSeed = run.maps.seed;
  } else {
    run.interpretationSeed = request.seedGiven ? request.interpretationSeed : request.clockSeeds[1];
  }
  return EngineResult::kDone;
}

}  // namespace

// The production and mutation names come from the rule file's name even when a MIDI name is given,
// so -fTest moves the MIDI file alone. A rule file that already ends in .mx gets its own name back
// for the mutated rules, and saving them overwrites it, as the usage text warns.
void deriveOutputNames(const EngineRequest& request, EngineRun& run) {
  replaceExtension(request.ruleFileName, run.productionFileName, "out");
  if (!request.midiFileName.empty()) {
    replaceExtension(request.midiFileName, run.midiFileName, "mid");
  } else {
    replaceExtension(request.ruleFileName, run.midiFileName, "mid");
  }
  replaceExtension(request.ruleFileName, run.mutatedFileName, "mx");
}

// Reads the rule text and settles what the later stages depend on: the rules, the depth and the
// output names. It takes the console and the diagnostics apart from Stages, so it can run without
// the rest of the engine; readRuleText is the way in for a whole run.
EngineResult readRuleStage(Console& console, Diagnostics& diagnostics, const EngineRequest& request, EngineRun& run,
                           EngineHost& host) {
  const std::string& name = request.ruleFileName;  // as typed: spaces, "#" and all
  // Checked before the rules are touched: a name that ends in a slash has no file part from which
  // an output name could be made.
  if (!request.midiFileName.empty() && request.midiFileName.back() == '/') {
    complain(diagnostics, placeOf(request.midiFileName), "is a folder, not a MIDI file name; nothing was written");
    return EngineResult::kStoppedByHost;
  }
  clearRules(run.rules);
  if (!request.ruleFileFound) {
    showMessage(console, "\n%s not found\n", name.c_str());
    return EngineResult::kRuleFileNotFound;
  }
  const ReadRulesResult read = readRules(console, run.rules, request.ruleText, &diagnostics, name);
  // No memory and too large are the two read results that end the stage. After any other the run
  // goes on with the rules as they were read.
  if (read == ReadRulesResult::kNoMemory) {
    screenMessage(console, "%s", kReadRulesMessages[static_cast<size_t>(read)]);
    return EngineResult::kNoMemory;
  }
  if (read == ReadRulesResult::kTooLarge) {
    complain(diagnostics, placeOf(name), "larger than 64 MiB, or it never ends; nothing was read or written");
    return EngineResult::kRulesTooLarge;
  }
  // A depth of -1 means that none was asked for. With a depth of 6 in the file, -1 gives 6, while
  // an explicit 0 is kept and gives 0.
  run.depth = request.recursionDepth == -1 ? run.rules.fileDepth : request.recursionDepth;
  // Cleared here so that mutateAndSave can tell afterwards whether any mutation took.
  // reportBadlyFormed and the MIDI request read the flag too.
  run.rules.mutated = false;
  // The depth in effect, not the one written in the file: saveMidi passes this text on to the MIDI
  // writer.
  run.rules.recursionDepthText = std::to_string(run.depth);
  deriveOutputNames(request, run);
  // The same copy that Stages::counted makes, done by hand because there is no Stages here. The
  // host must have the depth, the names and the counts before it accepts or refuses, and the
  // listing below appears only after it accepts.
  run.warnings = diagnostics.warnings;
  run.errors = diagnostics.errors;
  if (!host.acceptOutputNames(run)) return EngineResult::kStoppedByHost;

  const RuleSet& rules = run.rules;
  showMessage(console, "\nFile:            %s\n", name.c_str());
  showMessage(console, "recursion depth: %d\n", run.depth);
  showMessage(console, "basic angle:     %3.2f\n", static_cast<double>(rules.basicAngle));
  showMessage(console, "axiom:           %s\n", rules.axiom.c_str());
  showMessage(console, "transformation rules (%d)\n", rules.ruleCount);
  for (int i = 0; i < rules.ruleCount; ++i) showMessage(console, "\t%d)   %s\n", i + 1, rules.rules[i].c_str());
  return EngineResult::kDone;
}

// Shows what became of the save. It writes nothing itself, which lets mutateAndSave announce a
// deferred save ahead of time by passing kWritten. A refusal prints nothing, since the callers
// stop the run on it.
void showMutatedRulesSave(Console& console, SaveStatus status, const std::string& name) {
  switch (status) {
    case SaveStatus::kWritten: showMessage(console, "\nSaving mutated rules to %s\n", name.c_str()); break;
    case SaveStatus::kNotOpened: showMessage(console, "\nUnable to open mutation file for writing.\n"); break;
    case SaveStatus::kNotCompleted:
      showMessage(console, "\nSaving mutated rules to %s\n", name.c_str());
      showMessage(console, "\nUnable to write mutation file %s\n", name.c_str());
      break;
    case SaveStatus::kRefused:
    case SaveStatus::kCount: break;
  }
}

// Drives the host in a fixed order: beginMidiFile, the bytes as the tracks are encoded, the tally,
// then commitMidiFile. The commit is reached only when every track was written. `failure` may be
// null; otherwise it receives what the writer met, and stays at kDone when it was the commit that
// failed.
EngineResult saveMidiStage(Console& console, const MidiNoteList& lists, const MidiFileRequest& request,
                           EngineHost& host, MidiWriteResult* failure) {
  switch (host.beginMidiFile(request.fileName)) {
    case SaveStatus::kWritten: break;
    case SaveStatus::kNotOpened:
    case SaveStatus::kNotCompleted:
      showMessage(console, "\nUnable to open file for writing.\n");
      return EngineResult::kMidiNotOpened;
    case SaveStatus::kRefused:
    case SaveStatus::kCount: return EngineResult::kStoppedByHost;
  }
  showMessage(console, "\nSaving midi interpretation to %s\n", request.fileName.c_str());
  // The view borrows the writer's bytes without copying them. What midiBytes returns goes back to
  // the writer as the sink's own answer.
  MidiSink sink{[](void* context, const uint8_t* data, size_t size) {
                  return static_cast<EngineHost*>(context)->midiBytes(
                      std::string_view(reinterpret_cast<const char*>(data), size));
                },
                &host};
  MidiWriter writer;
  bool written = writeMidiTracks(writer, lists, request, sink) == MidiWriteResult::kDone;
  // A track could not be held while the notes kept for a picture hold their memory: they give it
  // up (the lists' relief) and the file is made again from its start.
  if (!written && writer.failure == MidiWriteResult::kNoMemory && lists.relieve != nullptr &&
      lists.relieve(lists.relieveContext) && host.beginMidiFile(request.fileName) == SaveStatus::kWritten) {
    // A fresh writer, so that nothing of the failed pass carries over. The host has been told to
    // begin the file again, since the bytes already handed over would otherwise stand in front of
    // the new ones. This is tried once; a second failure is final.
    MidiWriter again;
    written = writeMidiTracks(again, lists, request, sink) == MidiWriteResult::kDone;
    // The outcome of the second pass replaces the first, so the reason shown and the caller's
    // `failure` speak of the last attempt.
    writer.failure = again.failure;
  }
  if (failure != nullptr) *failure = writer.failure;
  // Success depends on this text being empty for kDone: any text left in `reason` at the test
  // below turns a finished file into kMidiFailed. A failed commit uses the same path by setting
  // the text.
  std::string reason = midiWriteMessage(writer.failure);
  if (written) host.midiFileTally(writer.tally);
  if (written && !host.commitMidiFile()) reason = "error writing";
  if (!written || !reason.empty()) {
    showMessage(console, "\nError writing MIDI file %s: %s\n", request.fileName.c_str(), reason.c_str());
    return EngineResult::kMidiFailed;
  }
  return EngineResult::kDone;
}

namespace {

// The counts are copied whatever the result, because the early returns of readRuleStage leave
// before its own copy.
EngineResult readRuleText(Stages& s) {
  const EngineResult result = readRuleStage(s.console, s.diagnostics, s.request, s.run, s.host);
  s.counted();
  return result;
}

// `count` mutations. A loop that runs longer than a second shows its progress among the
// diagnostics and answers Escape: the mutations made so far are kept.
void mutate(Stages& s, int32_t count) {
  EngineHost& host = s.host;
  const double start = host.clockSeconds();
  double nextLook = 0.1;  // the keyboard and the clock for the progress line, ten times a second
  ProgressLine progress(s.diagnostics);
  int32_t done = 0;
  bool escaped = false;
  for (; done < count; ++done) {
    // The clock is read once in 64 mutations, to keep the look cheap. At a millisecond each, the
    // look at 64 comes too early (0.064 s), the one at 128 asks the host and sets the next for
    // 0.228 s, and the progress line first appears at 1024, past one second.
    if ((done & 63) == 0) {
      const double elapsed = host.clockSeconds() - start;
      if (elapsed >= nextLook) {
        nextLook = elapsed + 0.1;
        if (host.stopRequested()) {
          escaped = true;
          break;
        }
        if (elapsed > 1.0) progress.show("mutation %d of %d", done, count);
      }
    }
    // Mutations draw from the same generator as the production after them. The same seed with
    // another number of mutations, or with a loop stopped early, therefore also changes what
    // stochastic rules choose.
    mutateRules(s.run.rules, s.run.random);
  }
  // Brings a line already on show up to the number reached; a short loop that showed none stays
  // silent.
  if (progress.shown()) progress.show("mutation %d of %d", done, count);
  progress.end();
  if (escaped) {
    inform(s.diagnostics, "mutations stopped by Escape after %d of %d; the rules keep those %d and the run goes on",
           done, count, done);
  }
}

// The mutations and the save of the mutated rules.
EngineResult mutateAndSave(Stages& s) {
  EngineRun& run = s.run;
  const int32_t count = s.request.mutationCount;
  mutate(s, count);
  if (count == 0) return EngineResult::kDone;
  // Not an error: there is nothing new to save, and the run goes on with the rules as read.
  if (!run.rules.mutated) {
    showMessage(s.console, "\nMutations didn't take!\n");
    return EngineResult::kDone;
  }
  const std::string& name = run.mutatedFileName;
  if (s.request.deferWrites) {  // saved once the checks after the interpretation have passed
    // The message appears now, before any file exists, so it keeps its place ahead of the
    // production's text. deferredWrites does the save when it finds mutatedPending set.
    showMutatedRulesSave(s.console, SaveStatus::kWritten, name);
    s.mutatedPending = true;
    return EngineResult::kDone;
  }
  const SaveStatus status = s.host.saveMutatedRules(name, ruleFileText(run.rules));
  if (status == SaveStatus::kRefused || status == SaveStatus::kCount) return EngineResult::kStoppedByHost;
  showMutatedRulesSave(s.console, status, name);
  // A failed save does not stop the piece. The flag carries the failure to the end of the run,
  // while a refusal by the host ends the run at once.
  if (status != SaveStatus::kWritten) run.outputFailed = true;
  return EngineResult::kDone;
}

// "Ran out of string space" told in full: the level that did not fit, the length it needs, and
// the -s value that would hold it.
void reportOutOfSpace(Diagnostics& diagnostics, const Production& production, int64_t spaceSize, int32_t depth) {
  const long long space = static_cast<long long>(spaceSize);
  // Level 0 is the axiom itself, so there is no lower depth to suggest.
  if (production.failedLevel == 0) {
    complain(diagnostics, "", "the axiom (%s symbol%s) does not fit a production space of %lld bytes",
             groupedCount(production.neededLength).c_str(), production.neededLength == 1 ? "" : "s", space);
    return;
  }
  std::string need = "level " + std::to_string(production.failedLevel);
  // With no needed length there is no -s value to work out, so only the smaller depth is offered.
  if (production.neededLength == 0) {
    complain(diagnostics, "", "production stopped after level %d: %s does not fit %lld bytes; -r%d would fit",
             static_cast<int>(production.failedLevel - 1), need.c_str(), space,
             static_cast<int>(production.failedLevel - 1));
    return;
  }
  // The space keeps ten bytes spare behind the string.
  const unsigned long long kilobytes = (production.neededLength + 10 + 1023) / 1024;
  // The value is rounded up to whole kilobytes. 2,097,142 symbols and the ten spare bytes make
  // exactly 2048 KB, so -s2048 holds them; three symbols more need -s2049. This covers the failing
  // level only, hence the remark about deeper ones.
  complain(diagnostics, "",
           "production stopped after level %d of %d: level %d needs %s symbols, more than -s%lld holds; "
           "-s%llu would hold it%s; -r%d would fit",
           static_cast<int>(production.failedLevel - 1), static_cast<int>(depth),
           static_cast<int>(production.failedLevel), groupedCount(production.neededLength).c_str(), space / 1024,
           kilobytes, production.failedLevel < depth ? " (deeper levels need more)" : "",
           static_cast<int>(production.failedLevel - 1));
}

// Names the rule at fault as the listing in readRuleStage does, counting from 1, so index 2 is
// shown as rule 3. An index outside the rules gets the general message, because it must not be
// used on the two arrays below.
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

// The production file of the build that has the switch, and the host's productionDone.
EngineResult productionWrites(Stages& s) {
  EngineRun& run = s.run;
  if (s.request.writeProductionFile) {
    // A string_view must not be built on a null pointer with a length. When there is no string the
    // view starts at "", which holds only if the length is then zero.
    const std::string_view text(run.production.string != nullptr ? run.production.string : "", run.production.length);
    switch (s.host.saveProductionFile(run.productionFileName, text)) {
      case SaveStatus::kWritten: break;
      case SaveStatus::kNotOpened:
      case SaveStatus::kNotCompleted:
        showMessage(s.console, "Unable to open production file for writing.\n");
        run.outputFailed = true;
        break;
      case SaveStatus::kRefused:
      case SaveStatus::kCount: return EngineResult::kStoppedByHost;
    }
  }
  // Called whether or not a production file was asked for, and also after one that could not be
  // written.
  s.host.productionDone(s.counted());
  return EngineResult::kDone;
}

// The production, and what it writes (later when the request defers its writes).
EngineResult produce(Stages& s) {
  const EngineRequest& request = s.request;
  EngineRun& run = s.run;
  // Copied before the first draw. If the interpretation meets a close with nothing open,
  // sourceOfFailingClose starts from this copy to find the rule it came from.
  s.beforeProduction = run.random;
  ProductionOptions options;
  options.spaceSize = request.productionSpaceSize;
  options.echo = request.echoProduction;
  run.productionState = run.random.state;  // a replay of the mutated rules starts here
  const ProductionResult produced =
      runProduction(run.production, s.console, run.rules, run.random, options, run.depth, s.stop);
  switch (produced) {
    case ProductionResult::kDone: break;
    // An escaped production is no failure: what it had made so far goes on to the interpretation.
    case ProductionResult::kEscaped: reportProductionEscape(s.diagnostics, run.production, run.depth); break;
    case ProductionResult::kOutOfSpace:
      showMessage(s.console, "\n%s\n", productionMessage(produced));
      reportOutOfSpace(s.diagnostics, run.production, request.productionSpaceSize, run.depth);
      return EngineResult::kOutOfSpace;
    case ProductionResult::kBadlyFormed:
      showMessage(s.console, "\n%s\n", productionMessage(produced));
      reportBadlyFormed(s.diagnostics, run.production, run.rules, request.ruleFileName);
      return EngineResult::kBadlyFormed;
    case ProductionResult::kNoMemory:
      screenMessage(s.console, "%s", productionMessage(produced));
      complain(s.diagnostics, "", "the production space of %lld bytes could not be allocated twice",
               static_cast<long long>(request.productionSpaceSize));
      return EngineResult::kNoMemory;
    // kCount only marks the end of the list; the case is there so that the switch covers every
    // value.
    case ProductionResult::kCount: return EngineResult::kNoMemory;
  }
  return request.deferWrites ? EngineResult::kDone : productionWrites(s);
}

// The two passes over the production, with the host watching for arithmetic faults.
EngineResult interpretProduction(Stages& s, bool& nothingSounds) {
  EngineRun& run = s.run;
  // Without this, an Escape that cut the production short would be reported again as one during
  // the interpretation.
  s.escape.pressed = false;
  // run.turtle is dereferenced unchecked, so the caller of runEngine must supply one.
  Interpretation interpretation(s.console, *run.turtle, run.maps, run.lists, run.random, run.production.string,
                                run.rules.initialThickness, s.stop);
  if (s.request.keepTrace) interpretation.trace = &run.trace;
  interpretation.stop.fault = s.host.interpretationBegins();
  // One track per list: a list that only grows at its end is kept as its track's bytes.
  run.lists.keepTracks = !s.request.splitTracks;
  run.turtle->clock = Turtle::NoteClock{};
  const InterpretResult interpreted = runInterpretation(interpretation, run.rules.basicAngle, run.interpretationSeed);
  // Switched off again once the lists are filled. No return stands between interpretationBegins
  // and interpretationEnds, and a new one must not be added without ending the host's watch first.
  run.lists.keepTracks = false;
  s.host.interpretationEnds();
  showInterpretReport(s.console, interpreted, interpretation);
  reportClockWrap(s.diagnostics, run.turtle->clock, run.lists);
  // Escape may be noticed and still leave a result other than kEscaped. The last argument tells
  // the report which of the two happened; only kEscaped ends the run below.
  if (s.escape.pressed) {
    reportInterpretationEscape(s.diagnostics, run.lists, interpreted != InterpretResult::kEscaped);
  }
  const std::string& ruleFile = s.request.ruleFileName;
  // Only explains where the close came from. Whether the run goes on after it is decided by
  // interpretationGoesOn below.
  if (interpreted == InterpretResult::kStackEmpty) {
    describeBrackets(s.diagnostics, ruleFile, run.rules, true, 0,
                     sourceOfFailingClose(run.rules, s.beforeProduction, run.production.level,
                                          s.request.productionSpaceSize, s.stop));
  }
  if (interpreted == InterpretResult::kEscaped) return EngineResult::kEscaped;
  if (interpreted == InterpretResult::kNoMemory) {
    complain(s.diagnostics, run.midiFileName,
             "not enough memory for the notes (the channel lists could not grow); the MIDI file was not written");
  }
  if (!interpretationGoesOn(interpreted)) return EngineResult::kInterpretFailed;
  // A piece without notes that passes the test above still gets its writes; runStages turns this
  // flag into kNoObjects at the very end.
  nothingSounds = interpreted == InterpretResult::kNoObjects;
  // The checks after the interpretation: opens left at the end, values that wrapped, keys struck
  // again.
  if (run.turtle->states.depth > 0) {
    describeBrackets(s.diagnostics, ruleFile, run.rules, false, run.turtle->states.depth);
  }
  reportPlayChecks(s.diagnostics, ruleFile, interpretation.checks, countRestrikes(run.lists),
                   run.lists.channelUsed[kPercussionChannel]);
  return EngineResult::kDone;
}

// What waited for the checks (request.deferWrites): the mutated rules, the production's writes.
EngineResult deferredWrites(Stages& s) {
  // Asked in every run that gets this far, deferred or not. With deferred writes a no leaves no
  // output of this run behind; otherwise the mutated rules and the production file may already
  // have been saved.
  if (!s.host.continueAfterChecks(s.counted())) return EngineResult::kStoppedByHost;
  if (!s.request.deferWrites) return EngineResult::kDone;
  EngineRun& run = s.run;
  if (s.mutatedPending) {
    const SaveStatus status = s.host.saveMutatedRules(run.mutatedFileName, ruleFileText(run.rules));
    if (status == SaveStatus::kRefused || status == SaveStatus::kCount) return EngineResult::kStoppedByHost;
    if (status != SaveStatus::kWritten) run.outputFailed = true;
  }
  // The production must stay untouched in run until here. The order, mutated rules before
  // production, is that of a run that does not defer.
  return productionWrites(s);
}

// The MIDI file, encoded track by track and handed to the host.
EngineResult saveMidi(Stages& s) {
  EngineRun& run = s.run;
  // Microseconds in a minute divided by beats per minute, the form in which MIDI states a tempo:
  // 120 gives 500000. The map's tempo must not be zero.
  run.tempoMicroseconds = 60000000 / run.maps.tempo;
  MidiFileRequest request;
  request.fileName = run.midiFileName;
  request.splitTracks = s.request.splitTracks;
  request.tempoMicroseconds = run.tempoMicroseconds;
  request.writeParameters = run.maps.writeParameters;
  request.ruleFileName = s.request.ruleFileName;
  request.mapFileName = s.request.mapFileName;
  request.recursionDepthText = run.rules.recursionDepthText;
  request.basicAngle = run.rules.basicAngle;
  request.mutated = run.rules.mutated;
  // Only split tracks need the links, and they must be in place before the writer reads the lists.
  if (request.splitTracks && !linkMidiNoteLists(run.lists)) return EngineResult::kNoMemory;
  MidiWriteResult failure = MidiWriteResult::kDone;
  const EngineResult saved = saveMidiStage(s.console, run.lists, request, s.host, &failure);
  if (saved == EngineResult::kMidiFailed && failure != MidiWriteResult::kDone && failure != MidiWriteResult::kRefused) {
    // The host says what the system refused; what the writer itself met is said here.
    complain(s.diagnostics, run.midiFileName, "cannot write the MIDI file (%s); nothing was replaced",
             midiWriteMessage(failure));
  }
  // A file that could not be opened is noted in outputFailed and the run still ends in the
  // ordinary way, through beforeExit and the exit message. A file that failed while being written
  // keeps its error and skips both.
  if (saved == EngineResult::kMidiNotOpened) {
    run.outputFailed = true;
    return EngineResult::kDone;
  }
  return saved;
}

// Each stage runs only if those before it gave kDone. Mutations must come before the production,
// which uses the changed rules and the generator as they left it, and the deferred writes must
// wait until the interpretation has been checked. Any other result returns without beforeExit or
// the exit message.
EngineResult runStages(Stages& s) {
  startRun(s);
  if (s.request.ruleFileName.empty()) {
    showUsage(s.console);
    return EngineResult::kUsage;
  }
  EngineResult result = readMap(s);
  if (result == EngineResult::kDone) result = readRuleText(s);
  if (result != EngineResult::kDone) return result;
  if (!s.host.continueAfterReading(s.counted())) return EngineResult::kStoppedByHost;
  result = mutateAndSave(s);
  if (result == EngineResult::kDone) result = produce(s);
  bool nothingSounds = false;
  if (result == EngineResult::kDone) result = interpretProduction(s, nothingSounds);
  if (result == EngineResult::kDone) result = deferredWrites(s);
  if (result == EngineResult::kDone) result = saveMidi(s);
  if (result != EngineResult::kDone) return result;
  s.host.beforeExit(s.counted());
  showMessage(s.console, "\nExiting Tovra\n");
  return nothingSounds ? EngineResult::kNoObjects : EngineResult::kDone;
}

}  // namespace

// The host's callbacks work through a Stages that lives only for this call. The last counted()
// also covers runs that stopped early, so the counts in run are complete whatever the result.
EngineResult runEngine(const EngineRequest& request, EngineHost& host, EngineRun& run) {
  Stages stages(request, host, run);
  const EngineResult result = runStages(stages);
  stages.counted();
  return result;
}

}  // namespace tovra
