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
