// Output files of the render room: the program's temporary-and-rename file, with the reason of a
// failure put into words for the diagnostic.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/files.h"

namespace tovra::render {

inline std::string failure(const std::string& path, int error) {
  const std::string recorded = outputFailure(path);  // the save's own words (a refused link)
  if (!recorded.empty()) return path + ": " + recorded;
  const char* reason = error != 0 ? std::strerror(error) : "not a writable file";
  return path + ": " + reason;
}

class OutputFile {
 public:
  // False with detail set when the target cannot be written.
  bool open(const std::string& path, std::string& detail) {
    path_ = path;
    errno = 0;
    if (file_.open(path)) return true;
    detail = failure(path, errno);
    return false;
  }
  std::FILE* stream() const { return file_.stream(); }
  bool write(const void* bytes, size_t size) {
    return size == 0 || std::fwrite(bytes, 1, size, file_.stream()) == size;
  }
  // Renames over the target; false with detail set (and nothing left behind) on any failure.
  bool commit(std::string& detail) {
    errno = 0;
    if (file_.commit()) return true;
    detail = failure(path_, errno);
    return false;
  }
  void discard(std::string& detail, int error) {
    file_.discard();
    detail = failure(path_, error);
  }

 private:
  AtomicFile file_;
  std::string path_;
};

}  // namespace tovra::render
