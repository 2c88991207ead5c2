// A memory stream that stands in for the screen or the log, so tests compare exact text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovra::testing {

struct Capture {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    std::fclose(stream);
    std::free(buffer);
  }
  std::string text() {
    std::fflush(stream);
    return std::string(buffer, size);
  }
};

}  // namespace tovra::testing
