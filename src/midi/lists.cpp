// Channel event lists.
#include "midi/lists.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "driver/terminal.h"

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

[[noreturn]] void allocationFailed(MidiNoteList& lists) {
  if (lists.console != nullptr) showMessage(*lists.console, "\nmidinotelist allocation error\n");
  endProgram(1);
}

void buildIndex(MidiNoteList& lists, int list) {
  Index& index = lists.index[list];
  index.lastAt.clear();
  for (MidiEvent* e = lists.listHead[list]; e != nullptr; e = e->next) {
    index.lastAt.insert_or_assign(index.lastAt.end(), e->time, e);
  }
  index.built = true;
}

// The last event whose time is at most T. REQUIRES: the head's time is at most T.
MidiEvent* lastAtOrBefore(MidiNoteList& lists, int list, uint32_t time) {
  Index& index = lists.index[list];
  if (time >= index.tail->time) return index.tail;
  if (!index.built) buildIndex(lists, list);
  auto it = index.lastAt.upper_bound(time);
  --it;  // exists: the head's time is at most T
  return it->second;
}

// Records `last` as the last event at its time when it follows every other event of that time.
void noteLast(Index& index, MidiEvent* last) {
  if (!index.built) return;
  auto& lastAt = index.lastAt;
  if (last == index.tail) {  // appending: the time is the largest, O(1)
    if (!lastAt.empty() && lastAt.rbegin()->first == last->time) {
      lastAt.rbegin()->second = last;
    } else {
      lastAt.emplace_hint(lastAt.end(), last->time, last);
    }
    return;
  }
  lastAt.insert_or_assign(last->time, last);
}

// Splices first..last in after r; the chain's times are already set.
void spliceAfter(MidiNoteList& lists, int list, MidiEvent* r, MidiEvent* first, MidiEvent* last) {
  MidiEvent* n = r->next;
  first->delta = first->time - r->time;
  if (n != nullptr) {
    n->delta = n->time - first->time;
    n->prev = last;
  } else {
    lists.index[list].tail = last;
  }
  first->prev = r;
  last->next = n;
  r->next = first;
}

// Sets the absolute times and list of a chain starting at T; returns its last event.
MidiEvent* claimChain(MidiEvent* first, int list, uint32_t time) {
  MidiEvent* last = first;
  first->time = time;
  first->list = static_cast<uint8_t>(list);
  while (last->next != nullptr) {
    MidiEvent* e = last->next;
    e->time = last->time + e->delta;
    e->list = static_cast<uint8_t>(list);
    last = e;
  }
  return last;
}

MidiEvent* insertRun(MidiNoteList& lists, int list, MidiEvent* first, uint32_t time, bool chain) {
  MidiEvent* last = claimChain(first, list, time);
  const uint32_t span = last->time - time;
  Index& index = lists.index[list];
  MidiEvent*& head = lists.listHead[list];

  if (head == nullptr) {
    head = first;
    first->prev = nullptr;
    first->delta = time;
    index.tail = last;
    index.lastAt.clear();
    index.built = false;
    return first;
  }
  const bool inFront = chain ? head->time >= time : head->time > time;
  const bool sameTimeAsHead = head->time == time;
  MidiEvent* after = nullptr;  // the event behind the new ones
  if (inFront) {
    after = head;
    first->prev = nullptr;
    first->delta = time;
    last->next = head;
    head->delta = head->time - time;
    head->prev = last;
    head = first;
  } else {
    MidiEvent* r = lastAtOrBefore(lists, list, time);
    after = r->next;
    spliceAfter(lists, list, r, first, last);
  }
  if (span == 0) {
    if (!(inFront && sameTimeAsHead)) noteLast(index, last);
    return first;
  }
  // A chain that spans time: everything behind it moves later by the span (rare; the note
  // routines only make chains at a single time).
  for (MidiEvent* e = after; e != nullptr; e = e->next) e->time += span;
  index.built = false;
  index.lastAt.clear();
  return first;
}

}  // namespace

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
      MidiEvent* block = allocateBlock();
      if (block == nullptr) allocationFailed(lists);
      try {
        lists.blocks.emplace_back(block);
      } catch (const std::bad_alloc&) {
        std::free(block);
        allocationFailed(lists);
      }
    }
    lists.currentBlock = next;
    lists.usedInBlock = 0;
  }
  return new (lists.blocks[lists.currentBlock].get() + lists.usedInBlock++) MidiEvent{};
}

MidiEvent* insertMidiEvent(MidiNoteList& lists, int list, MidiEvent* event, uint32_t time) {
  event->next = nullptr;
  event->prev = nullptr;
  return insertRun(lists, list, event, time, false);
}

MidiEvent* insertMidiChain(MidiNoteList& lists, int list, MidiEvent* first, uint32_t time) {
  first->prev = nullptr;
  return insertRun(lists, list, first, time, true);
}

void freeMidiEventList(MidiNoteList& lists, MidiEvent* event) {
  if (event == nullptr) return;
  const int list = event->list;
  MidiEvent* before = event->prev;
  if (before != nullptr) before->next = nullptr;
  if (list < kChannelLists) {
    Index& index = lists.index[list];
    if (lists.listHead[list] == event) lists.listHead[list] = nullptr;
    index.tail = before;
    index.built = false;
    index.lastAt.clear();
  }
  while (event != nullptr) {
    MidiEvent* next = event->next;
    event->list = 0xFF;
    event->prev = nullptr;
    event->next = lists.freeEvents;
    lists.freeEvents = event;
    event = next;
  }
}

void clearMidiNoteLists(MidiNoteList& lists) {
  for (int i = 0; i < kChannelLists; ++i) {
    lists.listHead[i] = nullptr;
    lists.index[i] = Index{};
  }
  // Every event is free again: hand the blocks out again from the first.
  lists.freeEvents = nullptr;
  lists.currentBlock = 0;
  lists.usedInBlock = 0;
}

}  // namespace tovra
