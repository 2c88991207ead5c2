// The --watch loop: inotify on the folders of the rule file and the map file, filtered by name,
// so that an editor that saves by writing a new file and renaming it over the old one is seen
// as well as one that writes in place.
#include "driver/watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/terminal.h"
#include "lsystem/rules.h"

namespace tovra {
namespace {

std::string watchMessage(WatchResult result, const std::string& detail) {
  return withDetail(kWatchMessages[static_cast<size_t>(result)].text, detail);
}

// The events that count as a save: a write finished or in progress, a file created or renamed
// into the folder.
constexpr uint32_t kSaveEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO;

class FolderWatch {
 public:
  FolderWatch() = default;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(const std::vector<std::string>& files, std::string& reason) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      reason = std::strerror(errno);
      return false;
    }
    for (const std::string& file : files) {
      const std::filesystem::path path(file);
      std::string folder = path.parent_path().string();
      if (folder.empty()) folder = ".";
      // The same folder twice gives the same watch descriptor: both names are then looked for.
      const int wd = ::inotify_add_watch(fd_, folder.c_str(), kSaveEvents);
      if (wd < 0) {
        reason = folder + ": " + std::strerror(errno);
        return false;
      }
      targets_.push_back({wd, path.filename().string(), file});
    }
    return true;
  }

  // Reads the events waiting, without blocking. Returns the watched file that one of them names
  // ("" when none does), leaving out the file `ignored` names; a lost event queue counts as a
  // change of the first file.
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
        if (event->len == 0) continue;
        for (const Target& target : targets_) {
          if (target.wd == event->wd && target.name == event->name && changed.empty() && target.path != ignored) {
            changed = target.path;
          }
        }
      }
    }
    return changed;
  }

  // Waits up to milliseconds for an event; the watched file that changed, or "".
  std::string wait(int milliseconds) {
    pollfd request{fd_, POLLIN, 0};
    if (::poll(&request, 1, milliseconds) <= 0) return "";  // time out, or a signal (EINTR)
    return readEvents();
  }

 private:
  struct Target {
    int wd;
    std::string name;  // within the folder
    std::string path;  // as the command line gave it
  };
  int fd_ = -1;
  std::vector<Target> targets_;
};

// One run of the program on a fresh record. Returns whether the run saved the rule file itself
// (-m on a rule file whose extension is mx): its own save is no reason to run again.
bool runOnce(int argc, const char* const* argv, const std::function<void(Run&)>& prepare, FolderWatch& watch,
             std::string& changed) {
  auto run = std::make_unique<Run>();
  prepare(*run);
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
  return settings.mutationCount != 0 && run->rules.mutated && settings.mutatedFileName == settings.ruleFileName;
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

  bool first = true;
  for (;;) {
    std::string changed;
    const bool ownSave = runOnce(argc, argv, prepare, watch, changed);
    if (interruptRequested()) break;
    if (ownSave) {
      // The run's own save of the rule file is no change; a save of the map file still is.
      if (changed == look.ruleFileName) changed.clear();
      if (changed.empty()) changed = watch.readEvents(look.ruleFileName);
    } else if (changed.empty()) {
      changed = watch.readEvents();  // saved while the run ran
    }
    if (first) {
      inform(diagnostics, "watching %s%s%s for changes (Ctrl-C ends)", look.ruleFileName.c_str(),
             files.size() > 1 ? " and " : "", files.size() > 1 ? look.mapFileName.c_str() : "");
      first = false;
    }
    bool ended = false;
    while (changed.empty() && !ended) {
      changed = watch.wait(kWatchQuietMilliseconds);
      ended = interruptRequested() || escapePressed(nullptr);
    }
    if (ended) break;
    // The burst of a save: wait until the files have been quiet for a moment (a file written
    // without pause still runs after two seconds).
    for (int round = 0; round < 20 && !watch.wait(kWatchQuietMilliseconds).empty() && !interruptRequested();
         ++round) {
    }
    if (interruptRequested()) break;
    inform(diagnostics, "%s changed; running again", changed.c_str());
  }
  inform(diagnostics, "%s", kWatchMessages[static_cast<size_t>(WatchResult::Ended)].text);
  return kWatchMessages[static_cast<size_t>(WatchResult::Ended)].exitCode;
}

}  // namespace tovra
