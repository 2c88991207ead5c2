// The in-memory score: sixteen time-ordered, singly linked lists of MIDI channel events, list i
// on channel i. Each event holds the ticks since its predecessor in its list. A note-on whose
// `program` is a program number stands for a program change followed by the note-on at the same
// time (one event for the two, so a note costs two events); the save writes both.
//
// Placement among events of equal time: a single event goes after all events already at its
// time; a chain goes after them too, except when the list's first event lies exactly at that
// time, where the chain goes in front of the whole list.
//
// Insertion keeps that order without walking the list: appending at or after the last event is
// O(1), and an ordered index of the times, built the first time an event lands before the end,
// makes every other insertion O(log n).
//
// A run that only adds notes and reads the lists once it is done (the emitting pass) can defer
// the order instead: with sortRewinds set, a list that gets a note before its end collects its
// events unlinked, each with its time and a rank that places it among the events of equal time
// (after those already there, or, for a note-on at the time of the list's first event, in front
// of them), and finishMidiNoteLists sorts them once and links them in that order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tovra {

constexpr int kChannelLists = 16;

constexpr uint8_t kNoProgram = 0xFF;  // a note-on without a program change in front of it

// Aligned to 8 so that the event and the deferred record below have one size and alignment on
// every target (16 bytes with 4-byte pointers too): finishing turns one into the other in place.
struct alignas(8) MidiEvent {
  uint32_t delta = 0;              // ticks from the preceding event of the list (from 0 for the first)
  uint8_t status = 0;              // type in the high nibble, channel in the low nibble
  uint8_t data1 = 0;               // note or program number
  uint8_t data2 = 0;               // velocity of a note-on, else 0
  uint8_t program = kNoProgram;    // of a note-on: the program changed to just before it
  MidiEvent* next = nullptr;
};
static_assert(sizeof(MidiEvent) <= 16, "events are kept small: a long piece holds millions");

struct MidiNoteList {
  std::array<MidiEvent*, kChannelLists> listHead{};
  std::array<bool, kChannelLists> channelUsed{};  // a note was added to the list

  MidiNoteList() = default;
  MidiNoteList(const MidiNoteList&) = delete;
  MidiNoteList& operator=(const MidiNoteList&) = delete;

  // Bookkeeping beside the lists: the last event of each list and the ordered time index.
  struct Index {
    MidiEvent* tail = nullptr;
    uint32_t tailTime = 0;  // absolute time of the tail
    bool built = false;
    std::map<uint32_t, MidiEvent*> lastAt;  // time -> last event at that time
  };
  std::array<Index, kChannelLists> index;

  // The events of a list whose order is deferred, until finishMidiNoteLists: the time in the high
  // half of the key, the rank in the low half. Finishing turns the records, in place, into the
  // list's linked events, which then live here until the lists are emptied.
  struct alignas(8) Deferred {
    uint64_t key;
    uint8_t status, data1, data2, program;
    uint32_t unused;
  };
  struct DeferredList {
    std::vector<Deferred> records;
    bool active = false;    // the list's events are the records, not yet linked
    uint32_t headTime = 0;  // the earliest time on the list
    uint32_t rank = 0;      // ranks handed out so far
  };
  std::array<DeferredList, kChannelLists> deferred;
  bool sortRewinds = false;

  // Event storage: raw blocks handed out front to back, each event constructed when it is handed
  // out (so its memory is written once), and the events given back. Emptying the lists keeps the
  // blocks for reuse and frees nothing event by event.
  struct BlockFree {
    void operator()(MidiEvent* block) const;
  };
  std::vector<std::unique_ptr<MidiEvent, BlockFree>> blocks;
  size_t currentBlock = 0;  // the block events are handed out from
  size_t usedInBlock = 0;
  MidiEvent* freeEvents = nullptr;

  // Asked when the lists cannot grow, before that counts as a failure: a room above may give
  // memory back (the notes kept for a picture) and return true to have the allocation tried
  // once more. Null: a failure is a failure.
  bool (*relieve)(void* context) = nullptr;
  void* relieveContext = nullptr;
};

// A new unlinked event; null when memory is exhausted.
MidiEvent* newMidiEvent(MidiNoteList& lists);

// One note on list (= channel) `list`: a note-on carrying its program change at `start`, placed by
// the rule of a chain (it stands for the program change and note-on chain), and a note-off at
// `end`; marks the list used. False when memory for the events ran out; the lists may then hold
// part of the note.
bool addNote(MidiNoteList& lists, int list, uint8_t program, uint8_t note, uint8_t velocity, uint32_t start,
             uint32_t end);

// Sorts and links the lists whose order was deferred (see sortRewinds); the others are left as
// they are. Cannot fail: without memory for its fast sort it sorts in place.
void finishMidiNoteLists(MidiNoteList& lists);

// Frees all sixteen lists and empties every listHead.
void clearMidiNoteLists(MidiNoteList& lists);

}  // namespace tovra
