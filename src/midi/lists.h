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
//
// With keepTracks set too (a run whose file has one track per list), a list that has only ever
// grown at its end is not linked at all: it is kept as its track's encoded events, the bytes the
// save writes for it (a program change in front of a note-on whose program differs from the last
// one written), and the save writes them in one piece. The first note that does not belong at
// its end turns the bytes back into deferred records, and the list goes on as above.
// linkMidiNoteLists turns kept lists into linked events for a reader that walks them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "midi/format.h"
#include "midi/writer.h"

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

  // A list kept as its track's bytes (see keepTracks): delta, status and data of each event, as
  // the save writes them, from kKeptChunkHead on. The buffer has room for the chunk's head in
  // front of them and its end behind, so the save hands it to the file as it is. It is kept for
  // reuse when the lists are emptied.
  struct BufferFree {
    void operator()(uint8_t* bytes) const;
  };
  static constexpr size_t kKeptChunkHead = 8;  // "MTrk" and the length
  static constexpr size_t kKeptChunkTail = 4;  // the end of track
  struct KeptTrack {
    std::unique_ptr<uint8_t, BufferFree> bytes;  // the chunk's head, the events, room for its end
    size_t used = 0, capacity = 0;               // of the events
    uint8_t* events() const { return bytes.get() + kKeptChunkHead; }
    bool active = false;    // the list's events are these bytes
    uint32_t headTime = 0;  // the time of its first event
    uint32_t tailTime = 0;  // the time of its last event (also the sum of its deltas)
    uint8_t lastProgram = 0xFF;  // the program last written, as the save follows it (0xFF: none)
    uint64_t noteOns = 0;        // note-ons with a velocity above 0
    uint64_t programs[2] = {0, 0};  // a bit for each program a program change names
  };
  std::array<KeptTrack, kChannelLists> kept;
  bool keepTracks = false;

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
// The common case, a note at the end of a kept track, is inline; addNoteAnyOrder is the rest.
inline bool addNote(MidiNoteList& lists, int list, uint8_t program, uint8_t note, uint8_t velocity, uint32_t start,
                    uint32_t end);
bool addNoteAnyOrder(MidiNoteList& lists, int list, uint8_t program, uint8_t note, uint8_t velocity, uint32_t start,
                     uint32_t end);

// Room for n more bytes in a kept track; false when memory ran out.
bool growKeptTrack(MidiNoteList::KeptTrack& track, size_t n);

namespace lists_detail {

inline uint8_t* putDelta(uint8_t* out, uint32_t delta) {
  if (delta < 0x80) {
    *out = static_cast<uint8_t>(delta);
    return out + 1;
  }
  return out + encodeVariableLength(delta, out);
}

// Appends a note to a kept track (or starts one on an empty list) when both its events belong at
// the end: the note-on after the last event (at its time too, unless the first event lies there:
// a chain then goes in front of the list), the note-off at or after the note-on, both deltas
// within what the file carries, and a program to change to. False, changing nothing, otherwise.
inline bool keepNote(MidiNoteList::KeptTrack& k, uint8_t channel, uint8_t program, uint8_t note, uint8_t velocity, uint32_t start,
                     uint32_t end) {
  if (k.active && (start < k.tailTime || (start == k.tailTime && k.headTime == start))) return false;
  const uint32_t on = start - k.tailTime;  // the tail's time is 0 on an empty list
  if (end < start || on > kMaxVariableLength || end - start > kMaxVariableLength || program == kNoProgram) {
    return false;
  }
  if (k.capacity - k.used < 17 && !growKeptTrack(k, 17)) return false;
  uint8_t* out = k.events() + k.used;
  uint8_t* const begin = out;
  out = putDelta(out, on);
  if (program != k.lastProgram) {  // the program change, then the note-on at delta 0
    *out++ = static_cast<uint8_t>(kProgramChange | channel);
    *out++ = program;
    *out++ = 0;
    k.lastProgram = program;
    k.programs[(program >> 6) & 1] |= uint64_t{1} << (program & 63);
  }
  *out++ = static_cast<uint8_t>(kNoteOn | channel);
  *out++ = note;
  *out++ = velocity;
  out = putDelta(out, end - start);
  *out++ = static_cast<uint8_t>(kNoteOff | channel);
  *out++ = note;
  *out++ = 0;
  k.used += static_cast<size_t>(out - begin);
  if (!k.active) {
    k.active = true;
    k.headTime = start;
  }
  k.tailTime = end;
  k.noteOns += velocity != 0 ? 1 : 0;
  return true;
}

}  // namespace lists_detail

inline bool addNote(MidiNoteList& lists, int list, uint8_t program, uint8_t note, uint8_t velocity, uint32_t start,
                    uint32_t end) {
  MidiNoteList::KeptTrack& k = lists.kept[static_cast<size_t>(list)];
  // The common note of a kept track, written here: after the tail (never at the head's time),
  // both deltas in one byte, the program the track plays already, and the room at hand.
  const uint32_t on = start - k.tailTime;
  const uint32_t length = end - start;
  if (k.active && start >= k.tailTime && (on | length) < 0x80 && end >= start && program == k.lastProgram && program != kNoProgram &&
      (on != 0 || k.headTime != start) && k.capacity - k.used >= 8) {
    uint8_t* const out = k.events() + k.used;
    const uint8_t channel = static_cast<uint8_t>(list);
    out[0] = static_cast<uint8_t>(on);
    out[1] = static_cast<uint8_t>(kNoteOn | channel);
    out[2] = note;
    out[3] = velocity;
    out[4] = static_cast<uint8_t>(length);
    out[5] = static_cast<uint8_t>(kNoteOff | channel);
    out[6] = note;
    out[7] = 0;
    k.used += 8;
    k.tailTime = end;
    k.noteOns += velocity != 0 ? 1 : 0;
    lists.channelUsed[static_cast<size_t>(list)] = true;
    return true;
  }
  if (k.active && lists_detail::keepNote(k, static_cast<uint8_t>(list), program, note, velocity, start, end)) {
    lists.channelUsed[static_cast<size_t>(list)] = true;
    return true;
  }
  return addNoteAnyOrder(lists, list, program, note, velocity, start, end);
}

// Sorts and links the lists whose order was deferred (see sortRewinds); the others are left as
// they are. Cannot fail: without memory for its fast sort it sorts in place.
void finishMidiNoteLists(MidiNoteList& lists);

// Turns every list kept as its track's bytes into linked events (or, while sortRewinds is set,
// into deferred records). False when memory ran out; the list then holds what was turned.
bool linkMidiNoteLists(MidiNoteList& lists);

// The note-ons with a velocity above 0 on all sixteen lists, however each is held.
uint64_t countMidiNotes(const MidiNoteList& lists);

// Frees all sixteen lists and empties every listHead.
void clearMidiNoteLists(MidiNoteList& lists);

}  // namespace tovra
