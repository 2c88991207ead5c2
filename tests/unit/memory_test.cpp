// Allocation failures of the picture and the note list: with the n-th allocation of the program
// refused (for every n up to the first drawing or list that needs no more), each ends in its
// "not enough memory" result with nothing left behind, never in an uncaught exception. The
// refusal is this binary's own operator new, off unless a test arms it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "render/events.h"
#include "render/picture.h"
#include "support.h"

#if !defined(__SANITIZE_ADDRESS__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the pair below is malloc and free
#endif
namespace {
std::atomic<long> allocationsLeft{-1};  // -1: every allocation is granted
std::atomic<long> allocationsMade{0};
}  // namespace

void* operator new(size_t size) {
  allocationsMade.fetch_add(1);
  if (allocationsLeft.load() >= 0 && allocationsLeft.fetch_sub(1) == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

using namespace tovra;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
TEST(AllocationFailure, NeedsTheProgramsOwnOperatorNew) {
  GTEST_SKIP() << "the sanitizer's allocator stands in for operator new in this build";
}
#else
namespace {

RunTrace piece() {
  RunTrace trace;
  for (uint32_t i = 0; i < 40; ++i) {
    TracedNote note;
    note.startTick = i * 24;
    note.durationTicks = 24;
    note.channel = static_cast<uint8_t>(i % 3 == 0 ? 9 : i % 2);
    note.pitch = static_cast<uint8_t>(40 + i % 20);
    note.velocity = 90;
    trace.notes.push_back(note);
    TracedMove move{0, static_cast<float>(i), 0, 0, static_cast<float>(i + 1), 0, 10, static_cast<int8_t>(note.channel)};
    trace.moves.push_back(move);
  }
  return trace;
}

// Counts the allocations of one write, then runs it again with the n-th refused, for each n:
// every run fails with `noMemory`, leaving nothing behind, or succeeds (some refusals are met
// inside the library, as by a sort that then works in place). Returns how many failed.
template <typename Result, typename Write>
int refuseEachAllocation(const std::string& folder, const std::string& path, Result noMemory, Result done,
                         Write write) {
  std::string detail;
  const long before = allocationsMade.load();
  EXPECT_EQ(write(detail), done) << detail;
  const long total = allocationsMade.load() - before;
  fs::remove(path);
  int failed = 0;
  for (long n = 0; n < total; ++n) {
    detail.clear();
    allocationsLeft = n;
    const Result result = write(detail);
    allocationsLeft = -1;
    if (result == done) {
      fs::remove(path);
      continue;
    }
    EXPECT_EQ(result, noMemory) << "allocation " << n << ": " << detail;
    std::string left;
    for (const auto& entry : fs::directory_iterator(folder)) left += entry.path().filename().string() + " ";
    EXPECT_EQ(left, "") << "allocation " << n;
    ++failed;
  }
  return failed;
}

}  // namespace

TEST(AllocationFailure, NoteListsEndInTheirResult) {
  tovra::testing::TempFolder folder("tovra-memory");
  const RunTrace trace = piece();
  for (const char* name : {"/notes.csv", "/notes.json"}) {
    const std::string path = folder.path + name;
    const int failed = refuseEachAllocation(folder.path, path, EventsResult::kNoMemory, EventsResult::kDone,
                                            [&](std::string& detail) { return writeEvents(trace, TraceSettings{}, path, detail); });
    EXPECT_GT(failed, 3) << name;
  }
  EXPECT_STREQ(eventsMessage(EventsResult::kNoMemory), "not enough memory for the events");
}

TEST(AllocationFailure, PicturesEndInTheirResult) {
  if (!picturesAvailable()) GTEST_SKIP() << "built without Cairo";
  tovra::testing::TempFolder folder("tovra-memory");
  const RunTrace trace = piece();
  for (const char* name : {"/sheet.png", "/sheet.svg", "/sheet.pdf"}) {
    PictureOptions options;
    options.path = folder.path + name;
    options.width = 640;
    options.height = 360;
    const int failed = refuseEachAllocation(folder.path, options.path, PictureResult::kNoMemory, PictureResult::kDone,
                                            [&](std::string& detail) { return drawPicture(trace, options, detail); });
    EXPECT_GT(failed, 3) << name;
  }
  EXPECT_STREQ(pictureMessage(PictureResult::kNoMemory), "not enough memory for the picture");
}
#endif
