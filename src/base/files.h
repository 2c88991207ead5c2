// Files: input files opened for reading, and output files that are never left half-written (the
// bytes go to a temporary file in the target's folder, renamed over the target when complete).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace tovra {

// Reads one line as fgets does with room for `limit` characters: up to and including a line
// feed, or `limit` characters (a longer line comes back in parts). The text ends at the first
// zero byte, as a C string would. False at the end of the file.
bool readTextLine(std::FILE* file, size_t limit, std::string& line);

// Reads the whole file into bytes. False with the system's words in reason when it cannot be
// read (a folder counts as a file that cannot be read).
bool readWholeFile(const std::string& path, std::string& bytes, std::string& reason);

// Opens a file for reading; a directory counts as a file that cannot be opened.
std::FILE* openForReading(const std::string& name, const char* mode);

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // an uncommitted file is discarded

  // Creates the temporary file for target. False when the target cannot be written at all:
  // its folder is missing or unwritable, the name is a directory, a device or too long, or an
  // existing file of that name is write-protected. A symbolic link is followed: the file it
  // names is replaced and the link kept.
  bool open(const std::string& target);

  // The stream to write (binary; seekable). Null until open succeeded.
  std::FILE* stream() const { return stream_; }

  // Flushes, closes and renames over the target; a replaced file keeps its permissions.
  // False on any failure, in which case the target is untouched and the temporary removed.
  bool commit();

  // Closes and removes the temporary file, leaving the target untouched.
  void discard();

 private:
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, larger than stdio's default
  std::string target_;
  std::string temporary_;
};

}  // namespace tovra
