// Channel event lists: placement among equal times, deltas, freeing, and agreement with a plain
// head-walking list under random insertion orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "interpret/checks.h"
#include "midi/lists.h"
#include "midi/save.h"
#include "midi/writer.h"
#include "support.h"

namespace tovra {
namespace {

using tovra::testing::dump;

MidiEvent* make(MidiNoteList& lists, uint8_t status, uint8_t data1, uint8_t data2 = 0) {
  MidiEvent* e = newMidiEvent(lists);
  e->status = status;
  e->data1 = data1;
  e->data2 = data2;
  return e;
}

// One step of a case: a single note-off ("off") or a program-change + note-on chain ("note").
struct Step {
  bool chain;
  uint32_t time;
  uint8_t note;
};

void apply(MidiNoteList& lists, int list, const Step& step) {
  if (step.chain) {
    MidiEvent* pc = make(lists, static_cast<uint8_t>(kProgramChange | list), step.note);
    MidiEvent* on = make(lists, static_cast<uint8_t>(kNoteOn | list), step.note, 100);
    pc->next = on;
    EXPECT_EQ(insertMidiChain(lists, list, pc, step.time), pc);
  } else {
    MidiEvent* off = make(lists, static_cast<uint8_t>(kNoteOff | list), step.note);
    EXPECT_EQ(insertMidiEvent(lists, list, off, step.time), off);
  }
}

TEST(ChannelLists, Placements) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"one event at 0", {{false, 0, 1}}, "t=0 off1"},
      {"one event at 480", {{false, 480, 1}}, "t=480 off1"},
      {"between 0 and 480", {{false, 0, 1}, {false, 480, 2}, {false, 240, 3}},
       "t=0 off1 | t=240 off3 | t=480 off2"},
      {"append at 960", {{false, 0, 1}, {false, 480, 2}, {false, 960, 3}},
       "t=0 off1 | t=480 off2 | t=960 off3"},
      {"before the head", {{false, 480, 1}, {false, 100, 2}}, "t=100 off2 | t=480 off1"},
      {"equal to the last", {{false, 0, 1}, {false, 480, 2}, {false, 480, 3}, {false, 480, 4}},
       "t=0 off1 | t=480 off2 | t=480 off3 | t=480 off4"},
      {"event equal to the head goes after all at that time",
       {{false, 0, 1}, {false, 0, 2}, {false, 96, 3}, {false, 0, 4}},
       "t=0 off1 | t=0 off2 | t=0 off4 | t=96 off3"},
      {"chain at the head's time goes in front", {{false, 96, 1}, {false, 96, 2}, {true, 96, 60}},
       "t=96 pc60 | t=96 on60 v100 | t=96 off1 | t=96 off2"},
      {"chain at a later event's time goes after all of them",
       {{false, 0, 1}, {false, 96, 2}, {false, 96, 3}, {false, 192, 4}, {true, 96, 60}},
       "t=0 off1 | t=96 off2 | t=96 off3 | t=96 pc60 | t=96 on60 v100 | t=192 off4"},
      {"chain before the head", {{false, 96, 1}, {true, 10, 60}},
       "t=10 pc60 | t=10 on60 v100 | t=96 off1"},
      {"chain into an empty list", {{true, 480, 60}}, "t=480 pc60 | t=480 on60 v100"},
      {"two notes at one time: the second follows the first's events",
       {{true, 0, 60}, {false, 48, 60}, {true, 48, 62}, {false, 96, 62}, {true, 48, 64}, {false, 96, 64}},
       "t=0 pc60 | t=0 on60 v100 | t=48 off60 | t=48 pc62 | t=48 on62 v100 | t=48 pc64 | "
       "t=48 on64 v100 | t=96 off62 | t=96 off64"},
      {"zero-length note: off after on", {{true, 0, 60}, {false, 0, 60}},
       "t=0 pc60 | t=0 on60 v100 | t=0 off60"},
      {"times near the 32-bit limit", {{false, 4294967295u, 1}, {false, 4294967294u, 2}, {true, 4294967295u, 3}},
       "t=4294967294 off2 | t=4294967295 off1 | t=4294967295 pc3 | t=4294967295 on3 v100"},
  };
  for (const Case& c : cases) {
    MidiNoteList lists;
    for (const Step& step : c.steps) apply(lists, 5, step);
    EXPECT_EQ(dump(lists, 5), c.expected) << c.name;
    for (int other = 0; other < kChannelLists; ++other) {
      if (other != 5) { EXPECT_EQ(lists.listHead[other], nullptr) << c.name; }
    }
    clearMidiNoteLists(lists);
  }
}

TEST(ChannelLists, ChainDeltasInsideAreKeptAndMoveLaterEvents) {
  MidiNoteList lists;
  apply(lists, 0, {false, 0, 1});
  apply(lists, 0, {false, 100, 2});
  MidiEvent* a = make(lists, 0x90, 10, 1);
  MidiEvent* b = make(lists, 0x90, 11, 1);
  b->delta = 30;
  a->next = b;
  insertMidiChain(lists, 0, a, 50);
  // The event behind the chain keeps its distance from the chain's first event.
  EXPECT_EQ(dump(lists, 0), "t=0 off1 | t=50 on10 v1 | t=80 on11 v1 | t=130 off2");
  apply(lists, 0, {false, 80, 3});
  EXPECT_EQ(dump(lists, 0), "t=0 off1 | t=50 on10 v1 | t=80 on11 v1 | t=80 off3 | t=130 off2");
}

TEST(ChannelLists, FreeingFromTheMiddleLeavesTheEarlierPart) {
  MidiNoteList lists;
  for (uint32_t t : {0u, 96u, 192u, 288u}) apply(lists, 2, {false, t, static_cast<uint8_t>(t / 96)});
  MidiEvent* third = lists.listHead[2]->next->next;
  freeMidiEventList(lists, 2, third);
  EXPECT_EQ(dump(lists, 2), "t=0 off0 | t=96 off1");
  EXPECT_EQ(lists.listHead[2]->next->next, nullptr);
  apply(lists, 2, {false, 100, 9});
  apply(lists, 2, {false, 50, 8});
  EXPECT_EQ(dump(lists, 2), "t=0 off0 | t=50 off8 | t=96 off1 | t=100 off9");
  freeMidiEventList(lists, 2, lists.listHead[2]);
  lists.listHead[2] = nullptr;
  apply(lists, 2, {false, 7, 1});
  EXPECT_EQ(dump(lists, 2), "t=7 off1");
}

TEST(ChannelLists, ClearingEmptiesEveryListAndKeepsBookkeeping) {
  MidiNoteList lists;
  for (int list = 0; list < kChannelLists; ++list) apply(lists, list, {true, 10, 60});
  lists.channelUsed[3] = true;
  clearMidiNoteLists(lists);
  for (int list = 0; list < kChannelLists; ++list) EXPECT_EQ(lists.listHead[list], nullptr) << list;
  EXPECT_TRUE(lists.channelUsed[3]);
  // Events handed out again are fresh.
  MidiEvent* e = newMidiEvent(lists);
  EXPECT_EQ(e->next, nullptr);
  EXPECT_EQ(e->program, kNoProgram);
  EXPECT_EQ(e->delta, 0u);
}

// The placement rule written out as a plain head walk over deltas, event by event.
struct NaiveEvent {
  uint32_t delta;
  int id;
};
struct NaiveList {
  std::vector<NaiveEvent> events;

  // A run of events whose inner deltas are given; a single event when chain is false.
  void insert(const std::vector<NaiveEvent>& run, uint32_t time, bool chain) {
    std::vector<NaiveEvent> items = run;
    items[0].delta = time;
    if (events.empty()) {
      events = items;
      return;
    }
    const bool front = chain ? events[0].delta >= time : events[0].delta > time;
    if (front) {
      events[0].delta -= time;
      events.insert(events.begin(), items.begin(), items.end());
      return;
    }
    uint32_t s = 0;
    size_t r = 0;
    for (;;) {
      s += events[r].delta;
      if (r + 1 == events.size() || s + events[r + 1].delta > time) break;
      ++r;
    }
    items[0].delta = time - s;
    if (r + 1 < events.size()) events[r + 1].delta -= items[0].delta;
    events.insert(events.begin() + static_cast<long>(r + 1), items.begin(), items.end());
  }
};

std::vector<NaiveEvent> walk(const MidiNoteList& lists, int list) {
  std::vector<NaiveEvent> out;
  for (const MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
    out.push_back({e->delta, e->data1 | (e->data2 << 8)});
  }
  return out;
}

TEST(ChannelLists, RandomInsertOrdersMatchTheHeadWalk) {
  struct Case {
    const char* name;
    uint32_t timeSpread;  // times drawn from 0 .. spread - 1: small spreads force many ties
    int chainPercent;
    int spanPercent;  // chains whose second event lies later
    int inserts;
  };
  const Case cases[] = {
      {"many ties, events only", 4, 0, 0, 3000},
      {"many ties, chains", 6, 50, 0, 3000},
      {"spread out", 100000, 40, 0, 3000},
      {"mostly appending", 0, 50, 0, 3000},
      {"spanning chains", 50, 50, 30, 600},
  };
  for (const Case& c : cases) {
    std::mt19937 generator(1234);
    MidiNoteList lists;
    NaiveList naive;
    int id = 0;
    uint32_t rising = 0;
    for (int i = 0; i < c.inserts; ++i) {
      uint32_t time;
      if (c.timeSpread == 0) {  // a rising time with an occasional step back
        rising += generator() % 50;
        time = generator() % 10 == 0 ? rising - std::min<uint32_t>(rising, generator() % 500) : rising;
      } else {
        time = generator() % c.timeSpread;
      }
      const bool chain = static_cast<int>(generator() % 100) < c.chainPercent;
      std::vector<NaiveEvent> run = {{0, ++id & 0xFFFF}};
      if (chain) {
        uint32_t inner = static_cast<int>(generator() % 100) < c.spanPercent ? generator() % 20 : 0;
        run.push_back({inner, ++id & 0xFFFF});
      }
      MidiEvent* first = nullptr;
      MidiEvent* prev = nullptr;
      for (const NaiveEvent& item : run) {
        MidiEvent* e = make(lists, 0x90, static_cast<uint8_t>(item.id & 0xFF), static_cast<uint8_t>(item.id >> 8));
        e->delta = item.delta;
        if (prev != nullptr) {
          prev->next = e;
        } else {
          first = e;
        }
        prev = e;
      }
      if (chain) {
        insertMidiChain(lists, 7, first, time);
      } else {
        insertMidiEvent(lists, 7, first, time);
      }
      naive.insert(run, time, chain);
    }
    const std::vector<NaiveEvent> got = walk(lists, 7);
    ASSERT_EQ(got.size(), naive.events.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].id, naive.events[i].id) << c.name << " at event " << i;
      ASSERT_EQ(got[i].delta, naive.events[i].delta) << c.name << " at event " << i;
    }
  }
}

// A note's program change rides on its note-on: the lists that addNote builds read, event by event,
// as the program change + note-on chains and single note-offs placed by the general insertions,
// whatever the order of the notes (ties, rewinds, zero lengths, appends); and so do the lists
// whose order is deferred and sorted once at the end.
TEST(ChannelLists, NotesCarryingTheirProgramKeepTheOrderOfThreeEvents) {
  struct Case {
    const char* name;
    uint32_t timeSpread;  // starts drawn from 0 .. spread - 1; 0: rising with steps back
    uint32_t maxLength;
  };
  const Case cases[] = {
      {"many ties", 4, 3}, {"zero and short lengths", 20, 2}, {"spread out", 100000, 500}, {"mostly appending", 0, 60},
  };
  for (const Case& c : cases) {
    std::mt19937 generator(99);
    MidiNoteList lists;
    MidiNoteList sorted;
    sorted.sortRewinds = true;
    uint32_t rising = 0;
    for (int i = 0; i < 3000; ++i) {
      uint32_t start;
      if (c.timeSpread == 0) {
        rising += generator() % 40;
        start = generator() % 8 == 0 ? rising - std::min<uint32_t>(rising, generator() % 400) : rising;
      } else {
        start = generator() % c.timeSpread;
      }
      const uint32_t end = start + generator() % (c.maxLength + 1);
      const uint8_t program = static_cast<uint8_t>(generator() % 3);
      const uint8_t note = static_cast<uint8_t>(1 + i % 127);
      ASSERT_TRUE(addNote(lists, 3, program, note, 100, start, end));
      ASSERT_TRUE(addNote(sorted, 3, program, note, 100, start, end));
      MidiEvent* pc = make(lists, static_cast<uint8_t>(kProgramChange | 4), program);
      MidiEvent* on = make(lists, static_cast<uint8_t>(kNoteOn | 4), note, 100);
      pc->next = on;
      insertMidiChain(lists, 4, pc, start);
      insertMidiEvent(lists, 4, make(lists, static_cast<uint8_t>(kNoteOff | 4), note), end);
    }
    EXPECT_EQ(dump(lists, 3), dump(lists, 4)) << c.name;
    EXPECT_TRUE(lists.channelUsed[3]) << c.name;
    finishMidiNoteLists(sorted);
    EXPECT_EQ(dump(sorted, 3), dump(lists, 4)) << c.name;
    // A finished list takes later notes by the usual rules, deferring again when they rewind.
    for (auto [start, end] : {std::pair{0u, 5u}, {1u, 1u}, {100000000u, 100000001u}}) {
      ASSERT_TRUE(addNote(lists, 3, 7, 9, 100, start, end));
      ASSERT_TRUE(addNote(sorted, 3, 7, 9, 100, start, end));
    }
    finishMidiNoteLists(sorted);
    EXPECT_EQ(dump(sorted, 3), dump(lists, 3)) << c.name;
    clearMidiNoteLists(sorted);
    EXPECT_EQ(sorted.listHead[3], nullptr) << c.name;
  }
}

// The program's own path against the placement rule written out plainly: every note that addNote
// places (a program change and note-on chain at its start, a note-off at its end) lands where the
// naive head walk puts it, in lists that place at once, in lists that defer and sort, and in lists
// kept as their track's bytes until a note arrives out of order (linked afterwards to be read),
// for random orders of notes with ties, rewinds, zero lengths, runs of appends, ends that wrap
// past 2^32 ticks and lengths beyond what a MIDI file carries. The kept lists' saved file is the
// sorted lists' saved file, byte for byte.
TEST(ChannelLists, AddNoteMatchesTheNaiveModel) {
  struct Case {
    const char* name;
    uint32_t timeSpread;  // starts drawn from 0 .. spread - 1; 0: rising with steps back
    uint32_t maxLength;
    int notes;
    uint32_t offset = 0;      // added to every start
    int longPercent = 0;      // notes of 2^28 ticks, too long for a delta of the file
    int backPercent = 12;     // of the rising starts, the steps back
    bool legato = false;      // rising starts at or just after the last note's end
  };
  const Case cases[] = {
      {"many ties", 4, 3, 1500},
      {"zero and short lengths", 20, 2, 1500},
      {"spread out", 100000, 500, 1500},
      {"mostly appending", 0, 60, 3000},
      {"only appending", 0, 60, 3000, 0, 0, 0, true},
      {"zero lengths, appending", 0, 0, 500, 0, 0, 0, true},
      {"appending, rarely back", 0, 60, 3000, 0, 0, 1, true},
      {"ends that wrap", 0, 60, 1500, 0xFFFFFFFFu - 40000u, 0, 1, true},
      {"lengths too long for the file", 0, 60, 1500, 0, 1, 0, true},
  };
  for (const Case& c : cases) {
    std::mt19937 generator(4242);
    MidiNoteList placed;
    MidiNoteList sorted;
    sorted.sortRewinds = true;
    MidiNoteList kept;
    kept.sortRewinds = true;
    kept.keepTracks = true;
    NaiveList naive;
    std::vector<std::string> labels;  // what each naive id stands for
    auto label = [&](std::string text) {
      labels.push_back(std::move(text));
      return static_cast<int>(labels.size() - 1);
    };
    uint32_t rising = 0;
    for (int i = 0; i < c.notes; ++i) {
      uint32_t start;
      if (c.timeSpread == 0) {
        rising += generator() % (c.legato ? 3 : 40);
        const bool back = static_cast<int>(generator() % 100) < c.backPercent;
        start = back ? rising - std::min<uint32_t>(rising, generator() % 400) : rising;
      } else {
        start = generator() % c.timeSpread;
      }
      start += c.offset;
      uint32_t length = generator() % (c.maxLength + 1);
      if (static_cast<int>(generator() % 100) < c.longPercent) length = 1u << 28;
      const uint32_t end = start + length;
      if (c.legato) rising = end - c.offset;
      const uint8_t program = static_cast<uint8_t>(generator() % 3);
      const uint8_t note = static_cast<uint8_t>(1 + i % 127);
      const uint8_t velocity = static_cast<uint8_t>(1 + generator() % 127);
      ASSERT_TRUE(addNote(placed, 5, program, note, velocity, start, end));
      ASSERT_TRUE(addNote(sorted, 5, program, note, velocity, start, end));
      ASSERT_TRUE(addNote(kept, 5, program, note, velocity, start, end));
      const int pc = label("pc" + std::to_string(program));
      const int on = label("on" + std::to_string(note) + " v" + std::to_string(velocity));
      naive.insert({{0, pc}, {0, on}}, start, true);
      naive.insert({{0, label("off" + std::to_string(note))}}, end, false);
    }
    std::string expected;
    uint32_t t = 0;
    for (const NaiveEvent& e : naive.events) {
      t += e.delta;
      if (!expected.empty()) expected += " | ";
      expected += "t=" + std::to_string(t) + " " + labels[static_cast<size_t>(e.id)];
    }
    finishMidiNoteLists(sorted);
    finishMidiNoteLists(kept);
    kept.sortRewinds = false;
    if (c.legato && c.backPercent == 0 && c.longPercent == 0) {
      EXPECT_TRUE(kept.kept[5].active) << c.name;
    }
    EXPECT_EQ(countMidiNotes(kept), countMidiNotes(sorted)) << c.name;
    MidiFileRequest request;
    request.writeParameters = false;
    std::string keptBytes, sortedBytes;
    MidiWriter keptWriter, sortedWriter;
    const MidiWriteResult keptResult = writeMidiTracks(keptWriter, kept, request, midiSinkTo(keptBytes));
    EXPECT_EQ(keptResult, writeMidiTracks(sortedWriter, sorted, request, midiSinkTo(sortedBytes))) << c.name;
    EXPECT_EQ(keptBytes, sortedBytes) << c.name;
    if (keptResult == MidiWriteResult::kDone) {
      EXPECT_EQ(keptWriter.tally.lastTick, sortedWriter.tally.lastTick) << c.name;
      EXPECT_EQ(keptWriter.tally.notes, sortedWriter.tally.notes) << c.name;
      EXPECT_EQ(keptWriter.tally.channels, sortedWriter.tally.channels) << c.name;
      EXPECT_EQ(keptWriter.tally.programs[0], sortedWriter.tally.programs[0]) << c.name;
    }
    // A kept list never sounds a key twice at once (each note starts at or after the last end), so
    // the count of re-struck keys, which walks linked lists, misses nothing there.
    const Restrikes whileKept = countRestrikes(kept);
    ASSERT_TRUE(linkMidiNoteLists(kept));
    const Restrikes linked = countRestrikes(kept);
    EXPECT_EQ(whileKept.count, linked.count) << c.name;
    EXPECT_EQ(whileKept.firstTick, linked.firstTick) << c.name;
    EXPECT_EQ(dump(placed, 5), expected) << c.name;
    EXPECT_EQ(dump(sorted, 5), expected) << c.name;
    EXPECT_EQ(dump(kept, 5), expected) << c.name;
  }
}

// A kept list goes out of its bytes on a note without a program to change to, and takes notes
// again by the usual rules once linked; emptying the lists empties a kept one too.
TEST(ChannelLists, AKeptListTurnsIntoEventsWhereItMust) {
  MidiNoteList kept, sorted;
  kept.sortRewinds = sorted.sortRewinds = true;
  kept.keepTracks = true;
  for (MidiNoteList* lists : {&kept, &sorted}) {
    ASSERT_TRUE(addNote(*lists, 2, 4, 60, 90, 0, 96));
    ASSERT_TRUE(addNote(*lists, 2, 4, 62, 90, 96, 192));
  }
  EXPECT_TRUE(kept.kept[2].active);
  EXPECT_EQ(kept.listHead[2], nullptr);
  for (MidiNoteList* lists : {&kept, &sorted}) ASSERT_TRUE(addNote(*lists, 2, kNoProgram, 64, 90, 192, 200));
  EXPECT_FALSE(kept.kept[2].active);
  finishMidiNoteLists(kept);
  finishMidiNoteLists(sorted);
  EXPECT_EQ(dump(kept, 2), dump(sorted, 2));
  kept.sortRewinds = sorted.sortRewinds = false;
  for (MidiNoteList* lists : {&kept, &sorted}) ASSERT_TRUE(addNote(*lists, 2, 5, 65, 90, 50, 60));
  EXPECT_EQ(dump(kept, 2), dump(sorted, 2));
  // A note at the time of the list's first event, when everything lies there, goes in front.
  for (uint32_t at : {0u, 500u}) {
    MidiNoteList k, d;
    k.sortRewinds = d.sortRewinds = true;
    k.keepTracks = true;
    for (MidiNoteList* lists : {&k, &d}) {
      ASSERT_TRUE(addNote(*lists, 1, 3, 60, 90, at, at));
      ASSERT_TRUE(addNote(*lists, 1, 4, 61, 90, at, at + 10));
      finishMidiNoteLists(*lists);
      lists->sortRewinds = false;
    }
    ASSERT_TRUE(linkMidiNoteLists(k));
    EXPECT_EQ(dump(k, 1), dump(d, 1)) << at;
  }
  kept.sortRewinds = true;
  ASSERT_TRUE(addNote(kept, 7, 1, 60, 90, 0, 96));
  EXPECT_TRUE(kept.kept[7].active);
  clearMidiNoteLists(kept);
  EXPECT_FALSE(kept.kept[7].active);
  EXPECT_EQ(countMidiNotes(kept), 0u);
}

}  // namespace
}  // namespace tovra
