// Channel event lists.
#include "midi/lists.h"

#include <new>

#include "driver/terminal.h"

namespace tovra {
namespace {

constexpr size_t kBlockEvents = 8192;

using Index = MidiNoteList::Index;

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
    n->delta = n->time - last->time;
    n->prev = last;
  } else {
    lists.index[list].tail = last;
  }
  first->prev = r;
  last->next = n;
  r->next = first;
}

// Sets the absolute times and list of a chain starting at T; returns its last event. Reports in
// `flat` whether every event of the chain lies at T.
MidiEvent* claimChain(MidiEvent* first, int list, uint32_t time, bool& flat) {
  flat = true;
  MidiEvent* last = first;
  first->time = time;
  first->list = static_cast<uint8_t>(list);
  while (last->next != nullptr) {
    MidiEvent* e = last->next;
    e->time = last->time + e->delta;
    e->list = static_cast<uint8_t>(list);
    if (e->delta != 0) flat = false;
    last = e;
  }
  return last;
}

MidiEvent* insertRun(MidiNoteList& lists, int list, MidiEvent* first, uint32_t time, bool chain) {
  bool flat = true;
  MidiEvent* last = claimChain(first, list, time, flat);
  Index& index = lists.index[list];
  MidiEvent*& head = lists.listHead[list];
  if (!flat) index.built = false;  // rebuilt on demand from the list itself

  if (head == nullptr) {
    head = first;
    first->prev = nullptr;
    first->delta = time;
    index.tail = last;
    index.lastAt.clear();
    index.built = false;
    return first;
  }
  bool inFront = chain ? head->time >= time : head->time > time;
  if (inFront) {
    const bool sameTimeAsHead = head->time == time;
    first->prev = nullptr;
    first->delta = time;
    last->next = head;
    head->delta = head->time - last->time;
    head->prev = last;
    head = first;
    if (flat && !sameTimeAsHead) noteLast(index, last);
    return first;
  }
  MidiEvent* r = lastAtOrBefore(lists, list, time);
  spliceAfter(lists, list, r, first, last);
  if (flat) noteLast(index, last);
  return first;
}

}  // namespace

MidiEvent* newMidiEvent(MidiNoteList& lists) {
  MidiEvent* event = lists.freeEvents;
  if (event != nullptr) {
    lists.freeEvents = event->next;
  } else {
    if (lists.blocks.empty() || lists.usedInLastBlock == kBlockEvents) {
      MidiEvent* block = new (std::nothrow) MidiEvent[kBlockEvents];
      if (block == nullptr) {
        if (lists.console != nullptr) showMessage(*lists.console, "\nmidinotelist allocation error\n");
        endProgram(1);
      }
      try {
        lists.blocks.emplace_back(block);
      } catch (const std::bad_alloc&) {
        delete[] block;
        if (lists.console != nullptr) showMessage(*lists.console, "\nmidinotelist allocation error\n");
        endProgram(1);
      }
      lists.usedInLastBlock = 0;
    }
    event = &lists.blocks.back()[lists.usedInLastBlock++];
  }
  *event = MidiEvent{};
  return event;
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
  // Every event is free again: start the storage over, keeping the blocks.
  lists.freeEvents = nullptr;
  lists.usedInLastBlock = 0;
  if (lists.blocks.size() > 1) lists.blocks.resize(1);
}

}  // namespace tovra
