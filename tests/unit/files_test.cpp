// Input files read whole and bounded, the run's input identities, and the output file's links,
// temporaries and the signal-path registration.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/files.h"
#include "support.h"

namespace tovra {
namespace {

namespace fs = std::filesystem;
using tovra::testing::Capture;
using tovra::testing::Folder;
using tovra::testing::readFile;

// Feeds the bytes to readWholeLine through an in-memory stream and collects the lines until kEnd
// or kTooLarge. `total` goes into each call without being reset, so `limit` bounds the whole input
// rather than one line. The read that passes the bound adds no line.
std::vector<std::string> linesOf(const std::string& bytes, size_t limit, bool& tooLarge) {
  // The const_cast only meets fmemopen's void* parameter: mode "r" does not write to the buffer.
  // The size is passed explicitly, so zero bytes inside the text reach the reader.
  std::FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  std::vector<std::string> lines;
  std::string line;
  size_t total = 0;
  tooLarge = false;
  for (LineRead read; (read = readWholeLine(in, line, total, limit)) != LineRead::kEnd;) {
    if (read == LineRead::kTooLarge) {
      tooLarge = true;
      break;
    }
    lines.push_back(line);
  }
  std::fclose(in);
  return lines;
}

TEST(ReadWholeLine, LinesComeWholeAndAZeroByteEndsTheText) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string longLine(100000, 'x');
  // The 9 in the first zero-byte case counts the embedded zero and the last line feed; without it
  // the string would end at "ab". That line comes back without a line feed, because its "\n" is
  // dropped together with "cd".
  const Case cases[] = {
      {"empty", "", {}},
      {"no line feed at the end", "a\nb", {"a\n", "b"}},
      {"a long line is one line", longLine + "\nz\n", {longLine + "\n", "z\n"}},
      {"a zero byte ends the text, the rest of the line is dropped", std::string("ab\0cd\nef\n", 9), {"ab", "ef\n"}},
      {"a zero byte in a long line", "ab" + std::string(1, '\0') + longLine + "\nz", {"ab", "z"}},
      {"empty lines", "\n\n", {"\n", "\n"}},
  };
  for (const Case& c : cases) {
    // Starts true, so the check below fails unless linesOf clears it.
    bool tooLarge = true;
    EXPECT_EQ(linesOf(c.bytes, kInputLimit, tooLarge), c.lines) << c.name;
    EXPECT_FALSE(tooLarge) << c.name;
  }
}

TEST(ReadWholeLine, TheBoundCountsEveryByteOfTheFile) {
  bool tooLarge = false;
  // "abc\ndef\n" is 8 bytes and fits a bound of 8; the x in the next input is the ninth byte.
  EXPECT_EQ(linesOf("abc\ndef\n", 8, tooLarge).size(), 2u);
  EXPECT_FALSE(tooLarge) << "exactly the bound";
  linesOf("abc\ndef\nx", 8, tooLarge);
  EXPECT_TRUE(tooLarge) << "one byte beyond";
  // The first zero byte ends the text, so the line stays empty however much is read. Only a count
  // of bytes read, not of characters kept, can reach the bound.
  linesOf(std::string(20, '\0'), 8, tooLarge);
  EXPECT_TRUE(tooLarge) << "zero bytes count too: /dev/zero ends";
}

// The device gives neither a line feed nor an end of file, so the bound is the only thing that
// stops this read.
TEST(ReadWholeLine, DevZeroIsRefusedAtTheBound) {
  std::FILE* zero = std::fopen("/dev/zero", "r");
  ASSERT_NE(zero, nullptr);
  EXPECT_FALSE(knownTooLarge(zero)) << "a device has no size to go by";
  std::string line;
  size_t total = 0;
  EXPECT_EQ(readWholeLine(zero, line, total, 1 << 20), LineRead::kTooLarge);
  // Reading stops at the first byte beyond the bound: 1048576 + 1 = 1048577.
  EXPECT_EQ(total, (size_t{1} << 20) + 1);
  std::fclose(zero);
}

TEST(ReadWholeLine, ALargeRegularFileIsKnownWithoutReading) {
  Folder folder;
  const std::string path = (folder.path / "big.l").string();
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kInputLimit) + 1), 0);  // sparse: no disk used
  close(fd);
  std::FILE* in = std::fopen(path.c_str(), "r");
  // The size is kInputLimit + 1: one byte beyond the default bound, but exactly at the raised
  // bound of the next check, which still allows it.
  EXPECT_TRUE(knownTooLarge(in));
  EXPECT_FALSE(knownTooLarge(in, kInputLimit + 1));
  std::fclose(in);
}

// ---- input identities --------------------------------------------------------------------

TEST(RunInputs, AnOutputIsMatchedByIdentityNotByName) {
  Folder folder;
  const fs::path rules = folder.path / "song.l";
  const fs::path map = folder.path / "song.ini";
  std::FILE* f = std::fopen(rules.c_str(), "w");
  std::fclose(f);
  f = std::fopen(map.c_str(), "w");
  std::fclose(f);
  // Both names share one inode and neither is a link to the other, so comparing resolved paths
  // would not find this match.
  fs::create_hard_link(rules, folder.path / "hard.mid");
  fs::create_symlink(map, folder.path / "soft.mid");
  fs::create_symlink(folder.path / "soft.mid", folder.path / "chain.mid");
  fs::create_symlink(folder.path / "nowhere", folder.path / "dangling.mid");

  RunInputs inputs;
  recordInput(inputs, "rule file", rules.string());
  recordInput(inputs, "map file", map.string());
  recordInput(inputs, "map file", (folder.path / "missing.ini").string());  // nothing to record
  recordInput(inputs, "rule file", (folder.path / "hard.mid").string());    // the same file again
  // Four calls leave two records: the missing file has no identity, and hard.mid has the identity
  // already held for song.l.
  ASSERT_EQ(inputs.count, 2);

  struct Case {
    const char* target;
    const char* role;  // null: no input is replaced
  };
  const Case cases[] = {
      {"song.l", "rule file"},  {"hard.mid", "rule file"}, {"soft.mid", "map file"}, {"chain.mid", "map file"},
      {"song.mid", nullptr},    {"dangling.mid", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    // Joining "" to the folder would give the folder's own path, so the empty target is passed as
    // an empty string.
    const std::string target = c.target[0] == '\0' ? std::string() : (folder.path / c.target).string();
    const InputFile* hit = inputReplacedBy(inputs, target);
    if (c.role == nullptr) {
      EXPECT_EQ(hit, nullptr) << c.target;
    } else {
      ASSERT_NE(hit, nullptr) << c.target;
      EXPECT_EQ(hit->role, c.role) << c.target;
    }
  }
}

TEST(RunInputs, TheRefusalNamesBothFilesAndCountsAnError) {
  Folder folder;
  const std::string rules = (folder.path / "song.mid").string();
  std::FILE* f = std::fopen(rules.c_str(), "w");
  std::fputs("MThd", f);
  std::fclose(f);
  RunInputs inputs;
  recordInput(inputs, "rule file", rules);
  Capture errors;
  Diagnostics diagnostics;
  diagnostics.stream = errors.stream;
  // A target that is no input must add neither text nor an error: the checks below expect one
  // message and a count of 1 after both calls.
  EXPECT_FALSE(refuseReplacingInput(diagnostics, inputs, (folder.path / "other.mid").string(), "MIDI file"));
  EXPECT_TRUE(refuseReplacingInput(diagnostics, inputs, rules, "MIDI file"));
  EXPECT_EQ(errors.text(), "tovra: " + rules + ": the MIDI file would replace the rule file " + rules +
                               ", an input of this run; nothing was written\n");
  EXPECT_EQ(diagnostics.errors, 1);
  EXPECT_EQ(readFile(rules), "MThd");
}

// ---- output files ------------------------------------------------------------------------

TEST(AtomicFile, ADanglingLinkIsWrittenThroughToItsTarget) {
  Folder folder;
  fs::create_directory(folder.path / "sub");
  fs::create_symlink("sub/new.mid", folder.path / "link.mid");  // relative to the link's folder
  AtomicFile file;
  ASSERT_TRUE(file.open((folder.path / "link.mid").string()));
  std::fputs("data", file.stream());
  ASSERT_TRUE(file.commit());
  // Renaming a temporary onto link.mid itself would turn the link into a regular file, so the
  // commit has to land on the name the link leads to.
  EXPECT_TRUE(fs::is_symlink(folder.path / "link.mid"));
  EXPECT_EQ(readFile((folder.path / "sub" / "new.mid").string()), "data");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"link.mid", "sub"}));
}

TEST(AtomicFile, ALinkLoopAndAFolderNameAreRefused) {
  Folder folder;
  // a leads to b and b back to a, so following the links never reaches a file name.
  fs::create_symlink(folder.path / "b", folder.path / "a");
  fs::create_symlink(folder.path / "a", folder.path / "b");
  AtomicFile file;
  EXPECT_FALSE(file.open((folder.path / "a").string()));
  EXPECT_FALSE(file.open(folder.path.string() + "/"));
  EXPECT_FALSE(file.open(folder.path.string()));
  // The three refused opens must leave no temporary behind.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"a", "b"}));
}

// While the file is open, the folder holds nothing new when the file system has unnamed
// temporaries, or one registered ".tovra-" file that removeTemporaryFiles takes away (as the
// signal path does).
TEST(AtomicFile, AnOpenFileLeavesNothingARegisteredRemovalMisses) {
  Folder folder;
  AtomicFile file;
  ASSERT_TRUE(file.open((folder.path / "out.mid").string()));
  std::fputs("partial", file.stream());
  std::fflush(file.stream());
  const std::vector<std::string> during = folder.names();
  ASSERT_LE(during.size(), 1u);
  if (!during.empty()) {
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(during[0].rfind(".tovra-", 0), 0u);
  }
  // Runs while `file` is open and uncommitted, the state in which a signal would find it.
  removeTemporaryFiles();
  EXPECT_TRUE(folder.names().empty());
}

TEST(AtomicFile, CommitKeepsThePermissionsAndLeavesNoHiddenName) {
  Folder folder;
  const fs::path target = folder.path / "out.mid";
  std::FILE* f = std::fopen(target.c_str(), "w");
  std::fputs("old", f);
  std::fclose(f);
  // Set explicitly, because the mode fopen gives a new file depends on the umask. A commit that
  // puts a new file in place has to carry 0640 over.
  chmod(target.c_str(), 0640);
  // Each round replaces the file the previous one committed, so a mode lost or a temporary left in
  // any round shows in the checks after the loop.
  for (int round = 0; round < 3; ++round) {
    AtomicFile file;
    ASSERT_TRUE(file.open(target.string()));
    std::fprintf(file.stream(), "new %d", round);
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(readFile(target.string()), "new 2");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.mid"});
  removeTemporaryFiles();  // nothing registered is left: the target stays
  EXPECT_EQ(readFile(target.string()), "new 2");
}

// Two outputs are the same file by name, through a link (also one naming no file yet), or as
// hard links of one inode; other names in the same folder are other files.
TEST(OutputIdentity, TheSameFileByNameLinkOrInode) {
  Folder folder;
  const fs::path a = folder.path / "a.mid";
  std::FILE* f = std::fopen(a.c_str(), "w");
  std::fclose(f);
  fs::create_hard_link(a, folder.path / "hard.txt");
  fs::create_symlink("a.mid", folder.path / "soft.txt");
  // A link's target need not exist when the link is made. "sub" has to exist before the link is
  // followed, though, because the path goes through "sub/..".
  fs::create_symlink("sub/../new.txt", folder.path / "dangling.txt");
  fs::create_directory(folder.path / "sub");
  const OutputIdentity identity = identifyOutput(a.string());
  ASSERT_TRUE(identity.known);
  // hard.txt can match only by inode; the other names lead to the path of a.mid itself.
  for (const char* same : {"a.mid", "hard.txt", "soft.txt", "sub/../a.mid"}) {
    EXPECT_TRUE(sameOutput(identity, identifyOutput((folder.path / same).string()))) << same;
  }
  // new.txt does not exist, so there is no inode to compare: the match has to come from the folder
  // and the name the link leads to.
  EXPECT_TRUE(sameOutput(identifyOutput((folder.path / "new.txt").string()),
                         identifyOutput((folder.path / "dangling.txt").string())));
  EXPECT_FALSE(sameOutput(identity, identifyOutput((folder.path / "b.mid").string())));
  // With its parent folder missing, the output has no identity to compare.
  EXPECT_FALSE(identifyOutput((folder.path / "missing" / "x.mid").string()).known);
}

}  // namespace
}  // namespace tovra
