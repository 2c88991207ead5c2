// The ten maps that say which turtle quantities become a note's pitch, duration and velocity,
// how widely each is spread and which scale shapes the pitch; and the map file that sets them.
//
// Map file: one "key = value" per line, keys without regard to case, "#" starts a comment and a
// line beginning with "@" ends the file. "mapnumber = n" directs the following lines to map n.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "mapping/scales.h"
#include "turtle/turtle.h"

namespace tovra {

constexpr int kMapCount = 10;

struct MapRecord {
  int pitch = kVarX;  // mappable quantity driving the pitch
  int duration = kVarDrawLength;
  int velocity = kVarFx;
  float pspread = 1.0f;      // -4 to 4
  float dspread = 1.0f;      // -8 to 8
  float vspread = 1.0f;      // -8 to 8
  float dmultiplier = 4.0f;  // 4 times the map file's value, 0 to 16
  const Scale* scale = &builtinScale(kMajor);
  PitchFunction scalefn = pitchSlideTo;
  int32_t transpose = 0;
  bool tstack = false;
  bool fstacks = false;
};

// What the note routines work with: a copy of one record's note fields.
struct CurrentMap {
  int pitch = kVarX;
  int duration = kVarDrawLength;
  int velocity = kVarFx;
  float pspread = 1.0f, dspread = 1.0f, vspread = 1.0f, dmultiplier = 4.0f;
  const Scale* scale = &builtinScale(kMajor);
  PitchFunction scalefn = pitchSlideTo;
};

struct Maps {
  std::array<MapRecord, kMapCount> records;
  std::vector<std::unique_ptr<Scale>> userScales;  // live until the run ends
  CurrentMap current;
  bool tstackInForce = false;
  bool fstacksInForce = false;
  // Process-wide settings of the map file.
  int32_t tempo = 120;  // quarter notes per minute
  bool writeParameters = true;
  bool haveSeed = false;
  int32_t seed = 0;
};

// Sets all ten records to their defaults.
void initMapRecords(Maps& maps);

// What readMapText ended with.
enum class MapReadResult {
  kDone = 0,  // the text was applied
  kTooLarge,  // more than kInputLimit bytes (base/text.h): nothing was applied
  kCount
};
inline constexpr const char* kMapReadMessages[] = {"", "larger than 64 MiB, or it never ends; nothing was read or written"};
static_assert(std::size(kMapReadMessages) == static_cast<size_t>(MapReadResult::kCount),
              "one message per map reader result");

// Reads and applies a map file's text, each line whole (a zero byte ends its text). With
// diagnostics, every line the reader had to guess at (an unknown key, scale, pitch function or
// quantity, a value that is not all number or lies outside its range, a switch that is neither on
// nor off, a line without "=") is reported there as a place in path, with what was done instead.
MapReadResult readMapText(Maps& maps, std::string_view text, const std::string& path,
                          Diagnostics* diagnostics = nullptr);

// Copies record k's note fields into the current map; with switches, also the two stack switches.
void makeMapCurrent(Maps& maps, int k, bool withSwitches);

// The mappable quantity named by a map-file word; -1 when none. "statelength" is accepted only
// when allowStateLength is set (the "pitch" key).
int findVariable(const std::string& word, bool allowStateLength);

}  // namespace tovra
