// Text outputs through AtomicFile.
#include "driver/outputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "driver/report.h"

namespace tovra {

std::string outputProblem(const std::string& name, int errorNumber) {
  struct stat info {};
  // A folder is answered first, so it is called a folder even when the save recorded words of its
  // own.
  if (stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return fileProblem(name, errorNumber);
  const std::string recorded = outputFailure(name);
  return recorded.empty() ? fileProblem(name, errorNumber) : recorded;
}

SaveStatus saveTextFile(const std::string& name, std::string_view text) {
  // Cleared so that an error left by an earlier call is not reported as the reason for this one.
  errno = 0;
  AtomicFile file;
  if (!file.open(name)) return SaveStatus::kNotOpened;
  // Empty text skips fwrite but is still committed, giving an empty file.
  const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
  if (!written || !file.commit()) return SaveStatus::kNotCompleted;
  return SaveStatus::kWritten;
}

bool MidiFileOutput::write(std::string_view chunk) {
  std::FILE* stream = file_.stream();
  // The stream's error mark stays set, so a failure in an earlier chunk fails this one too.
  return stream != nullptr && std::fwrite(chunk.data(), 1, chunk.size(), stream) == chunk.size() &&
         std::ferror(stream) == 0;
}

}  // namespace tovra
