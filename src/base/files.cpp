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

// A fresh hidden name for the temporary, within its folder.
std::string hiddenLeaf(int attempt) {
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
  return leaf;
}

// Gives the unnamed temporary behind fd the name leaf in folder. Without the privilege of
// linking an open file directly, the file's entry under /proc does it.
bool linkUnnamed(int fd, int folder, const std::string& leaf) {
#ifdef AT_EMPTY_PATH
  if (linkat(fd, "", folder, leaf.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
#endif
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, folder, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The latest output failure of this thread (see outputFailure).
struct OutputFailureRecord {
  std::string name;
  std::string reason;
};
thread_local OutputFailureRecord gOutputFailure;

void recordOutputFailure(const std::string& name, const std::string& reason) {
  gOutputFailure.name = name;
  gOutputFailure.reason = reason;
}

constexpr const char* kPlantedLink =
    "a symbolic link another user made in a shared folder (sticky, writable by all); not followed";

// Where an output named `requested` lands: its folder held open, the name within it, and what
// is there now, each symbolic link on the way read from the folder that holds it. With
// `guard`, a link in a sticky folder writable by all is followed only when the user or the
// folder's owner made it (the rule the kernel's protection of such folders applies).
struct Landing {
  int folder = -1;         // O_PATH descriptor of the folder; the caller closes it
  std::string folderPath;  // the same folder as a path, for messages and the signal path
  std::string leaf;
  bool exists = false;
  struct stat info {};   // of the file there, when it exists
  int error = 0;         // the system's reason of a failure
  bool refused = false;  // a planted link was refused
};

bool splitPath(const std::string& path, std::string& folder, std::string& leaf) {
  const size_t slash = path.find_last_of('/');
  folder = slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : path.substr(0, slash));
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  return !leaf.empty() && leaf != "." && leaf != "..";
}

bool land(const std::string& requested, bool guard, Landing& out) {
  std::string folder;
  if (requested.empty() || requested.size() >= PATH_MAX) {
    out.error = requested.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  if (!splitPath(requested, folder, out.leaf)) {
    out.error = EISDIR;
    return false;
  }
  out.folderPath = folder.empty() ? "." : folder;
  out.folder = ::open(out.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (out.folder < 0) {
    out.error = errno;
    return false;
  }
  for (int hops = 0;; ++hops) {
    if (fstatat(out.folder, out.leaf.c_str(), &out.info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        out.error = errno;
        return false;
      }
      out.exists = false;
      return true;  // a new file (a dangling link names the file to create)
    }
    if (!S_ISLNK(out.info.st_mode)) {
      out.exists = true;
      return true;
    }
    if (hops >= 40) {
      out.error = ELOOP;
      return false;
    }
    struct stat holder {};
    if (fstat(out.folder, &holder) != 0) {
      out.error = errno;
      return false;
    }
    const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
    if (guard && shared && out.info.st_uid != geteuid() && out.info.st_uid != holder.st_uid) {
      out.refused = true;
      return false;
    }
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t n = readlinkat(out.folder, out.leaf.c_str(), text.data(), PATH_MAX);
    if (n <= 0) {
      out.error = n == 0 ? ENOENT : errno;
      return false;
    }
    const std::string next(text.data(), static_cast<size_t>(n));
    std::string sub;
    if (!splitPath(next, sub, out.leaf)) {
      out.error = EISDIR;
      return false;
    }
    if (!sub.empty()) {
      const int inner = openat(out.folder, sub.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (inner < 0) {
        out.error = errno;
        return false;
      }
      ::close(out.folder);
      out.folder = inner;
      out.folderPath = sub[0] == '/' ? sub : inFolder(out.folderPath, sub.c_str());
    }
  }
}

void release(Landing& landing) {
  if (landing.folder >= 0) ::close(landing.folder);
  landing.folder = -1;
}

// Makes the folder's entries durable (a rename in it survives a power cut).
void syncFolder(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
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

std::string outputFailure(const std::string& name) {
  return gOutputFailure.name == name ? gOutputFailure.reason : std::string();
}

OutputIdentity identifyOutput(const std::string& name) {
  OutputIdentity identity;
  Landing landing;
  if (land(name, false, landing)) {
    struct stat folder {};
    if (fstat(landing.folder, &folder) == 0) {
      identity.known = true;
      identity.folderDevice = folder.st_dev;
      identity.folderInode = folder.st_ino;
      identity.leaf = landing.leaf;
      identity.exists = landing.exists;
      identity.device = landing.info.st_dev;
      identity.inode = landing.info.st_ino;
    }
  }
  release(landing);
  return identity;
}

bool sameOutput(const OutputIdentity& a, const OutputIdentity& b) {
  if (!a.known || !b.known) return false;
  if (a.exists && b.exists && a.device == b.device && a.inode == b.inode) return true;
  return a.folderDevice == b.folderDevice && a.folderInode == b.folderInode && a.leaf == b.leaf;
}

std::FILE* openStreamingOutput(const std::string& name, bool& refused) {
  if (gOutputFailure.name == name) gOutputFailure = OutputFailureRecord{};
  Landing landing;
  refused = false;
  std::FILE* stream = nullptr;
  if (!land(name, true, landing)) {
    refused = landing.refused;
    recordOutputFailure(name, landing.refused ? kPlantedLink : std::strerror(landing.error));
  } else if (landing.exists && !S_ISREG(landing.info.st_mode)) {
    recordOutputFailure(name, S_ISDIR(landing.info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  } else {
    const int fd =
        openat(landing.folder, landing.leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) stream = fdopen(fd, "w");
    if (stream == nullptr) {
      recordOutputFailure(name, std::strerror(errno));
      if (fd >= 0) ::close(fd);
    }
  }
  release(landing);
  return stream;
}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::fail(const std::string& requested, int error) {
  recordOutputFailure(requested, error == 0 ? std::string("not a writable file") : std::strerror(error));
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  errno = error;
  return false;
}

bool AtomicFile::open(const std::string& requested) {
  discard();
  refused_ = false;
  requested_ = requested;
  if (gOutputFailure.name == requested) gOutputFailure = OutputFailureRecord{};
  Landing landing;
  if (!land(requested, true, landing)) {
    folder_ = landing.folder;
    if (landing.refused) {
      refused_ = true;
      fail(requested, EPERM);
      recordOutputFailure(requested, kPlantedLink);
      return false;
    }
    return fail(requested, landing.error);
  }
  folder_ = landing.folder;
  const struct stat& existing = landing.info;
  const bool exists = landing.exists;
  if (exists && S_ISDIR(existing.st_mode)) return fail(requested, EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) {  // a device or a pipe
    fail(requested, EINVAL);
    recordOutputFailure(requested, "not a regular file");
    return false;
  }
  if (exists && faccessat(folder_, landing.leaf.c_str(), W_OK, AT_EACCESS) != 0) return fail(requested, errno);
  const std::string target = inFolder(landing.folderPath, landing.leaf.c_str());
  if (target.size() >= PATH_MAX) return fail(requested, ENAMETOOLONG);
  long nameMax = pathconf(landing.folderPath.c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && landing.leaf.size() > static_cast<size_t>(nameMax)) return fail(requested, ENAMETOOLONG);

  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
  int fd = -1;
#ifdef O_TMPFILE
  // No name until commit: nothing is left behind by any end before it, a kill included.
  fd = openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#endif
  std::string named;
  std::string namedLeaf;
  if (fd < 0) {
    // The name is made, then registered with the signals blocked, so that a signal finds either
    // no name or the whole name of the file that exists.
    int error = 0;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      namedLeaf = hiddenLeaf(attempt);
      named = inFolder(landing.folderPath, namedLeaf.c_str());
      sigset_t all, previous;
      sigfillset(&all);
      sigprocmask(SIG_BLOCK, &all, &previous);
      fd = openat(folder_, namedLeaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      error = errno;
      if (fd >= 0) slot_ = registerTemporary(named);
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      if (fd < 0 && error != EEXIST) break;
    }
    if (fd < 0) return fail(requested, error);
  }
  fchmod(fd, mode);
  stream_ = fdopen(fd, "w+b");
  if (stream_ == nullptr) {
    const int error = errno;
    close(fd);
    if (!namedLeaf.empty()) unlinkat(folder_, namedLeaf.c_str(), 0);
    forgetTemporary();
    return fail(requested, error);
  }
  static constexpr size_t kBuffer = 1 << 16;
  buffer_.reset(new (std::nothrow) char[kBuffer]);
  if (buffer_) setvbuf(stream_, buffer_.get(), _IOFBF, kBuffer);
  temporary_ = named;
  hiddenLeaf_ = namedLeaf;
  leaf_ = landing.leaf;
  target_ = target;
  return true;
}

bool AtomicFile::commit() {
  if (stream_ == nullptr) return false;
  int error = 0;
  bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  if (!ok) error = errno != 0 ? errno : EIO;
  // The data reaches the disk before the file gets its name: a name never shows a file whose
  // bytes a power cut could still take, and the rename that follows is short.
  if (ok && fdatasync(fileno(stream_)) != 0 && errno != EINVAL && errno != EROFS) {
    ok = false;
    error = errno;
  }
  bool placed = false;  // the file already has the target's name
  if (ok && temporary_.empty()) {
    // A new target gets the file's name at once. Over an existing file the unnamed temporary
    // gets a hidden name beside it, registered first so that a signal between the link and the
    // rename removes it.
    struct stat there {};
    if (fstatat(folder_, leaf_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        linkUnnamed(fileno(stream_), folder_, leaf_)) {
      placed = true;
    }
    for (int attempt = 0; !placed && attempt < 16 && temporary_.empty(); ++attempt) {
      std::string leaf = hiddenLeaf(attempt);
      std::string hidden = inFolder(folderOf(target_), leaf.c_str());
      slot_ = registerTemporary(hidden);
      if (linkUnnamed(fileno(stream_), folder_, leaf)) {
        temporary_ = std::move(hidden);  // no allocation between the link and the record of it
        hiddenLeaf_ = std::move(leaf);
      } else {
        error = errno;
        forgetTemporary();
        if (error != EEXIST) break;
      }
    }
    ok = placed || !temporary_.empty();
  }
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    error = errno;
  }
  stream_ = nullptr;
  if (ok && !placed) {
    ok = renameat(folder_, hiddenLeaf_.c_str(), folder_, leaf_.c_str()) == 0;
    if (!ok) error = errno;
  }
  if (!ok && !hiddenLeaf_.empty()) unlinkat(folder_, hiddenLeaf_.c_str(), 0);
  if (ok) syncFolder(folder_);
  forgetTemporary();
  ::close(folder_);
  folder_ = -1;
  if (!ok) {
    recordOutputFailure(requested_, std::strerror(error));
    errno = error;
  }
  return ok;
}

void AtomicFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!hiddenLeaf_.empty() && folder_ >= 0) {
    unlinkat(folder_, hiddenLeaf_.c_str(), 0);
  } else if (!temporary_.empty()) {
    unlink(temporary_.c_str());
  }
  forgetTemporary();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

void AtomicFile::forgetTemporary() {
  unregisterTemporary(slot_);
  slot_ = -1;
  temporary_.clear();
  hiddenLeaf_.clear();
}

}  // namespace tovra
