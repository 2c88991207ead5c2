// The checks after the interpretation: the keys struck again while they still sound, counted from
// the channel lists with the note-offs of a moment first, whatever order the lists hold them in;
// and the note names of the reports.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interpret/checks.h"
#include "midi/lists.h"

namespace tovra {
namespace {

struct Note {
  int list;
  uint8_t key;
  uint32_t start, end;
};

TEST(Restrikes, CountedWithTheOffsOfAMomentFirst) {
  struct Case {
    const char* name;
    std::vector<Note> notes;  // in the order they are added
    int64_t count;
    uint32_t firstTick;
    int firstChannel;
  };
  const std::vector<Case> cases = {
      {"a line of one key, note after note", {{0, 60, 0, 96}, {0, 60, 96, 192}, {0, 60, 192, 288}}, 0, 0, 0},
      {"the later note added first: its on stands before the earlier off", {{0, 60, 96, 192}, {0, 60, 0, 96}}, 0, 0, 0},
      {"one key struck inside another", {{0, 60, 0, 96}, {0, 60, 48, 96}}, 1, 48, 0},
      {"three at once", {{0, 60, 0, 96}, {0, 60, 0, 96}, {0, 60, 0, 96}}, 2, 0, 0},
      {"other keys and other channels do not count", {{0, 60, 0, 96}, {0, 62, 0, 96}, {1, 60, 0, 96}}, 0, 0, 0},
      {"the earliest of several channels", {{4, 64, 0, 200}, {4, 64, 100, 150}, {2, 60, 0, 96}, {2, 60, 40, 96}},
       2, 40, 2},
  };
  for (const Case& c : cases) {
    MidiNoteList lists;
    for (const Note& n : c.notes) ASSERT_TRUE(addNote(lists, n.list, 0, n.key, 100, n.start, n.end)) << c.name;
    finishMidiNoteLists(lists);
    const Restrikes found = countRestrikes(lists);
    EXPECT_EQ(found.count, c.count) << c.name;
    if (c.count > 0) {
      EXPECT_EQ(found.firstTick, c.firstTick) << c.name;
      EXPECT_EQ(found.firstChannel, c.firstChannel) << c.name;
    }
    clearMidiNoteLists(lists);
  }
}

// The count as first written: each note-on of a sounding key looks ahead through its moment.
int64_t lookAheadCount(const MidiEvent* head) {
  std::array<int32_t, 128> sounding{}, taken{};
  int64_t count = 0;
  for (const MidiEvent* e = head; e != nullptr; e = e->next) {
    const size_t key = e->data1 & 0x7F;
    if ((e->status & 0x10) == 0) {
      if (taken[key] != 0) {
        --taken[key];
      } else if (sounding[key] > 0) {
        --sounding[key];
      }
      continue;
    }
    if (sounding[key] > 0) {
      int32_t later = -taken[key];
      for (const MidiEvent* a = e->next; a != nullptr && a->delta == 0; a = a->next) {
        if ((a->status & 0x10) == 0 && (a->data1 & 0x7F) == key) ++later;
      }
      if (later > 0) {
        taken[key] += later;
        sounding[key] = sounding[key] > later ? sounding[key] - later : 0;
      }
      if (sounding[key] > 0) ++count;
    }
    ++sounding[key];
  }
  return count;
}

TEST(Restrikes, TheCountIsTheLookAheadsOnPiledUpMoments) {
  // Few keys, few times, long and zero lengths: moments where dozens of ons and offs pile up.
  std::srand(2026);
  for (int round = 0; round < 200; ++round) {
    MidiNoteList lists;
    const int notes = 1 + std::rand() % 300;
    for (int i = 0; i < notes; ++i) {
      const uint32_t start = static_cast<uint32_t>(std::rand() % 8) * 24;
      const uint32_t end = start + static_cast<uint32_t>(std::rand() % 4) * 24;
      const uint8_t key = static_cast<uint8_t>(60 + std::rand() % 3);
      ASSERT_TRUE(addNote(lists, 0, 0, key, 100, start, end));
    }
    finishMidiNoteLists(lists);
    ASSERT_TRUE(linkMidiNoteLists(lists));
    EXPECT_EQ(countRestrikes(lists).count, lookAheadCount(lists.listHead[0])) << round;
    clearMidiNoteLists(lists);
  }
}

TEST(Restrikes, TheReportSaysEachKindOnce) {
  PlayChecks checks;
  const char production[] = "t(80)FFF";
  checks.production = production;
  for (int i = 5; i < 8; ++i) checks.record(checks.pitch, 140, 12, production + i);
  Restrikes none;
  char* text = nullptr;
  size_t size = 0;
  Diagnostics diagnostics;
  diagnostics.stream = open_memstream(&text, &size);
  EXPECT_EQ(reportPlayChecks(diagnostics, "p.l", checks, none, false), 1);
  std::fclose(diagnostics.stream);
  const std::string told(text, size);
  std::free(text);
  EXPECT_EQ(told,
            "tovra: p.l: a transposition took the pitch beyond 0..127 3 times, where it wrapped round; the first, 140 "
            "at symbol 6 ('F') of the production, became 12 (C0)\n");
  EXPECT_EQ(diagnostics.warnings, 1);
  EXPECT_EQ(noteName(60), "C4");
  EXPECT_EQ(noteName(0), "C-1");
  EXPECT_EQ(noteName(127), "G9");
}

}  // namespace
}  // namespace tovra
