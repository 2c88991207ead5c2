// Files: input files read whole lines at a time within a size bound, the identities of a run's
// inputs (so no output replaces one), and output files that are never left half-written (the
// bytes go to a temporary file in the target's folder, renamed over the target when complete).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "base/diagnostics.h"
#include "base/text.h"

namespace tovra {

// What readWholeLine found.
enum class LineRead {
  kLine,      // line holds the next line
  kEnd,       // the end of the file; line is empty
  kTooLarge,  // the file holds more than its bound; stop reading it
};

// Reads one whole line, up to and including its line feed (the last line may lack one). The
// line's text ends at its first zero byte, as a C string would; the rest of the physical line
// is read and dropped. `total` counts the bytes read from the file so far; once it passes
// `limit` the file is too large.
LineRead readWholeLine(std::FILE* file, std::string& line, size_t& total, size_t limit = kInputLimit);

// Reads the whole file into bytes. False with the system's words in reason when it cannot be
// read (a folder counts as a file that cannot be read).
bool readWholeFile(const std::string& path, std::string& bytes, std::string& reason);

// Opens a file for reading; a directory counts as a file that cannot be opened.
std::FILE* openForReading(const std::string& name, const char* mode);

// True when the open file is a regular file larger than limit: it need not be read to refuse it.
bool knownTooLarge(std::FILE* file, size_t limit = kInputLimit);

// The files a run reads, by identity (device and inode): an output that would replace one of
// them is refused, however it is named (another name, a hard link, a symbolic link).
struct InputFile {
  dev_t device = 0;
  ino_t inode = 0;
  std::string role;  // what the file is to the run, for messages: "rule file", "map file"
  std::string name;  // the name the run was given
};
struct RunInputs {
  static constexpr int kMax = 8;
  std::array<InputFile, kMax> files{};
  int count = 0;
};

// Records the file `name` as an input of the run under `role`. A file that does not exist (or
// a full record) records nothing; recording the same file twice keeps the first entry.
void recordInput(RunInputs& inputs, const std::string& role, const std::string& name);

// The one check every output makes before it is opened: the input that writing `target` would
// replace, or null when there is none. The target is looked at as the save would write it:
// symbolic links followed, so a link to an input counts as the input. Each output of a run
// (MIDI file, mutated rules, production file, log, and any later ones) calls it with the run's
// record and refuses a target it names.
const InputFile* inputReplacedBy(const RunInputs& inputs, const std::string& target);

// inputReplacedBy with its diagnostic: when writing `target` would replace an input, writes
// "tovra: TARGET: the WHAT would replace the ROLE NAME, an input of this run; nothing was
// written" (counted as an error) and returns true: the caller then writes nothing and the run
// ends with exit code 1. (Inline: the sound module links the file routines without diagnostics.)
inline bool refuseReplacingInput(Diagnostics& diagnostics, const RunInputs& inputs, const std::string& target,
                                 const char* what) {
  const InputFile* input = inputReplacedBy(inputs, target);
  if (input == nullptr) return false;
  complain(diagnostics, placeOf(target), "the %s would replace the %s %s, an input of this run; nothing was written",
           what, input->role.c_str(), input->name.c_str());
  return true;
}

// The temporary files open now, for the signal path. This is the one piece of signal state the
// base room holds: a fixed table of path buffers that AtomicFile fills while a named temporary
// exists, and that a signal handler (in the driver) empties with removeTemporaryFiles before
// the program ends. Only AtomicFile registers; anything may call removeTemporaryFiles.
constexpr int kTemporarySlots = 8;
// Unlinks every registered temporary. Async-signal-safe: reads the fixed buffers and calls
// unlink(2), nothing else.
void removeTemporaryFiles();

// Why the latest output of this thread that could not be written failed, in the system's words
// or the program's own ("a symbolic link another user made in a shared folder; not followed"),
// when that output was asked for under `name`; empty otherwise. Every AtomicFile::open and
// commit that fails records it, so a caller that only saw false can say why.
std::string outputFailure(const std::string& name);

// The identity of an output as a save would write it: the folder (by device and inode) and the
// name within it once symbolic links are followed, and the file itself when it exists. Two
// outputs of one run with the same identity would replace each other.
struct OutputIdentity {
  bool known = false;  // false: the folder cannot be reached (the save would fail anyway)
  dev_t folderDevice = 0;
  ino_t folderInode = 0;
  std::string leaf;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};
OutputIdentity identifyOutput(const std::string& name);
// The same file: the same name in the same folder, or (both existing) the same inode.
bool sameOutput(const OutputIdentity& a, const OutputIdentity& b);

// Opens `name` for writing from its start (truncated, created when absent), for a file that is
// written as the run goes (the log), with the same rule on symbolic links as AtomicFile::open.
// Null on failure, with outputFailure(name) saying why; `refused` is raised when a link was
// refused rather than the file failing to open.
std::FILE* openStreamingOutput(const std::string& name, bool& refused);

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // an uncommitted file is discarded

  // Creates the temporary file for target. False when the target cannot be written at all:
  // its folder is missing or unwritable, the name is a directory, a device or too long, or an
  // existing file of that name is write-protected. A symbolic link is followed, also one that
  // names no file yet: the file it names is written and the link kept. The links are followed
  // here, one at a time from the folder that holds each (never by the kernel while writing),
  // and in a folder that is sticky and writable by all, a link owned by neither the user nor the
  // folder's owner is refused (refused() then says so): another user may have planted it to
  // have this program overwrite a file of the user's.
  //
  // Where the file system supports it the temporary has no name (O_TMPFILE) until commit, so
  // a run that ends in any way before then leaves nothing behind. Otherwise it is a hidden
  // ".tovra-XXXXXX" file in the target's folder, registered for removeTemporaryFiles.
  bool open(const std::string& target);

  // The stream to write (binary; seekable). Null until open succeeded.
  std::FILE* stream() const { return stream_; }

  // Flushes the data to the disk (fdatasync), then gives it the target's name (over an older
  // file, which keeps its permissions) and flushes the folder, so a finished save survives a
  // power cut and the moment the file has a hidden name is short. False on any failure, in
  // which case the target is untouched and the temporary removed.
  bool commit();

  // Closes and removes the temporary file, leaving the target untouched.
  void discard();

  // The path written at commit: the target after symbolic links are followed.
  const std::string& target() const { return target_; }

  // True when the last open failed on a symbolic link it refused to follow.
  bool refused() const { return refused_; }

 private:
  void forgetTemporary();
  bool fail(const std::string& requested, int error);

  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, larger than stdio's default
  std::string requested_;           // the name open was given, for outputFailure
  std::string target_;
  std::string leaf_;        // the target's name within its folder
  std::string temporary_;   // the named temporary's path; empty while the temporary has no name
  std::string hiddenLeaf_;  // its name within the folder
  int folder_ = -1;         // the target's folder, held open so every step names the same folder
  int slot_ = -1;           // the registration of temporary_ for the signal path
  bool refused_ = false;
};

}  // namespace tovra
