// File-name routines.
#include "base/filenames.h"

namespace tovra {

size_t findExtension(const std::string& name) {
  // Here i is one past the character examined, so it is already the position after a dot. "a.b/c"
  // stops at the slash and gives 5, its size.
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '.') return i;
    if (c == '\\' || c == '/' || c == '#') break;
  }
  return name.size();
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool replaceExtension(std::string source, std::string& destination, const char* extension) {
  if (source.empty()) return false;
  size_t p = findExtension(source);
  // "song.txt" gives p = 5 and is cut to "song." before the extension is added.
  if (p < source.size()) {
    source.resize(p);  // the dot stays
  } else {
    source += '.';
  }
  source += extension;
  destination = std::move(source);
  return true;
}

}  // namespace tovra
