// The checks after the interpretation.
#include "interpret/checks.h"

#include <array>

#include "midi/format.h"

namespace tovra {

namespace {

// The time of event `at` on a list: the deltas summed from its head.
uint32_t timeOf(const MidiEvent* head, const MidiEvent* at) {
  uint32_t time = 0;
  for (const MidiEvent* e = head; e != nullptr; e = e->next) {
    time += e->delta;
    if (e == at) break;
  }
  return time;
}

}  // namespace

// The events are walked moment by moment (a moment: an event and those behind it at delta 0), in
// list order; a list holds note-ons and note-offs alone. At one moment the note-offs count first:
// a note-on whose key still sounds takes at once the offs of that key still to come in its moment,
// which are then skipped when they are met. Each moment's offs are counted by key before it is
// walked, so a note-on knows how many are still to come without looking ahead: two visits of each
// event however many pile up at one moment. The time of a list's first re-strike is summed
// afterwards, so the walk adds up nothing.
Restrikes countRestrikes(const MidiNoteList& lists) {
  static_assert((kNoteOn & 0x10) != 0 && (kNoteOff & 0x10) == 0, "the two types differ in one bit");
  Restrikes found;
  for (int list = 0; list < kChannelLists; ++list) {
    std::array<int32_t, 128> sounding{};
    std::array<int32_t, 128> taken{};      // offs of the moment already counted by a note-on
    std::array<int32_t, 128> offsAhead{};  // offs of the moment not yet walked past
    const MidiEvent* const head = lists.listHead[static_cast<size_t>(list)];
    const MidiEvent* first = nullptr;  // the list's first re-strike
    int64_t count = 0;
    for (const MidiEvent* moment = head; moment != nullptr;) {
      const MidiEvent* end = moment->next;
      while (end != nullptr && end->delta == 0) end = end->next;
      for (const MidiEvent* e = moment; e != end; e = e->next) {
        if ((e->status & 0x10) == 0) ++offsAhead[e->data1 & 0x7F];
      }
      for (const MidiEvent* e = moment; e != end; e = e->next) {
        const size_t key = e->data1 & 0x7F;
        if ((e->status & 0x10) == 0) {  // a note-off
          --offsAhead[key];
          if (taken[key] != 0) {
            --taken[key];
          } else if (sounding[key] > 0) {
            --sounding[key];
          }
          continue;
        }
        if (sounding[key] > 0) {
          const int32_t later = offsAhead[key] - taken[key];
          if (later > 0) {
            taken[key] += later;
            sounding[key] = sounding[key] > later ? sounding[key] - later : 0;
          }
          if (sounding[key] > 0 && count++ == 0) first = e;
        }
        ++sounding[key];
      }
      moment = end;  // every offsAhead is back at 0
    }
    if (count == 0) continue;
    const uint32_t time = timeOf(head, first);
    if (found.count == 0 || time < found.firstTick) {
      found.firstTick = time;
      found.firstChannel = list;
      found.firstKey = first->data1 & 0x7F;
    }
    found.count += count;
  }
  return found;
}

std::string noteName(int key) {
  static const char* const kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return std::string(kNames[key % 12]) + std::to_string(key / 12 - 1);
}

namespace {

std::string times(int64_t count) {
  return count == 1 ? "once" : std::to_string(count) + " times";
}

}  // namespace

int reportPlayChecks(Diagnostics& diagnostics, const std::string& fileName, const PlayChecks& checks,
                     const Restrikes& restrikes, bool percussionUsed) {
  int told = 0;
  const std::string& file = fileName;
  if (checks.pitch.count > 0) {
    const WrapCount& w = checks.pitch;
    warn(diagnostics, file,
         "a transposition took the pitch beyond 0..127 %s, where it wrapped round; the first, %lld at symbol %llu "
         "('%c') of the production, became %d (%s)",
         times(w.count).c_str(), static_cast<long long>(w.value), static_cast<unsigned long long>(w.symbol + 1),
         w.letter, static_cast<int>(w.became), w.became == 0 ? "no note: silence" : noteName(w.became).c_str());
    ++told;
  }
  if (checks.program.count > 0) {
    const WrapCount& w = checks.program;
    warn(diagnostics, file,
         "an instrument above 127 wrapped round %s; the first, %lld at symbol %llu ('c') of the production, became "
         "program %d (c(127) is the way to program 0)",
         times(w.count).c_str(), static_cast<long long>(w.value), static_cast<unsigned long long>(w.symbol + 1),
         static_cast<int>(w.became));
    ++told;
  }
  if (checks.map.count > 0) {
    const WrapCount& w = checks.map;
    warn(diagnostics, file,
         "a map number beyond 0..9 wrapped round %s; the first, m(%lld) at symbol %llu of the production, used map %d",
         times(w.count).c_str(), static_cast<long long>(w.value), static_cast<unsigned long long>(w.symbol + 1),
         static_cast<int>(w.became));
    ++told;
  }
  if (checks.channel.count > 0) {
    const WrapCount& w = checks.channel;
    warn(diagnostics, file,
         "a channel beyond 16 wrapped round %s; the first, %lld at symbol %llu ('%c') of the production, became "
         "channel %d",
         times(w.count).c_str(), static_cast<long long>(w.value), static_cast<unsigned long long>(w.symbol + 1),
         w.letter, static_cast<int>(w.became));
    ++told;
  }
  if (checks.drums.count > 0 && percussionUsed) {
    const WrapCount& w = checks.drums;
    warn(diagnostics, file,
         "a voice landed on channel 10, the percussion channel, without naming it, %s; the first at symbol %llu "
         "('%c') of the production (its notes play as drums; name a channel with {n or *n)",
         times(w.count).c_str(), static_cast<unsigned long long>(w.symbol + 1), w.letter);
    ++told;
  }
  if (restrikes.count > 0) {
    warn(diagnostics, file,
         "a key was struck again while it still sounded, %s; the first at tick %lu on channel %d (%s): the voices "
         "pile up",
         times(restrikes.count).c_str(), static_cast<unsigned long>(restrikes.firstTick), restrikes.firstChannel + 1,
         noteName(restrikes.firstKey).c_str());
    ++told;
  }
  return told;
}

}  // namespace tovra
