// Temporary-file-and-rename writing of output files.
#include "base/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace tovra {
namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

bool readTextLine(std::FILE* file, size_t limit, std::string& line) {
  line.clear();
  int c = 0;
  bool any = false;
  while (line.size() < limit && (c = std::getc(file)) != EOF) {
    any = true;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  size_t zero = line.find('\0');
  if (zero != std::string::npos) line.resize(zero);
  return any;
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

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& requested) {
  discard();
  if (requested.empty() || requested.size() >= PATH_MAX) return false;
  // A symbolic link is written through: the file it names is the one replaced, the link stays.
  std::string target = requested;
  struct stat link {};
  if (lstat(requested.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(requested.c_str(), resolved) != nullptr) target = resolved;
  }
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

  std::string pattern = (folder == "/" ? std::string("/") : folder + "/") + ".tovra-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
  fchmod(fd, mode);
  stream_ = fdopen(fd, "w+b");
  if (stream_ == nullptr) {
    close(fd);
    unlink(name.data());
    return false;
  }
  static constexpr size_t kBuffer = 1 << 16;
  buffer_.reset(new (std::nothrow) char[kBuffer]);
  if (buffer_) setvbuf(stream_, buffer_.get(), _IOFBF, kBuffer);
  temporary_.assign(name.data());
  target_ = target;
  return true;
}

bool AtomicFile::commit() {
  if (stream_ == nullptr) return false;
  bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  ok = (std::fclose(stream_) == 0) && ok;
  stream_ = nullptr;
  if (ok) ok = std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) unlink(temporary_.c_str());
  temporary_.clear();
  return ok;
}

void AtomicFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace tovra
