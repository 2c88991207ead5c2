// The checks after the interpretation.
#include "interpret/checks.h"

#include <array>

#include "midi/format.h"

namespace tovra {

Restrikes countRestrikes(const MidiNoteList& lists) {
  Restrikes found;
  for (int list = 0; list < kChannelLists; ++list) {
    std::array<int32_t, 128> sounding{};
    uint32_t time = 0;
    for (const MidiEvent* group = lists.listHead[static_cast<size_t>(list)]; group != nullptr;) {
      time += group->delta;
      const MidiEvent* end = group->next;
      while (end != nullptr && end->delta == 0) end = end->next;
      for (const MidiEvent* e = group; e != end; e = e->next) {
        if ((e->status & kTypeMask) == kNoteOff && sounding[e->data1 & 0x7F] > 0) --sounding[e->data1 & 0x7F];
      }
      for (const MidiEvent* e = group; e != end; e = e->next) {
        if ((e->status & kTypeMask) != kNoteOn) continue;
        int32_t& key = sounding[e->data1 & 0x7F];
        if (key > 0 && (found.count++ == 0 || time < found.firstTick)) {
          found.firstTick = time;
          found.firstChannel = list;
          found.firstKey = e->data1 & 0x7F;
        }
        ++key;
      }
      group = end;
    }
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
