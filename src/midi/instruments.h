// General MIDI names: the 128 programs and the percussion keys of channel 10, for legends,
// summaries, note lists and scores.
#pragma once

#include <cstdint>

namespace tovra {

// The General MIDI name of program 0..127 ("Acoustic Grand Piano"); "" outside that range.
const char* instrumentName(int program);

// The General MIDI percussion name of key 35..81 on channel 10 ("Acoustic Bass Drum"); "" for
// any other key.
const char* drumName(int key);

constexpr int kFirstDrumKey = 35;
constexpr int kLastDrumKey = 81;

}  // namespace tovra
