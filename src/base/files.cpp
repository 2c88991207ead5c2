// Whole-line reading, input identities and temporary-file-and-rename writing of output files.
#include "base/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

namespace tovra {
namespace {

// The registered temporaries (see the header): the one piece of signal state of this room. A
// slot's path is complete before `used` is raised, so a handler never reads half a name.
struct TemporarySlot {
  volatile sig_atomic_t used = 0;
  char path[PATH_MAX] = {};
};
TemporarySlot gTemporaries[kTemporarySlots];

int registerTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    if (gTemporaries[i].used) continue;
    std::memcpy(gTemporaries[i].path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_release);  // the name is whole before the slot shows
    gTemporaries[i].used = 1;
    return i;
  }
  return -1;  // more temporaries at once than slots: this one is not removed by a signal
}

void unregisterTemporary(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) gTemporaries[slot].used = 0;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string inFolder(const std::string& folder, const char* leaf) {
  return (folder == "/" ? std::string("/") : folder + "/") + leaf;
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Follows a chain of symbolic links to the path they name in the end, which need not exist (a
// dangling link names the file to create). Empty when the chain does not end (a loop).
std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> text(PATH_MAX + 1);
    ssize_t n = readlink(current.c_str(), text.data(), PATH_MAX);
    if (n <= 0) return std::string();
    std::string next(text.data(), static_cast<size_t>(n));
    current = next[0] == '/' ? next : inFolder(folderOf(current), next.c_str());
  }
  return std::string();
}

// A fresh hidden name in folder for the link made at commit.
std::string hiddenName(const std::string& folder, int attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16) ^
                      (static_cast<unsigned long>(attempt) * 2654435761UL);
  char leaf[] = ".tovra-XXXXXX";
  for (size_t i = 7; i < sizeof leaf - 1; ++i) {
    leaf[i] = kLetters[mix % (sizeof kLetters - 1)];
    mix /= sizeof kLetters - 1;
    mix ^= static_cast<unsigned long>(now.tv_sec) + i;
  }
  return inFolder(folder, leaf);
}

// Gives the unnamed temporary behind fd the name `path`. Without the privilege of linking an
// open file directly, the file's entry under /proc does it.
bool linkUnnamed(int fd, const std::string& path) {
#ifdef AT_EMPTY_PATH
  if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
#endif
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

void removeTemporaryFiles() {
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.used) unlink(slot.path);
  }
}

LineRead readWholeLine(std::FILE* file, std::string& line, size_t& total, size_t limit) {
  line.clear();
  bool any = false;
  bool ended = false;  // a zero byte ended the text; the rest of the line is dropped
  int c = 0;
  while ((c = getc_unlocked(file)) != EOF) {
    any = true;
    if (++total > limit) {
      line.clear();
      return LineRead::kTooLarge;
    }
    if (c == '\0') ended = true;
    if (!ended) line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return any ? LineRead::kLine : LineRead::kEnd;
}

bool readWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  bytes.clear();
  std::FILE* in = openForReading(path, "rb");
  if (in == nullptr) {
    struct stat info {};
    reason = std::strerror(stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? EISDIR : errno);
    return false;
  }
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  std::fclose(in);
  if (failed) reason = std::strerror(error);
  return !failed;
}

std::FILE* openForReading(const std::string& name, const char* mode) {
  std::FILE* file = std::fopen(name.c_str(), mode);
  if (file == nullptr) return nullptr;
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

bool knownTooLarge(std::FILE* file, size_t limit) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit;
}

void recordInput(RunInputs& inputs, const std::string& role, const std::string& name) {
  struct stat info {};
  if (name.empty() || stat(name.c_str(), &info) != 0) return;
  for (int i = 0; i < inputs.count; ++i) {
    if (inputs.files[i].device == info.st_dev && inputs.files[i].inode == info.st_ino) return;
  }
  if (inputs.count >= RunInputs::kMax) return;
  InputFile& entry = inputs.files[inputs.count++];
  entry.device = info.st_dev;
  entry.inode = info.st_ino;
  entry.role = role;
  entry.name = name;
}

const InputFile* inputReplacedBy(const RunInputs& inputs, const std::string& target) {
  struct stat info {};
  if (target.empty() || stat(target.c_str(), &info) != 0) return nullptr;  // a new file replaces nothing
  for (int i = 0; i < inputs.count; ++i) {
    if (inputs.files[i].device == info.st_dev && inputs.files[i].inode == info.st_ino) return &inputs.files[i];
  }
  return nullptr;
}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& requested) {
  discard();
  if (requested.empty() || requested.size() >= PATH_MAX) return false;
  // A symbolic link is written through: the file it names is the one written, the link stays.
  const std::string target = followLinks(requested);
  if (target.empty() || target.size() >= PATH_MAX) return false;
  struct stat existing {};
  bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return false;         // a directory or a device
  if (exists && access(target.c_str(), W_OK) != 0) return false;  // write-protected

  std::string folder = folderOf(target);
  size_t slash = target.find_last_of('/');
  std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  if (leaf.empty()) return false;
  long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && leaf.size() > static_cast<size_t>(nameMax)) return false;
  std::string pattern = inFolder(folder, ".tovra-XXXXXX");
  if (pattern.size() >= PATH_MAX) return false;

  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
  int fd = -1;
#ifdef O_TMPFILE
  // No name until commit: nothing is left behind by any end before it, a kill included.
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#endif
  std::string named;
  if (fd < 0) {
    // The name is made, then registered with the signals blocked, so that a signal finds either
    // no name or the whole name of the file that exists.
    std::vector<char> local(pattern.begin(), pattern.end());
    local.push_back('\0');
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    fd = mkstemp(local.data());
    if (fd >= 0) slot_ = registerTemporary(local.data());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) return false;
    named.assign(local.data());
  }
  fchmod(fd, mode);
  stream_ = fdopen(fd, "w+b");
  if (stream_ == nullptr) {
    close(fd);
    if (!named.empty()) unlink(named.c_str());
    forgetTemporary();
    return false;
  }
  static constexpr size_t kBuffer = 1 << 16;
  buffer_.reset(new (std::nothrow) char[kBuffer]);
  if (buffer_) setvbuf(stream_, buffer_.get(), _IOFBF, kBuffer);
  temporary_ = named;
  folder_ = folder;
  target_ = target;
  return true;
}

bool AtomicFile::commit() {
  if (stream_ == nullptr) return false;
  bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  if (ok && temporary_.empty()) {
    // The unnamed temporary gets a hidden name beside the target, registered first so that a
    // signal between the link and the rename removes it.
    for (int attempt = 0; attempt < 16 && temporary_.empty(); ++attempt) {
      std::string hidden = hiddenName(folder_, attempt);
      slot_ = registerTemporary(hidden);
      if (linkUnnamed(fileno(stream_), hidden)) {
        temporary_ = std::move(hidden);  // no allocation between the link and the record of it
      } else {
        int error = errno;
        forgetTemporary();
        if (error != EEXIST) break;
      }
    }
    ok = !temporary_.empty();
  }
  ok = (std::fclose(stream_) == 0) && ok;
  stream_ = nullptr;
  if (ok) ok = std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok && !temporary_.empty()) unlink(temporary_.c_str());
  forgetTemporary();
  return ok;
}

void AtomicFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporary_.empty()) unlink(temporary_.c_str());
  forgetTemporary();
}

void AtomicFile::forgetTemporary() {
  unregisterTemporary(slot_);
  slot_ = -1;
  temporary_.clear();
}

}  // namespace tovra
