// The program's run sequence: the command line, the log, the engine with the program's host, the
// exports and the listening.
#include "driver/program.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/durations.h"
#include "base/files.h"
#include "base/version.h"
#include "driver/exports.h"
#include "driver/listen.h"
#include "driver/midi_out.h"
#include "driver/outputs.h"
#include "driver/report.h"
#include "driver/run_outputs.h"
#include "driver/terminal.h"
#include "driver/variations.h"
#include "midi/scan.h"

namespace tovra {
namespace {

// TOVRA.LOG, open for the length of one run: closed on every way out of it.
class LogFile {
 public:
  explicit LogFile(Console& console) : console_(console) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { close(); }

  // False when a symbolic link planted in a shared folder was refused (files: see AtomicFile).
  bool open(const char* name) {
    bool refused = false;
    console_.log = openStreamingOutput(name, refused);
    owned_ = console_.log != nullptr;
    return !refused;
  }
  void close() {
    if (!owned_) return;
    std::fclose(console_.log);
    console_.log = nullptr;
    owned_ = false;
  }

 private:
  Console& console_;
  bool owned_ = false;
};

// What reading an input file found.
enum class InputRead { kRead, kNotOpened, kTooLarge };

// Reads the file whole, or kInputLimit + 1 bytes of it when it is larger or never ends (the
// engine refuses a text beyond the bound). A folder counts as a file that cannot be opened.
InputRead readInput(const std::string& name, std::string& text) {
  text.clear();
  std::FILE* file = openForReading(name, "rb");
  if (file == nullptr) return InputRead::kNotOpened;
  char buffer[65536];
  size_t got = 0;
  while (text.size() <= kInputLimit && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  std::fclose(file);
  if (text.size() > kInputLimit) {
    text.resize(kInputLimit + 1);
    return InputRead::kTooLarge;
  }
  return InputRead::kRead;
}

// What a reader of the file would find, from the writer's tally.
MidiFacts factsOf(const MidiTally& tally) {
  MidiFacts facts;
  facts.lastTick = tally.lastTick;
  facts.seconds = tallySeconds(tally);
  facts.notes = tally.notes;
  for (int c = 0; c < 16; ++c) facts.channels[c] = ((tally.channels >> c) & 1) != 0;
  for (int p = 0; p < 128; ++p) facts.programs[p] = ((tally.programs[p >> 6] >> (p & 63)) & 1) != 0;
  facts.tempoMicroseconds = static_cast<int32_t>(tally.tempo);
  return facts;
}

// The summary of the file just written, from the writer's tally; a file the tally cannot vouch
// for is read back through a small window, so that it adds nothing to the run's peak memory.
// Only a regular file gets a summary.
void summariseFile(Diagnostics& diagnostics, const std::string& fileName, const MidiTally& tally, int32_t bpm,
                   const std::string& repeat) {
  MidiFacts facts;
  std::string reason;
  struct stat info {};
  if (stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (tally.exact) {
    facts = factsOf(tally);
  } else if (!scanMidiFileAt(fileName, facts, reason) || stat(fileName.c_str(), &info) != 0) {
    return;
  }
  inform(diagnostics, "%s",
         summaryLine(fileName, facts, static_cast<uint64_t>(info.st_size), bpm, repeat, false).c_str());
}

// The summary of a dry run, from the tally of the bytes the file would hold (or the bytes).
void summariseWouldWrite(Diagnostics& diagnostics, const std::string& fileName, const std::string& bytes,
                         const MidiTally& tally, int32_t bpm, const std::string& repeat) {
  MidiFacts facts;
  std::string reason;
  if (tally.exact) {
    facts = factsOf(tally);
  } else if (!scanMidiFile(bytes, facts, reason)) {
    return;
  }
  inform(diagnostics, "%s", summaryLine(fileName, facts, bytes.size(), bpm, repeat, true).c_str());
}

// True when the stream writes to /dev/null: what is written there is never seen.
bool writesToNull(std::FILE* stream) {
  struct stat out {};
  struct stat null {};
  return stream != nullptr && fstat(fileno(stream), &out) == 0 && S_ISCHR(out.st_mode) &&
         stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev;
}

bool anyNotes(const MidiNoteList& lists) {
  for (const bool used : lists.channelUsed) {
    if (used) return true;
  }
  return false;
}

// The engine's host in the program: the screen and TOVRA.LOG through the run's console, standard
// error through its diagnostics, the keyboard through the stop check, and the output files
// through AtomicFile, each refused when it would replace an input of the run.
class ProgramHost final : public EngineHost {
 public:
  ProgramHost(Run& run, StopCheck stop) : run_(run), stop_(stop), screenIsNull_(writesToNull(run.console.screen)) {}

  bool midiWritten() const { return midiWritten_; }
  ExportResult exports() const { return combineExports(production_, trace_); }
  ExportResult productionExport() const { return production_; }

  void screen(std::string_view text, bool logged) override {
    if (!logged && text.size() == 1) {
      progressMark(run_.console, text[0]);
      return;
    }
    consoleWrite(run_.console, std::string(text), logged);
  }

  void diagnostic(std::string_view line) override {
    std::FILE* stream = run_.diagnostics.stream;
    if (stream == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  }

  bool screenDiscarded() override {
    return run_.console.screen == nullptr || run_.console.screenClosed || screenIsNull_;
  }

  bool stopRequested() override { return stop_.escapePressed != nullptr && stop_.escapePressed(stop_.context); }
  double clockSeconds() override { return monotonicSeconds(); }

  bool acceptOutputNames(const EngineRun& engine) override {
    Settings& settings = run_.settings;
    settings.recursionDepth = engine.depth;
    settings.midiFileName = engine.midiFileName;
    settings.mutatedFileName = engine.mutatedFileName;
    settings.productionFileName = engine.productionFileName;
    variationOutputNames(settings);  // variations: NAME-k.mx
    struct stat target {};
    if (midiNameGiven_ && stat(settings.midiFileName.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      complain(run_.diagnostics, placeOf(settings.midiFileName),
               "is a folder, not a MIDI file name; nothing was written");
      return false;
    }
    return refuseOutputsOfDevice(run_) == RunOutputsResult::kDone;  // named after /dev/null
  }

  // --strict: everything the command line, the map file and the rule file had to guess at is a
  // failure, found before anything is written; and so is what the checks after the
  // interpretation find, before the writes that waited for them. --check goes on to report all.
  bool continueAfterReading(const EngineRun& engine) override { return strictPasses(engine); }
  bool continueAfterChecks(const EngineRun& engine) override { return strictPasses(engine); }

  // Saving over the rule file is the documented case of a rule file with the mx extension; any
  // other input stays.
  SaveStatus saveMutatedRules(const std::string& engineName, std::string_view text) override {
    const Settings& settings = run_.settings;
    const std::string& name = variationNumber() > 0 ? settings.mutatedFileName : engineName;  // variations
    if (settings.extended.dryRun) {
      inform(run_.diagnostics, "would write %s (the mutated rules)", name.c_str());
      mutatedWritten_ = true;
      return SaveStatus::kWritten;
    }
    if (name != settings.ruleFileName &&
        refuseReplacingInput(run_.diagnostics, run_.inputs, name, "mutated rule file")) {
      return SaveStatus::kRefused;
    }
    const SaveStatus status = saveTextFile(name, text);
    if (status != SaveStatus::kWritten) {
      const std::string problem = outputProblem(name, errno);
      complain(run_.diagnostics, name, "cannot write the mutated rules (%s)", problem.c_str());
    }
    mutatedWritten_ = status == SaveStatus::kWritten;
    return status;
  }

  SaveStatus saveProductionFile(const std::string& name, std::string_view text) override {
    if (run_.settings.extended.dryRun) return SaveStatus::kWritten;
    if (refuseReplacingInput(run_.diagnostics, run_.inputs, name, "production file")) return SaveStatus::kRefused;
    const SaveStatus status = saveTextFile(name, text);
    if (status != SaveStatus::kWritten) {
      const std::string problem = outputProblem(name, errno);
      complain(run_.diagnostics, name, "cannot write the production (%s)", problem.c_str());
    }
    return status;
  }

  void productionDone(const EngineRun&) override { production_ = exportProduction(run_); }

  const volatile std::sig_atomic_t* interpretationBegins() override { return arithmeticFaultWatchBegin(); }
  void interpretationEnds() override { arithmeticFaultWatchEnd(); }

  SaveStatus beginMidiFile(const std::string& name) override {
    if (run_.settings.extended.dryRun) {
      dryBytes_.clear();
      return SaveStatus::kWritten;
    }
    if (refuseReplacingInput(run_.diagnostics, run_.inputs, name, "MIDI file")) return SaveStatus::kRefused;
    if (run_.keepOutputsWithoutNotes && !anyNotes(run_.engine.lists)) {  // watch: an empty piece replaces nothing
      inform(run_.diagnostics, "%s yields no notes; the previous outputs are kept", run_.settings.ruleFileName.c_str());
      return SaveStatus::kRefused;
    }
    errno = 0;
    if (!midiFile_.open(name)) {
      const std::string problem = outputProblem(name, errno);
      complain(run_.diagnostics, name, "cannot write the MIDI file (%s)", problem.c_str());
      return SaveStatus::kNotOpened;
    }
    return SaveStatus::kWritten;
  }

  bool midiBytes(std::string_view chunk) override {
    if (run_.settings.extended.dryRun) {
      dryBytes_.append(chunk);
      return true;
    }
    if (midiFile_.write(chunk)) return true;
    const int error = errno;
    complain(run_.diagnostics, run_.engine.midiFileName, "cannot write the MIDI file (%s); nothing was replaced",
             error != 0 ? std::strerror(error) : "error writing");
    return false;
  }

  void midiFileTally(const MidiTally& tally) override { tally_ = tally; }

  bool commitMidiFile() override {
    const EngineRun& engine = run_.engine;
    const std::string& name = engine.midiFileName;
    const std::string repeat = repeatOption(engine);
    if (run_.settings.extended.dryRun) {
      summariseWouldWrite(run_.diagnostics, name, dryBytes_, tally_, engine.maps.tempo, repeat);
    } else {
      errno = 0;
      if (!midiFile_.commit()) {
        complain(run_.diagnostics, name, "cannot write the MIDI file (%s); nothing was replaced",
                 outputProblem(name, errno).c_str());
        return false;
      }
      midiWritten_ = true;
      // From here the MIDI file is what the WAV is rendered from: no later output may replace it.
      recordInput(run_.inputs, "MIDI file", name);
      if (!run_.diagnostics.quiet) summariseFile(run_.diagnostics, name, tally_, engine.maps.tempo, repeat);
    }
    // The saved rules play to the same notes from the state the production started from.
    if (mutatedWritten_ && !run_.diagnostics.quiet) {
      inform(run_.diagnostics, "replay %s with %s", engine.mutatedFileName.c_str(), replayOption(engine).c_str());
    }
    return true;
  }

  void beforeExit(EngineRun& engine) override {
    run_.settings.tempoMicroseconds = engine.tempoMicroseconds;
    run_.settings.interpretationSeed = engine.interpretationSeed;
    trace_ = exportTrace(run_);  // exports: --picture, --events
  }

  void setMidiNameGiven(bool given) { midiNameGiven_ = given; }

 private:
  bool strictPasses(const EngineRun& engine) {
    const LongOptions& extended = run_.settings.extended;
    const int warnings = run_.diagnostics.warnings + engine.warnings;
    if (!extended.strict || extended.check || warnings == 0) return true;
    complain(run_.diagnostics, "", "--strict: %d warning%s; nothing written", warnings, warnings == 1 ? "" : "s");
    return false;
  }

  Run& run_;
  StopCheck stop_;
  MidiFileOutput midiFile_;
  std::string dryBytes_;  // a dry run's MIDI file, for its summary
  MidiTally tally_;       // what the writer counted of the MIDI file
  bool midiWritten_ = false;
  bool mutatedWritten_ = false;  // the .mx of this run: its replay is said after the MIDI file
  bool midiNameGiven_ = false;
  bool screenIsNull_ = false;  // standard output is /dev/null
  ExportResult production_ = ExportResult::NotAsked;
  ExportResult trace_ = ExportResult::NotAsked;
};

// The engine's request from the settings and the input files. A map file that cannot be read
// is said here when it was named (-i); the built-in map then stands.
EngineRequest requestFor(Run& run) {
  const Settings& settings = run.settings;
  const LongOptions& extended = settings.extended;
  EngineRequest request;
  request.ruleFileName = settings.ruleFileName;
  request.mapFileName = settings.mapFileName;
  request.midiFileName = settings.midiFileName;
  request.recursionDepth = settings.recursionDepth;
  request.mutationCount = settings.mutationCount;
  request.productionSpaceSize = settings.productionSpaceSize;
  request.splitTracks = settings.splitTracks;
  request.seedGiven = extended.seedGiven;
  request.ruleSeed = extended.ruleSeed;
  request.interpretationSeed = extended.interpretationSeed;
  request.seedIsState = extended.seedIsState;
  request.seedState = extended.seedState;
  request.clockSeeds[0] = clockSeed(run.clock);
  request.clockSeeds[1] = clockSeed(run.clock);
  request.quiet = extended.quiet;
  request.deferWrites = extended.strict && !extended.dryRun;
  request.keepTrace = runNeedsTrace(run);
  request.echoProduction = settings.echoProduction;
  request.writeProductionFile = settings.writeProductionFile;
  if (settings.ruleFileName.empty()) return request;

  if (!settings.mapFileName.empty()) {
    errno = 0;
    switch (readInput(settings.mapFileName, request.mapText)) {
      case InputRead::kRead:
      case InputRead::kTooLarge: request.haveMap = true; break;
      case InputRead::kNotOpened:
        if (settings.mapFileNamed) {
          const std::string problem = fileProblem(settings.mapFileName, errno);
          warn(run.diagnostics, settings.mapFileName, "cannot read the map file (%s); the built-in map is used",
               problem.c_str());
        }
        break;
    }
  }
  errno = 0;
  request.ruleFileFound = readInput(settings.ruleFileName, request.ruleText) != InputRead::kNotOpened;
  return request;
}

// The exit code of a run that ended before its normal end, after saying why where the engine
// could not.
int earlyExitCode(Run& run, EngineResult result, const ProgramHost& host, int readError) {
  switch (result) {
    case EngineResult::kUsage: {
      const LongOptions& extended = run.settings.extended;
      if (!extended.strict && !extended.check) return 0;
      complain(run.diagnostics, "", "%s: no rule file named; nothing run", extended.check ? "--check" : "--strict");
      return 1;
    }
    case EngineResult::kRuleFileNotFound: {
      const std::string problem = fileProblem(run.settings.ruleFileName, readError);
      complain(run.diagnostics, run.settings.ruleFileName, "cannot read the rule file (%s)", problem.c_str());
      return 1;
    }
    case EngineResult::kEscaped: return exportExitCode(host.productionExport());
    default: return 1;
  }
}

}  // namespace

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
               "The value follows the letter (-r5), or is the next argument (-r 5 RULEFILE); letters may\n"
               "be in either case. -- ends the options.\n\n");
  for (int i = 0; i < kLongOptionCount; ++i) {
    const LongOption& option = kLongOptions[i];
    const std::string shown = std::string("--") + option.name +
                              (option.value == nullptr  ? ""
                               : option.value[0] == '[' ? option.value
                                                        : std::string("=") + option.value);
    std::fprintf(stream, "  %-19s %s\n", shown.c_str(), option.help);
  }
  std::fprintf(stream,
               "\nRun without arguments to see the classic usage text. Escape stops a long run.\n"
               "Exit status: 0 when the run wrote what it was asked to, 1 on a failure, 2 on a\n"
               "usage error (a malformed or unknown long option, a value of -m -r -s that is no\n"
               "whole number). See tovra(1).\n");
}

int runTovra(Run& run, int argc, const char* const* argv, StopCheck stop) {
  Console& console = run.console;
  Settings& settings = run.settings;
  Diagnostics& diagnostics = run.diagnostics;
  if (console.clock == nullptr) console.clock = monotonicSeconds;

  // The command line is read first (it prints no screen text), so --help, --version and a
  // malformed long option answer before anything is opened or printed.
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
  if (extended.midiPorts) return listMidiPortsAndExit(run);  // --midi-ports
  diagnostics.quiet = extended.quiet;
  diagnostics.summaries = !extended.check;
  warnAbsurdSpace(settings, diagnostics);
  if (refuseSoundRequest(run)) return 1;  // listen: --wav's format, TOVRA_AUDIO_DRIVER

  // The inputs by identity, before any output is opened: the log is the first. A dry run writes
  // no log.
  recordInput(run.inputs, "rule file", settings.ruleFileName);
  recordInput(run.inputs, "map file", settings.mapFileName);
  if (refuseSharedOutputs(run) != RunOutputsResult::kDone) return 1;  // two outputs, one file
  LogFile log(console);
  if (console.log == nullptr && !extended.dryRun && variationKeepsLog()) {  // variations: the first one's log
    if (refuseReplacingInput(diagnostics, run.inputs, kLogFileName, "log")) return 1;
    errno = 0;
    if (!log.open(kLogFileName)) {  // files: a link planted in a shared folder
      complain(diagnostics, kLogFileName, "cannot write the log (%s)", outputFailure(kLogFileName).c_str());
      return 1;
    }
    if (console.log == nullptr) {
      const std::string problem = outputProblem(kLogFileName, errno);
      warn(diagnostics, kLogFileName, "cannot write the log (%s); the screen text is not logged", problem.c_str());
    }
  }

  const EngineRequest request = requestFor(run);
  run.trace.notes.keepDetails = !extended.eventsFileName.empty();  // a picture needs no more
  const int readError = errno;
  ProgramHost host(run, stop);
  host.setMidiNameGiven(!settings.midiFileName.empty());
  const EngineResult result = runEngine(request, host, run.engine);
  settings.interpretationSeed = run.engine.interpretationSeed;
  if (result != EngineResult::kDone && result != EngineResult::kNoObjects) {
    return earlyExitCode(run, result, host, readError);
  }

  // The normal end: the log is complete, the lists are given back before the listening.
  int exitCode = run.engine.outputFailed ? 1 : exportExitCode(host.exports());
  log.close();
  clearMidiNoteLists(run.lists);
  // --wav and --play hear the file this run wrote, never an older one left under its name.
  const bool listenAsked = !extended.wavFileName.empty() || extended.play || extended.midiOut;
  if (listenAsked && !host.midiWritten() && !extended.dryRun) {
    complain(diagnostics, settings.midiFileName, "no MIDI file was written; nothing rendered or played");
    return 1;
  }
  const int listened = listenExitCode(listenToMidiFile(run));  // --wav, --play (0 when neither is asked)
  const int played = listenExitCode(playToMidiPort(run));      // --midi-out (0 when not asked)
  const int code = exitCode != 0 ? exitCode : listened != 0 ? listened : played;
  // --check: anything reported is a finding.
  const int findings = diagnostics.warnings + diagnostics.errors + run.engine.warnings + run.engine.errors;
  if (extended.check && code == 0 && findings > 0) return 1;
  return code;
}

}  // namespace tovra
