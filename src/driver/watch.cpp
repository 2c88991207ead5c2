// The --watch loop: inotify on the folders of the rule file and the map file (and of the files
// their symbolic links name), filtered by name, so that an editor that saves by writing a new
// file and renaming it over the old one is seen as well as one that writes in place. A folder
// that is replaced or moved away (a checkout, an unpack) is watched again under its name.
#include "driver/watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/report.h"
#include "driver/terminal.h"
#include "lsystem/rules.h"

namespace tovra {
namespace {

using Clock = std::chrono::steady_clock;

std::string watchMessage(WatchResult result, const std::string& detail) {
  return withDetail(kWatchMessages[static_cast<size_t>(result)].text, detail);
}

int milliseconds(Clock::duration d) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The events that count as a save: a write finished or in progress, a file created or renamed
// into the folder; and the events of the folder itself going away.
constexpr uint32_t kSaveEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_ATTRIB;
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// How long a folder that went away may take to come back (a checkout, rsync, an unpack replace
// it in moments) before the loop says it stopped.
constexpr int kFolderReturnMilliseconds = 3000;

// The names a watched file goes by: the name given and, when it is a symbolic link, each name
// its chain of links leads to (the editor saves the last one).
std::vector<std::filesystem::path> namesOf(const std::string& file) {
  namespace fs = std::filesystem;
  std::vector<fs::path> names{fs::path(file)};
  fs::path current(file);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error)) || error) break;
    fs::path next = fs::read_symlink(current, error);
    if (error) break;
    current = next.is_absolute() ? next : current.parent_path() / next;
    names.push_back(current);
  }
  return names;
}

class FolderWatch {
 public:
  FolderWatch() = default;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(const std::vector<std::string>& files, std::string& reason) {
    files_ = files;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      reason = std::strerror(errno);
      return false;
    }
    return arm(reason);
  }

  // Watches the folders of every name the files go by now, afresh.
  bool arm(std::string& reason) {
    for (const Target& target : targets_) ::inotify_rm_watch(fd_, target.wd);
    targets_.clear();
    lost_ = false;
    for (const std::string& file : files_) {
      for (const std::filesystem::path& name : namesOf(file)) {
        std::string folder = name.parent_path().string();
        if (folder.empty()) folder = ".";
        // The same folder twice gives the same watch descriptor: both names are then looked for.
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), kSaveEvents | IN_DELETE_SELF | IN_MOVE_SELF);
        if (wd < 0) {
          reason = folder + ": " + std::strerror(errno);
          lost_ = true;  // looked for again at the next wait
          return false;
        }
        targets_.push_back({wd, name.filename().string(), file});
      }
    }
    names_ = currentNames();
    return true;
  }

  // A link of the watched files now names another file: the watch follows it.
  bool linksChanged() const { return currentNames() != names_; }

  // True once a watched folder went away; arm() again to watch its name anew.
  bool lost() const { return lost_; }

  // Reads the events waiting, without blocking. Returns the watched file that one of them names
  // ("" when none does), leaving out the file `ignored` names; a lost event queue counts as a
  // change of the first file. A folder that went away raises lost().
  std::string readEvents(const std::string& ignored = {}) {
    std::string changed;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;  // EAGAIN: nothing more; EINTR: the caller looks again
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          if (changed.empty()) changed = targets_.front().path;
          continue;
        }
        if (event->len == 0) {
          if ((event->mask & kFolderGone) != 0 && watches(event->wd)) lost_ = true;
          continue;
        }
        for (const Target& target : targets_) {
          if (target.wd == event->wd && target.name == event->name && changed.empty() && target.path != ignored) {
            changed = target.path;
          }
        }
      }
    }
    return changed;
  }

  // Waits up to `wait` milliseconds for an event; the watched file that changed, or "" (no
  // event, only events of other names, or a signal).
  std::string wait(int wait) {
    pollfd request{fd_, POLLIN, 0};
    if (::poll(&request, 1, wait < 0 ? 0 : wait) <= 0) return "";  // time out, or a signal (EINTR)
    return readEvents();
  }

 private:
  struct Target {
    int wd;
    std::string name;  // within the folder
    std::string path;  // the watched file, as the command line gave it
  };

  bool watches(int wd) const {
    for (const Target& target : targets_) {
      if (target.wd == wd) return true;
    }
    return false;
  }

  std::vector<std::string> currentNames() const {
    std::vector<std::string> names;
    for (const std::string& file : files_) {
      for (const std::filesystem::path& name : namesOf(file)) names.push_back(name.string());
    }
    return names;
  }

  int fd_ = -1;
  bool lost_ = false;
  std::vector<std::string> files_;
  std::vector<std::string> names_;  // the names watched, links followed, when last armed
  std::vector<Target> targets_;
};

// The seeds every run of the loop uses: the first run's, until `n` asks for new ones.
struct HeldSeeds {
  bool held = false;
  int32_t rule = 0;
  int32_t interpretation = 0;
  bool interpretationFromMap = false;
};

// What one run left for the loop.
struct RunOutcome {
  bool ownSave = false;  // the run saved the rule file itself (-m on an .mx rule file)
  bool reachedRules = false;
  int32_t ruleSeed = 0;
  int32_t interpretationSeed = 0;
  bool interpretationFromMap = false;
};

// One run of the program on a fresh record, with the held seeds. A re-run keeps the previous
// outputs when the piece comes out empty.
RunOutcome runOnce(int argc, const char* const* argv, const std::function<void(Run&)>& prepare, FolderWatch& watch,
                   std::string& changed, const HeldSeeds& seeds, bool again) {
  auto run = std::make_unique<Run>();
  prepare(*run);
  if (seeds.held) {
    LongOptions& asked = run->settings.extended;
    asked.seedGiven = true;  // --seed on the command line still wins: it is read after this
    asked.ruleSeed = seeds.rule;
    asked.interpretationSeed = seeds.interpretation;
  }
  run->keepOutputsWithoutNotes = again;
  run->stopPlayback = [&] {
    if (changed.empty()) changed = watch.readEvents();
    return !changed.empty();
  };
  // Ctrl-C, which the loop catches, stops a run inside it as Escape does.
  StopCheck stop = keyboardStop();
  stop.escapePressed = [](void*) { return interruptRequested() || escapePressed(nullptr); };
  runTovra(*run, argc, argv, stop);
  if (run->console.log != nullptr) {  // a run that failed leaves its log open
    std::fclose(run->console.log);
    run->console.log = nullptr;
  }
  std::fflush(run->console.screen);
  const Settings& settings = run->settings;
  RunOutcome outcome;
  outcome.ownSave =
      settings.mutationCount != 0 && run->rules.mutated && settings.mutatedFileName == settings.ruleFileName;
  outcome.reachedRules = settings.recursionDepth != -1;  // the rule file was read: the seeds are set
  outcome.ruleSeed = run->ruleSeed;
  outcome.interpretationSeed = settings.interpretationSeed;
  outcome.interpretationFromMap = run->maps.haveSeed;
  return outcome;
}

// True when the file holds nothing but blanks: an editor that truncates before it writes.
bool readsEmpty(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;  // a missing file is the run's to report
  char c;
  while (in.get(c)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

enum class Next { kRun, kEnd, kStopped };

// Watches the names afresh once they are there again; false when they have not come back in
// time (reason says why) or Ctrl-C came first.
bool rearm(FolderWatch& watch, std::string& reason) {
  const Clock::time_point gone = Clock::now();
  for (;;) {
    if (watch.arm(reason)) return true;
    if (milliseconds(Clock::now() - gone) >= kFolderReturnMilliseconds || interruptRequested()) return false;
    ::usleep(50 * 1000);
  }
}

// Waits for the next save worth a run: its burst over, its file not empty. `changed` may already
// name a file saved while the last run ran.
Next waitForSave(FolderWatch& watch, const Settings& look, std::string& changed, HeldSeeds& seeds,
                 Diagnostics& diagnostics, std::string& reason) {
  for (;;) {
    bool newSeeds = false;
    while (changed.empty() && !newSeeds && !watch.lost()) {
      changed = watch.wait(kWatchQuietMilliseconds);
      if (interruptRequested() || escapeOrKey('n', newSeeds)) return Next::kEnd;
      if (changed.empty() && watch.linksChanged()) changed = look.ruleFileName;  // a link names another file
    }
    if (newSeeds && changed.empty() && !watch.lost()) {
      seeds.held = false;
      inform(diagnostics, "new seeds; running again");
      return Next::kRun;
    }
    // The burst of a save: the watched names must stay quiet for a while, by the clock (events
    // of other files, the program's own outputs among them, do not count); a file written
    // without pause still runs after two seconds.
    const Clock::time_point burst = Clock::now();
    Clock::time_point last = burst;
    for (;;) {
      if (watch.lost() || watch.linksChanged()) {
        // The folder went away (replaced, moved) or a link moved: its name is watched afresh.
        if (!rearm(watch, reason)) return interruptRequested() ? Next::kEnd : Next::kStopped;
        if (changed.empty()) changed = look.ruleFileName;
        last = Clock::now();
      }
      const int quiet = kWatchQuietMilliseconds - milliseconds(Clock::now() - last);
      if (quiet <= 0 || milliseconds(Clock::now() - burst) >= kWatchBurstMilliseconds || interruptRequested()) break;
      if (!watch.wait(quiet).empty()) last = Clock::now();
    }
    if (interruptRequested()) return Next::kEnd;
    // A save that reads as empty (an editor truncating before it writes) is no piece: the
    // previous outputs stay.
    const std::string empty = readsEmpty(look.ruleFileName)                            ? look.ruleFileName
                              : changed != look.ruleFileName && readsEmpty(changed) ? changed
                                                                                     : std::string();
    if (!empty.empty()) {
      inform(diagnostics, "%s reads as empty; the previous outputs are kept", empty.c_str());
      changed.clear();
      continue;
    }
    inform(diagnostics, "%s changed; running again", changed.c_str());
    return Next::kRun;
  }
}

}  // namespace

bool watchRequested(int argc, const char* const* argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {  // "--" ends the options
    if (std::strcmp(argv[i], "--watch") == 0) return true;
  }
  return false;
}

int watchAndRun(int argc, const char* const* argv, const std::function<void(Run&)>& prepare) {
  Settings look;
  parseCommandLine(look, argc, argv);
  const LongOptions& asked = look.extended;
  if (asked.help || asked.version || asked.usageError || look.ruleFileName.empty()) {
    auto run = std::make_unique<Run>();
    prepare(*run);
    return runTovra(*run, argc, argv, keyboardStop());
  }
  Diagnostics diagnostics;
  diagnostics.quiet = asked.quiet;
  catchInterrupt();

  std::vector<std::string> files{look.ruleFileName};
  if (!look.mapFileName.empty()) files.push_back(look.mapFileName);
  FolderWatch watch;
  std::string reason;
  if (!watch.open(files, reason)) {
    complain(diagnostics, "", "%s", watchMessage(WatchResult::CannotWatch, reason).c_str());
    return kWatchMessages[static_cast<size_t>(WatchResult::CannotWatch)].exitCode;
  }
  const std::string watched = look.ruleFileName + (files.size() > 1 ? " and " + look.mapFileName : "");

  HeldSeeds seeds;
  bool first = true;
  for (;;) {
    std::string changed;
    const RunOutcome outcome = runOnce(argc, argv, prepare, watch, changed, seeds, !first);
    if (interruptRequested()) break;
    if (!seeds.held && outcome.reachedRules && !asked.seedGiven) {
      seeds = {true, outcome.ruleSeed, outcome.interpretationSeed, outcome.interpretationFromMap};
    }
    if (outcome.ownSave) {
      // The run's own save of the rule file is no change; a save of the map file still is.
      if (changed == look.ruleFileName) changed.clear();
      if (changed.empty()) changed = watch.readEvents(look.ruleFileName);
    } else if (changed.empty()) {
      changed = watch.readEvents();  // saved while the run ran
    }
    std::string held;
    if (asked.seedGiven) {
      held = ", seeds " + repeatOption(asked.ruleSeed, asked.interpretationSeed, false) + " as given";
    } else if (seeds.held) {
      held = ", seeds " + repeatOption(seeds.rule, seeds.interpretation, seeds.interpretationFromMap) +
             " held (n: new seeds)";
    }
    // Each run ends with this line: the loop goes on, the program has not ended.
    inform(diagnostics, "%swatching %s for changes%s (Ctrl-C ends)", first ? "" : "waiting again: ", watched.c_str(),
           held.c_str());
    first = false;
    const Next next = waitForSave(watch, look, changed, seeds, diagnostics, reason);
    if (next == Next::kEnd) break;
    if (next == Next::kStopped) {
      complain(diagnostics, "", "%s", watchMessage(WatchResult::Stopped, reason).c_str());
      return kWatchMessages[static_cast<size_t>(WatchResult::Stopped)].exitCode;
    }
  }
  inform(diagnostics, "%s", kWatchMessages[static_cast<size_t>(WatchResult::Ended)].text);
  return kWatchMessages[static_cast<size_t>(WatchResult::Ended)].exitCode;
}

}  // namespace tovra
