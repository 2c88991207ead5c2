// Channel event lists.
#include "midi/lists.h"

#include "base/allocation.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "midi/format.h"
#include "midi/writer.h"

namespace tovra {
namespace {

// Blocks of 2 MiB, aligned so the system may back each with one large page: a long composition
// then costs a page fault per two megabytes of events instead of one per four kilobytes.
constexpr size_t kBlockBytes = size_t{2} << 20;
constexpr size_t kBlockEvents = kBlockBytes / sizeof(MidiEvent);

MidiEvent* allocateBlock() {
  void* block = std::aligned_alloc(kBlockBytes, kBlockBytes);
#ifdef MADV_HUGEPAGE
  if (block != nullptr) madvise(block, kBlockBytes, MADV_HUGEPAGE);  // a hint; failure is harmless
#endif
  return static_cast<MidiEvent*>(block);
}

using Index = MidiNoteList::Index;

void buildIndex(MidiNoteList& lists, int list) {
  Index& index = lists.index[list];
  index.lastAt.clear();
  uint32_t time = 0;
  for (MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
    time += e->delta;
    index.lastAt.insert_or_assign(index.lastAt.end(), time, e);
  }
  index.built = true;
}

// The absolute time of an event, walking from the head (only after a rare change of the tail).
uint32_t timeOf(const MidiNoteList& lists, int list, const MidiEvent* event) {
  uint32_t time = 0;
  for (const MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
    time += e->delta;
    if (e == event) break;
  }
  return time;
}

// The last event whose time is at most T, and its time. REQUIRES: the head's time is at most T.
MidiEvent* lastAtOrBefore(MidiNoteList& lists, int list, uint32_t time, uint32_t& found) {
  Index& index = lists.index[list];
  if (time >= index.tailTime) {
    found = index.tailTime;
    return index.tail;
  }
  if (!index.built) buildIndex(lists, list);
  auto it = index.lastAt.upper_bound(time);
  --it;  // exists: the head's time is at most T
  found = it->first;
  return it->second;
}

// Records `last`, at `time`, as the last event of that time.
void noteLast(Index& index, MidiEvent* last, uint32_t time) {
  if (!index.built) return;
  auto& lastAt = index.lastAt;
  if (last == index.tail) {  // appending: the time is the largest, O(1)
    if (!lastAt.empty() && lastAt.rbegin()->first == time) {
      lastAt.rbegin()->second = last;
    } else {
      lastAt.emplace_hint(lastAt.end(), time, last);
    }
    return;
  }
  lastAt.insert_or_assign(time, last);
}

// The last event of a chain and the ticks it spans.
MidiEvent* chainEnd(MidiEvent* first, uint32_t& span) {
  MidiEvent* last = first;
  span = 0;
  while (last->next != nullptr) {
    last = last->next;
    span += last->delta;
  }
  return last;
}

// Appends one event behind the tail when that is where it belongs: at a time after the tail's,
// or at the tail's time unless it is a chain and the list's first event lies at that time (a
// chain then goes in front of the whole list). False, changing nothing, otherwise.
inline bool appendAtTail(MidiNoteList& lists, int list, MidiEvent* event, uint32_t time, bool chain) {
  Index& index = lists.index[list];
  MidiEvent* head = lists.listHead[list];
  if (head == nullptr || time < index.tailTime) return false;
  if (chain && time == index.tailTime && head->delta == time) return false;
  event->delta = time - index.tailTime;
  index.tail->next = event;
  index.tail = event;
  index.tailTime = time;
  noteLast(index, event, time);
  return true;
}

MidiEvent* insertRun(MidiNoteList& lists, int list, MidiEvent* first, uint32_t time, bool chain) {
  uint32_t span = 0;
  MidiEvent* last = chainEnd(first, span);
  Index& index = lists.index[list];
  MidiEvent*& head = lists.listHead[list];

  if (head == nullptr) {
    head = first;
    first->delta = time;
    index.tail = last;
    index.tailTime = time + span;
    index.lastAt.clear();
    index.built = false;
    return first;
  }
  const uint32_t headTime = head->delta;
  const bool inFront = chain ? headTime >= time : headTime > time;
  if (inFront) {
    first->delta = time;
    last->next = head;
    head->delta = headTime - time;
    head = first;
    index.tailTime += span;  // everything behind the new events moves later by their span
  } else {
    uint32_t s = 0;
    MidiEvent* r = lastAtOrBefore(lists, list, time, s);
    MidiEvent* n = r->next;
    first->delta = time - s;
    if (n != nullptr) {
      n->delta = n->delta - (time - s);
      index.tailTime += span;
    } else {
      index.tail = last;
      index.tailTime = time + span;
    }
    last->next = n;
    r->next = first;
  }
  if (span == 0) {
    if (!(inFront && headTime == time)) noteLast(index, last, time);
    return first;
  }
  // A chain that spans time moves the events behind it (rare: the note routines only make chains
  // at a single time); the index is rebuilt when next needed.
  index.built = false;
  index.lastAt.clear();
  return first;
}

using Deferred = MidiNoteList::Deferred;
using DeferredList = MidiNoteList::DeferredList;
static_assert(sizeof(Deferred) == sizeof(MidiEvent) && alignof(Deferred) >= alignof(MidiEvent),
              "finishing turns each record into an event in place");

constexpr uint32_t kRankMiddle = 0x80000000u;

// A record for an event at `time`: in front of the events at that time for a note-on at the
// list's earliest time (a chain's placement there), else behind them. False when the ranks or
// the memory ran out.
bool defer(DeferredList& d, const MidiEvent& e, uint32_t time, bool chain) {
  if (d.rank == kRankMiddle - 1) return false;
  const uint32_t rank = ++d.rank;
  const bool front = chain && time <= d.headTime;
  if (time < d.headTime) d.headTime = time;
  const uint32_t placed = front ? kRankMiddle - rank : kRankMiddle + rank;
  try {
    d.records.push_back(Deferred{(uint64_t{time} << 32) | placed, e.status, e.data1, e.data2, e.program, 0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Turns a linked list into records in its order (all its events keep their order among equal
// times as later ones are ranked). The events themselves stay where they are, unused.
bool startDeferring(MidiNoteList& lists, int list) {
  DeferredList& d = lists.deferred[list];
  std::vector<Deferred> records;
  try {
    records.reserve(1024);
  } catch (const std::bad_alloc&) {
    return false;
  }
  d.rank = 0;
  d.headTime = lists.listHead[list]->delta;
  std::swap(records, d.records);  // the old records may hold the linked events being read
  uint32_t time = 0;
  for (const MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
    time += e->delta;
    if (!defer(d, *e, time, false)) return false;
  }
  lists.listHead[list] = nullptr;
  lists.index[list] = Index{};
  d.active = true;
  return true;
}

using KeptTrack = MidiNoteList::KeptTrack;

}  // namespace

bool growKeptTrack(MidiNoteList::KeptTrack& k, size_t n) {
  if (k.capacity - k.used >= n) return true;
  if (allocationRefused("lists")) return false;
  size_t size = k.capacity < 4096 ? 4096 : k.capacity;
  while (size - k.used < n) {
    if (size > (SIZE_MAX >> 1)) return false;
    size *= 2;
  }
  void* grown = std::realloc(k.bytes.get(), MidiNoteList::kKeptChunkHead + size + MidiNoteList::kKeptChunkTail);
  if (grown == nullptr) return false;
  static_cast<void>(k.bytes.release());  // realloc moved or kept it
  k.bytes.reset(static_cast<uint8_t*>(grown));
  k.capacity = size;
  return true;
}

namespace {

void resetKept(KeptTrack& k) {
  k.active = false;
  k.used = 0;
  k.headTime = k.tailTime = 0;
  k.lastProgram = kNoProgram;
  k.noteOns = 0;
  k.programs[0] = k.programs[1] = 0;
}

void finishList(MidiNoteList& lists, int list);

// Turns a kept track back into events: deferred records in its order (a note-on carrying the
// program it plays with), linked at once when no sort is pending. False when memory ran out.
bool unkeep(MidiNoteList& lists, int list) {
  KeptTrack& k = lists.kept[list];
  DeferredList& d = lists.deferred[list];
  std::vector<Deferred> records;
  try {
    records.reserve(std::max<size_t>(1024, static_cast<size_t>(k.noteOns) * 2 + 16));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::swap(records, d.records);
  d.records.clear();
  d.rank = 0;
  d.headTime = k.headTime;
  const uint8_t* p = k.events();
  const uint8_t* const end = p + k.used;
  uint32_t time = 0;
  uint8_t program = kNoProgram;
  while (p < end) {
    uint32_t delta = 0;
    uint8_t byte = 0;
    do {
      byte = *p++;
      delta = (delta << 7) | (byte & 0x7Fu);
    } while ((byte & 0x80) != 0);
    time += delta;
    const uint8_t status = *p++;
    if ((status & kTypeMask) == kProgramChange) {
      program = *p++;
      continue;
    }
    MidiEvent e;
    e.status = status;
    e.data1 = *p++;
    e.data2 = *p++;
    e.program = (status & kTypeMask) == kNoteOn ? program : kNoProgram;
    if (!defer(d, e, time, false)) return false;
  }
  resetKept(k);
  d.active = true;
  if (!lists.sortRewinds) finishList(lists, list);
  return true;
}

// Places an event built for list at `time`.
bool place(MidiNoteList& lists, int list, MidiEvent* event, uint32_t time, bool chain) {
  DeferredList& d = lists.deferred[list];
  if (d.active) return defer(d, *event, time, chain);
  if (appendAtTail(lists, list, event, time, chain)) return true;
  if (lists.sortRewinds && lists.listHead[list] != nullptr) {
    return startDeferring(lists, list) && defer(d, *event, time, chain);
  }
  insertRun(lists, list, event, time, chain);
  return true;
}

}  // namespace

namespace {

// Sorts records by key. The ranks alone give a cheap first order: a list's front ranks were handed
// out falling and its others rising, so one pass lays the front ones out backwards, then the
// others in order. Stable passes over each byte of the times that is not the same in every record
// then finish the sort. Without room for the passes (the vector's spare capacity or a buffer of
// its size), a comparison sort does the same.
void sortRecords(std::vector<Deferred>& records) {
  const size_t n = records.size();
  if (n < 2) return;
  std::unique_ptr<Deferred[]> owned;
  Deferred* buffer = nullptr;
  if (records.capacity() >= 2 * n) {
    records.resize(2 * n);
    buffer = records.data() + n;
  } else {
    owned.reset(new (std::nothrow) Deferred[n]);
    buffer = owned.get();
  }
  if (buffer == nullptr) {
    std::sort(records.begin(), records.end(), [](const Deferred& a, const Deferred& b) { return a.key < b.key; });
    return;
  }
  Deferred* from = records.data();
  Deferred* to = buffer;
  size_t fronts = 0;
  uint32_t first = static_cast<uint32_t>(from[0].key >> 32);
  uint32_t differ = 0;  // the bits of the times that vary
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<uint32_t>(from[i].key) < kRankMiddle) ++fronts;
    differ |= static_cast<uint32_t>(from[i].key >> 32) ^ first;
  }
  size_t front = fronts, rest = fronts;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<uint32_t>(from[i].key) < kRankMiddle) {
      to[--front] = from[i];
    } else {
      to[rest++] = from[i];
    }
  }
  std::swap(from, to);
  for (int shift = 32; shift < 64; shift += 8) {
    if (((differ >> (shift - 32)) & 0xFF) == 0) continue;
    size_t count[257] = {};
    for (size_t i = 0; i < n; ++i) ++count[((from[i].key >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
    for (size_t i = 0; i < n; ++i) to[count[(from[i].key >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != records.data()) std::copy(from, from + n, records.data());
  records.resize(n);
}

}  // namespace

namespace {

void finishList(MidiNoteList& lists, int list) {
  DeferredList& d = lists.deferred[list];
  if (!d.active) return;
  d.active = false;
  std::vector<Deferred>& records = d.records;
  sortRecords(records);
  MidiEvent* previous = nullptr;
  uint32_t previousTime = 0;
  for (Deferred& record : records) {
    const Deferred r = record;
    const uint32_t time = static_cast<uint32_t>(r.key >> 32);
    MidiEvent* e = new (&record) MidiEvent{time - previousTime, r.status, r.data1, r.data2, r.program, nullptr};
    if (previous != nullptr) {
      previous->next = e;
    } else {
      lists.listHead[list] = e;
    }
    previous = e;
    previousTime = time;
  }
  Index& index = lists.index[list];
  index = Index{};
  index.tail = previous;
  index.tailTime = previousTime;
}

}  // namespace

void finishMidiNoteLists(MidiNoteList& lists) {
  for (int list = 0; list < kChannelLists; ++list) finishList(lists, list);
}

bool linkMidiNoteLists(MidiNoteList& lists) {
  for (int list = 0; list < kChannelLists; ++list) {
    if (lists.kept[list].active && !unkeep(lists, list)) return false;
  }
  return true;
}

uint64_t countMidiNotes(const MidiNoteList& lists) {
  uint64_t notes = 0;
  for (int list = 0; list < kChannelLists; ++list) {
    notes += lists.kept[list].noteOns;
    if (lists.deferred[list].active) {
      for (const Deferred& r : lists.deferred[list].records) {
        if ((r.status & kTypeMask) == kNoteOn && r.data2 != 0) ++notes;
      }
      continue;
    }
    for (const MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
      if ((e->status & kTypeMask) == kNoteOn && e->data2 != 0) ++notes;
    }
  }
  return notes;
}

void MidiNoteList::BufferFree::operator()(uint8_t* bytes) const { std::free(bytes); }

void MidiNoteList::BlockFree::operator()(MidiEvent* block) const { std::free(block); }

MidiEvent* newMidiEvent(MidiNoteList& lists) {
  MidiEvent* event = lists.freeEvents;
  if (event != nullptr) {
    lists.freeEvents = event->next;
    return new (event) MidiEvent{};
  }
  if (lists.blocks.empty() || lists.usedInBlock == kBlockEvents) {
    const size_t next = lists.blocks.empty() ? 0 : lists.currentBlock + 1;
    if (next == lists.blocks.size()) {
      MidiEvent* block = allocationRefused("lists") ? nullptr : allocateBlock();
      if (block == nullptr && lists.relieve != nullptr && lists.relieve(lists.relieveContext)) {
        block = allocationRefused("lists") ? nullptr : allocateBlock();
      }
      if (block == nullptr) return nullptr;
      try {
        lists.blocks.emplace_back(block);
      } catch (const std::bad_alloc&) {
        std::free(block);
        return nullptr;
      }
    }
    lists.currentBlock = next;
    lists.usedInBlock = 0;
  }
  return new (lists.blocks[lists.currentBlock].get() + lists.usedInBlock++) MidiEvent{};
}

MidiEvent* insertMidiEvent(MidiNoteList& lists, int list, MidiEvent* event, uint32_t time) {
  event->next = nullptr;
  return insertRun(lists, list, event, time, false);
}

MidiEvent* insertMidiChain(MidiNoteList& lists, int list, MidiEvent* first, uint32_t time) {
  return insertRun(lists, list, first, time, true);
}

bool addNoteAnyOrder(MidiNoteList& lists, int list, uint8_t program, uint8_t note, uint8_t velocity, uint32_t start,
                     uint32_t end) {
  const uint8_t channel = static_cast<uint8_t>(list);
  DeferredList& d = lists.deferred[list];
  KeptTrack& k = lists.kept[list];
  if (k.active || (lists.keepTracks && lists.sortRewinds && !d.active && lists.listHead[list] == nullptr)) {
    if (lists_detail::keepNote(k, channel, program, note, velocity, start, end)) {
      lists.channelUsed[list] = true;
      return true;
    }
    // The kept bytes could not grow: the notes kept for a picture may give their memory up.
    if (k.capacity - k.used < 17 && lists.relieve != nullptr && lists.relieve(lists.relieveContext) &&
        lists_detail::keepNote(k, channel, program, note, velocity, start, end)) {
      lists.channelUsed[list] = true;
      return true;
    }
    if (k.active && !unkeep(lists, list)) return false;  // the first note out of order
  }
  if (d.active) {  // straight into records: no event of the blocks is needed
    MidiEvent e;
    e.status = static_cast<uint8_t>(kNoteOn | channel);
    e.data1 = note;
    e.data2 = velocity;
    e.program = program;
    const auto deferred = [&](uint32_t time, bool chain) {
      if (defer(d, e, time, chain)) return true;
      return lists.relieve != nullptr && lists.relieve(lists.relieveContext) && defer(d, e, time, chain);
    };
    if (!deferred(start, true)) return false;
    e.status = static_cast<uint8_t>(kNoteOff | channel);
    e.data2 = 0;
    e.program = kNoProgram;
    if (!deferred(end, false)) return false;
    lists.channelUsed[list] = true;
    return true;
  }
  MidiEvent* on = newMidiEvent(lists);
  if (on == nullptr) return false;
  on->status = static_cast<uint8_t>(kNoteOn | channel);
  on->data1 = note;
  on->data2 = velocity;
  on->program = program;
  if (!place(lists, list, on, start, true)) return false;
  MidiEvent* off = newMidiEvent(lists);
  if (off == nullptr) return false;
  off->status = static_cast<uint8_t>(kNoteOff | channel);
  off->data1 = note;
  if (!place(lists, list, off, end, false)) return false;
  lists.channelUsed[list] = true;
  return true;
}

void freeMidiEventList(MidiNoteList& lists, int list, MidiEvent* event) {
  if (event == nullptr) return;
  MidiEvent* before = nullptr;
  if (list >= 0 && list < kChannelLists) {
    for (MidiEvent* e = lists.listHead[list]; e != nullptr && e != event; e = e->next) before = e;
    if (before != nullptr) before->next = nullptr;
    Index& index = lists.index[list];
    if (lists.listHead[list] == event) lists.listHead[list] = nullptr;
    index.tail = before;
    index.tailTime = before != nullptr ? timeOf(lists, list, before) : 0;
    index.built = false;
    index.lastAt.clear();
  }
  while (event != nullptr) {
    MidiEvent* next = event->next;
    event->next = lists.freeEvents;
    lists.freeEvents = event;
    event = next;
  }
}

void clearMidiNoteLists(MidiNoteList& lists) {
  for (int i = 0; i < kChannelLists; ++i) {
    lists.listHead[i] = nullptr;
    lists.index[i] = Index{};
    lists.deferred[i].records.clear();
    lists.deferred[i].active = false;
    resetKept(lists.kept[i]);
  }
  // Every event is free again: hand the blocks out again from the first.
  lists.freeEvents = nullptr;
  lists.currentBlock = 0;
  lists.usedInBlock = 0;
}

}  // namespace tovra
