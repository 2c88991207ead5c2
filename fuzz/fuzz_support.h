// Shared pieces of the fuzz targets: a silent console and an in-memory file that the readers can
// open by name. Everything the program itself keeps is built fresh for every input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"

namespace tovra_fuzz {

// The screen and the log of every run go to /dev/null: the message texts are still formatted
// in full, so the formatting is exercised, but nothing piles up.
inline std::FILE* nullStream() {
  static std::FILE* stream = std::fopen("/dev/null", "w");
  if (stream == nullptr) std::abort();
  return stream;
}

inline tovra::Console silentConsole() {
  tovra::Console console;
  console.screen = nullStream();
  console.log = nullStream();
  return console;
}

// One memory-backed file per process, rewritten for every input. The readers take a name, so
// the file is handed over as /proc/self/fd/N, which opens a fresh description at offset 0.
class MemoryFile {
 public:
  MemoryFile() {
    fd_ = memfd_create("tovra-fuzz", MFD_CLOEXEC);
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& write(std::string_view bytes) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    return path_;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Splits the input at the first `count - 1` occurrences of separator; missing parts are empty
// and the last part keeps everything that is left.
inline std::vector<std::string_view> splitParts(const uint8_t* data, size_t size, char separator, size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    size_t at = rest.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  parts.push_back(rest);
  return parts;
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace tovra_fuzz
