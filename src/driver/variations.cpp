// The sheet of variations: the runs as processes of the program itself, and the HTML page.
#include "driver/variations.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/durations.h"
#include "base/filenames.h"
#include "base/files.h"
#include "base/random.h"
#include "driver/report.h"
#include "driver/program.h"
#include "driver/terminal.h"
#include "driver/watch.h"
#include "midi/scan.h"
#include "render/picture.h"

namespace tovra {
namespace {

// Runs the program several times over one rule file, with consecutive seeds, and writes an HTML
// sheet of the results. runVariations gives each run a seed and a file stem, keeps as many child
// processes going as there are slots, collects their exit codes and passes them to sheetText,
// which reads the finished MIDI files back. A child learns its number from an environment variable
// set in start; variationNumber reads it, and the log and output names depend on it. The sheet is
// attempted even when some runs fail.
constexpr const char* kVariationsMessages[] = {
    "the variations are written",
    "--variations cannot go with {}",
    "{} could not be made; the sheet lists the others",
    "the variations could not be started ({})",
    "the sheet could not be written ({})",
};
// variationsMessage indexes the array with the enum's value, so the texts must stand in the order
// of VariationsResult; this assertion guards their count, not their order.
static_assert(std::size(kVariationsMessages) == static_cast<size_t>(VariationsResult::kCount),
              "one message per variations result");

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// An option that the sheet replaces with its own (seed, names, files).
bool replacedOption(const std::string& argument) {
  if (argument.size() >= 2 && argument[0] == '-' && (argument[1] == 'f' || argument[1] == 'F')) return true;
  for (const char* prefix : {"--variations=", "--variations", "--seed=", "--picture=", "--picture-size=", "--wav="}) {
    // The bare --variations must match the whole argument, while the entries ending in = match as
    // prefixes, so --seed=7 is dropped whatever its value.
    if (std::strcmp(prefix, "--variations") == 0 ? argument == prefix : startsWith(argument, prefix)) return true;
  }
  return false;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string html(const std::string& text) {
  std::string out;
  // Each character of the input is looked at once, so the & of an entity just written is not
  // escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A link to a file beside the sheet: its name, with the characters of a URL's syntax escaped.
std::string link(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Only the last part of the path is linked, because the sheet and the runs' files share the same
  // base and so the same directory. A space is 0x20, giving hex[2] and hex[0]: "my song-1.mid"
  // becomes "my%20song-1.mid". Bytes from 0x80 up pass unchanged, as parts of UTF-8 characters in
  // a page declared as UTF-8.
  for (unsigned char c : baseName(path)) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return html(out);
}

struct Variation {
  int k = 0;
  int32_t seed = 0;
  std::vector<std::string> arguments;
  pid_t pid = -1;
  int status = -1;  // the exit code, or -1 while not ended well
  bool ended = false;
};

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Starts variation k: the first with the screen, the others with standard output and error
// closed to /dev/null. Returns false with errno set when it could not be started.
bool start(Variation& v, const std::string& program) {
  std::vector<char*> words;
  words.push_back(const_cast<char*>(program.c_str()));
  // The pointers lead into v.arguments and program, so neither may change before execv. The list
  // has to end with a null pointer.
  for (std::string& a : v.arguments) words.push_back(a.data());
  words.push_back(nullptr);
  const std::string number = std::to_string(v.k);
  const pid_t pid = fork();
  // A false return means that fork failed. A failing execv happens in the child and shows up later
  // as exit code 127.
  if (pid < 0) return false;
  if (pid == 0) {
    // Set in the child alone, so the parent's own environment does not make it look like a
    // variation.
    setenv(kVariationVariable, number.c_str(), 1);
    const int none = open("/dev/null", O_RDWR);
    if (none >= 0) {
      dup2(none, STDIN_FILENO);
      if (v.k != 1) {
        dup2(none, STDOUT_FILENO);
        dup2(none, STDERR_FILENO);
      }
      // If a standard descriptor was closed when the program started, open may have returned 0, 1
      // or 2; closing that would undo the redirection.
      if (none > STDERR_FILENO) close(none);
    }
    execv(program.c_str(), words.data());
    // _exit skips the exit hooks and the flushing of stdio buffers, both copied from the parent,
    // which would otherwise take effect twice.
    _exit(127);
  }
  v.pid = pid;
  return true;
}

int processors() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // The result lies between 1 and 64; sysconf's -1 for an unknown count gives 1, so the loop in
  // runVariations can start something.
  return online > 0 ? static_cast<int>(std::min<long>(online, 64)) : 1;
}

// The program's own file, for the runs (the name it was started by when /proc is not there).
std::string programPath(const char* argv0) {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no terminating zero, so the string is built from the returned length.
  if (length > 0) return std::string(path, static_cast<size_t>(length));
  return argv0;
}

std::string sheetText(const Settings& settings, const std::string& base, const std::vector<Variation>& runs,
                      const std::vector<std::string>& given, bool wav) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
      html(baseName(base)) + ": " + std::to_string(runs.size()) +
      " variations</title>\n<style>\nbody{font-family:sans-serif;background:#14171c;color:#c8ced6;margin:2em}\n"
      "table{border-collapse:collapse}td,th{padding:.4em .8em;border-bottom:1px solid #3a404a;text-align:left;"
      "vertical-align:middle}\na{color:#8cc8ff}code{font-size:.9em;word-break:break-all}\n</style>\n</head>\n<body>\n";
  out += "<h1>" + html(settings.ruleFileName) + ": " + std::to_string(runs.size()) + " variations</h1>\n";
  out += "<p>Each variation is the run with its seed; the command repeats its MIDI file byte for byte.</p>\n";
  out += "<table>\n<tr><th>variation</th><th>seed</th><th>notes</th><th>length</th><th>picture</th>";
  out += wav ? "<th>listen</th>" : "";
  out += "<th>command</th></tr>\n";
  for (const Variation& v : runs) {
    // The stem must match the one variationArguments builds, since the sheet finds the files of a
    // run by name and not through anything the run reports.
    const std::string stem = base + "-" + std::to_string(v.k);
    const std::string midi = stem + ".mid", picture = stem + ".png", sound = stem + ".wav";
    MidiFacts facts;
    std::string reason;
    // The file is scanned only after exit code 0, so a MIDI file left by an earlier sheet is not
    // shown as the result of a failed run. A file that cannot be scanned counts as failed too.
    const bool have = v.status == 0 && scanMidiFileAt(midi, facts, reason);
    out += "<tr id=\"v" + std::to_string(v.k) + "\"><td>";
    out += have ? "<a href=\"" + link(midi) + "\">" + std::to_string(v.k) + "</a>" : std::to_string(v.k) + " (failed)";
    out += "</td><td>" + std::to_string(v.seed) + "</td><td>";
    out += have ? groupedCount(facts.notes) : "";
    out += "</td><td>";
    out += have ? clockText(facts.seconds) : "";
    out += "</td><td>";
    if (fileExists(picture)) {
      out += "<a href=\"" + link(picture) + "\"><img src=\"" + link(picture) + "\" width=\"320\" alt=\"variation " +
             std::to_string(v.k) + "\"></a>";
    }
    out += "</td>";
    if (wav) {
      out += "<td>";
      if (have && fileExists(sound)) out += "<audio controls preload=\"none\" src=\"" + link(sound) + "\"></audio>";
      out += "</td>";
    }
    // The command is quoted for the shell first and escaped for HTML afterwards, when it goes into
    // the cell; the browser undoes the second step, so the copied text is a valid command line.
    std::string command = "tovra --seed=" + std::to_string(v.seed) + " " + shellWord("-f" + stem);
    for (const std::string& a : given) {
      if (!replacedOption(a)) command += " " + shellWord(a);
    }
    out += "<td><code>" + html(command) + "</code></td></tr>\n";
  }
  out += "</table>\n</body>\n</html>\n";
  return out;
}

}  // namespace

const char* variationsMessage(VariationsResult result) {
  const size_t index = static_cast<size_t>(result);
  // The bound check covers kCount and stray values, which have no text.
  return index < std::size(kVariationsMessages) ? kVariationsMessages[index] : "unknown result";
}

bool variationsRequested(int argc, const char* const* argv) {
  // Matches by prefix, so --variations=4 and a bare --variations both count; the value is not
  // judged here.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {  // "--" ends the options
    if (startsWith(argv[i], "--variations")) return true;
  }
  return false;
}

int variationNumber() {
  const char* value = std::getenv(kVariationVariable);
  if (value == nullptr) return 0;
  // atoi gives 0 for text that is not a number, and out-of-range numbers are turned into 0 as
  // well, so 0 means an ordinary run.
  const int k = std::atoi(value);
  return k > 0 && k <= kMostVariations ? k : 0;
}

// An ordinary run (0) and the first variation (1) keep the log; the others run at the same time
// and would write to the same log name.
bool variationKeepsLog() { return variationNumber() <= 1; }

void variationOutputNames(Settings& settings) {
  if (variationNumber() == 0) return;
  // Named after the MIDI file, which differs from run to run, instead of the rule file, which they
  // share: song-3.mid gives song-3.mx. Otherwise parallel runs with -m would overwrite each
  // other's mutated rules.
  replaceExtension(settings.midiFileName, settings.mutatedFileName, "mx");
}

std::vector<std::string> variationArguments(const std::vector<std::string>& arguments, const std::string& base,
                                            int32_t seed, int k, bool wav, bool picture) {
  const std::string stem = base + "-" + std::to_string(k);
  // The sheet's own options go before the user's arguments, because a -- among those ends the
  // options and would turn whatever follows into file names.
  std::vector<std::string> out = {"--seed=" + std::to_string(seed), "-f" + stem};
  if (picture) {
    out.push_back("--picture=" + stem + ".png");
    out.push_back(std::string("--picture-size=") + kThumbnailSize);
  }
  if (wav) out.push_back("--wav=" + stem + ".wav");
  for (const std::string& a : arguments) {
    if (!replacedOption(a)) out.push_back(a);
  }
  return out;
}

std::string shellWord(const std::string& word) {
  // An empty word must be quoted, or it would vanish from the command line.
  bool plain = !word.empty();
  for (unsigned char c : word) {
    if (!(std::isalnum(c) || std::strchr("-_./=,:+@%", c) != nullptr)) plain = false;
  }
  if (plain) return word;
  std::string out = "'";
  for (char c : word) {
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

int runVariations(int argc, const char* const* argv) {
  Settings settings;
  Diagnostics diagnostics;
  parseCommandLine(settings, diagnostics, argc, argv);
  const LongOptions& asked = settings.extended;
  if (asked.usageError) return 2;
  // Requests that make no variations, and a missing rule file, are handed to an ordinary run,
  // which parses the same arguments again.
  if (asked.help || asked.version || asked.midiPorts || settings.ruleFileName.empty()) {
    auto run = std::make_unique<Run>();
    return runTovra(*run, argc, argv);
  }
  diagnostics.quiet = asked.quiet;
  // The first match in this order is the one named, so --play with --dry-run is refused for
  // --play.
  const char* refused = asked.play ? "--play" : asked.midiOut ? "--midi-out" : !asked.eventsFileName.empty() ? "--events"
                      : !asked.productionOutName.empty() ? "--production"
                      : !asked.scoreFileName.empty() ? "--score" : asked.dryRun ? "--dry-run"
                      : watchRequested(argc, argv) ? "--watch" : nullptr;
  if (refused != nullptr) {
    complain(diagnostics, "", "%s", withDetail(variationsMessage(VariationsResult::kBadCombination), refused).c_str());
    return 2;
  }
  std::string base;  // the MIDI file's name as the run derives it, less its extension
  // The extension is normalised first and then cut: songs/tune.txt becomes songs/tune.mid, then
  // songs/tune. The length check keeps a name that is nothing but .mid from leaving an empty base.
  replaceExtension(settings.midiFileName.empty() ? settings.ruleFileName : settings.midiFileName, base, "mid");
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".mid") == 0) base.resize(base.size() - 4);
  const int32_t first = asked.seedGiven ? asked.ruleSeed : clockSeed(systemClock);
  const bool wav = !asked.wavFileName.empty();
  const bool pictures = picturesAvailable();  // a build without Cairo makes a sheet without thumbnails
  std::vector<std::string> given(argv + 1, argv + argc);
  std::vector<Variation> runs(static_cast<size_t>(asked.variations));
  for (int k = 1; k <= asked.variations; ++k) {
    Variation& v = runs[static_cast<size_t>(k - 1)];
    v.k = k;
    // Added as unsigned so that the seeds wrap instead of overflowing: after 2147483647 comes
    // -2147483648.
    v.seed = static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(k - 1));
    v.arguments = variationArguments(given, base, v.seed, k, wav, pictures);
  }

  const std::string program = programPath(argv[0]);
  const int slots = processors();
  size_t next = 0, running = 0, done = 0;
  bool firstEnded = false;
  ProgressLine progress(diagnostics);
  VariationsResult result = VariationsResult::kDone;
  std::string startProblem;
  while (done < runs.size()) {
    // Fills the free slots. Once a start has failed no more are tried, but the runs already going
    // are still waited for below.
    while (running < static_cast<size_t>(slots) && next < runs.size() && startProblem.empty()) {
      if (!start(runs[next], program)) {
        startProblem = std::strerror(errno);
        break;
      }
      ++next;
      ++running;
    }
    // Nothing is running and nothing more can be started, so waiting would achieve nothing; this
    // ends the loop after a failed start.
    if (running == 0) break;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      // A signal interrupted the wait; no child was collected, so the counts stay as they are.
      if (errno == EINTR) continue;
      break;
    }
    for (Variation& v : runs) {
      // The ended check matters because the system may give a collected child's pid to a later
      // one; without it an old entry could take the new run's status.
      if (v.pid != pid || v.ended) continue;
      v.ended = true;
      // A run killed by a signal has no exit code and is stored as -1, which counts as a failure.
      v.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      --running;
      ++done;
      if (v.k == 1) firstEnded = true;
    }
    // The first variation has the screen to itself, so the progress line waits until it has ended.
    if (firstEnded) progress.show("variations: %zu of %zu done", done, runs.size());
  }
  progress.end();
  if (!startProblem.empty()) {
    complain(diagnostics, "", "%s", withDetail(variationsMessage(VariationsResult::kNotStarted), startProblem).c_str());
    result = VariationsResult::kNotStarted;
  }
  std::string failed;
  int failures = 0;
  for (const Variation& v : runs) {
    // Runs that were never started still have status -1 and are listed as failed in the sheet too.
    if (v.status == 0) continue;
    failed += std::string(failures == 0 ? "" : ", ") + std::to_string(v.k);
    ++failures;
  }
  // A failed start has already been reported and keeps its result, so the runs it left undone
  // bring no second complaint.
  if (failures > 0 && result == VariationsResult::kDone) {
    // With runs 2 and 5 failed, the detail reads "variations 2, 5".
    const std::string what = (failures == 1 ? "variation " : "variations ") + failed;
    complain(diagnostics, "", "%s", withDetail(variationsMessage(VariationsResult::kRunsFailed), what).c_str());
    result = VariationsResult::kRunsFailed;
  }
  const std::string sheet = base + "-variations.html";
  const std::string text = sheetText(settings, base, runs, given, wav);
  AtomicFile file;
  // Cleared so that a short write without an error code is not blamed on an errno left from the
  // runs.
  errno = 0;
  bool written = file.open(sheet);
  written = written && std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
  if (written) written = file.commit();
  if (!written) {
    // Built before discard, which may change errno.
    const std::string reason = sheet + ": " + fileProblem(sheet, errno);
    file.discard();
    complain(diagnostics, "", "%s", withDetail(variationsMessage(VariationsResult::kSheetNotWritten), reason).c_str());
    return 1;
  }
  inform(diagnostics, "wrote %s (%zu variations from seed %d)", sheet.c_str(), runs.size(), static_cast<int>(first));
  // The exit code is 1 when a run failed or could not be started, even though the sheet was
  // written; 2 is kept for a refused command line.
  return result == VariationsResult::kDone ? 0 : 1;
}

}  // namespace tovra
