// What a Standard MIDI File holds, read from its bytes: its length in seconds through the tempo
// map, and its notes, channels and programs. Any format, any time division; chunks of unknown
// kinds are skipped.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

namespace tovra {

struct MidiFacts {
  uint64_t lastTick = 0;      // of the latest event of any track
  double seconds = 0;         // when that event sounds
  uint64_t notes = 0;         // note-ons with a velocity above 0
  std::bitset<16> channels;   // the channels those notes are on
  std::bitset<128> programs;  // the programs the program changes name (not channel 10's drum kits)
  int32_t tempoMicroseconds = 500000;  // the first tempo event's, a quarter note
};

// False with a reason ("not a MIDI file", "a track ends in the middle of an event", ...) when the
// bytes are not a readable MIDI file; facts are then incomplete.
bool scanMidiFile(const std::string& bytes, MidiFacts& facts, std::string& reason);

// The same for the file at path, read through a small window rather than held in memory.
bool scanMidiFileAt(const std::string& path, MidiFacts& facts, std::string& reason);

}  // namespace tovra
