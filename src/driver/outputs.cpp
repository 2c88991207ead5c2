// Text outputs through AtomicFile.
#include "driver/outputs.h"

#include <cerrno>
#include <cstdio>

#include "base/files.h"

namespace tovra {

SaveStatus saveTextFile(const std::string& name, std::string_view text) {
  errno = 0;
  AtomicFile file;
  if (!file.open(name)) return SaveStatus::kNotOpened;
  const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
  if (!written || !file.commit()) return SaveStatus::kNotCompleted;
  return SaveStatus::kWritten;
}

bool MidiFileOutput::write(std::string_view chunk) {
  std::FILE* stream = file_.stream();
  return stream != nullptr && std::fwrite(chunk.data(), 1, chunk.size(), stream) == chunk.size() &&
         std::ferror(stream) == 0;
}

}  // namespace tovra
