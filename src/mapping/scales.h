// Scales and the pitch functions that bend a pitch offset onto a scale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovra {

// Degrees in semitones above the root, followed by the octave element (the period of the
// pattern) at index n. Kept in 64 bits so a user's degree near the 32-bit limit cannot overflow.
struct Scale {
  std::vector<int64_t> degrees;  // n + 1 entries
  int64_t n() const { return static_cast<int64_t>(degrees.size()) - 1; }
  int64_t octave() const { return degrees.back(); }
};

// A pitch function: a signed offset and a scale give a note offset from 0 to 127.
using PitchFunction = int (*)(int32_t offset, const Scale& scale);

int pitchConstant(int32_t offset, const Scale& scale);  // always 0
int pitchSteps(int32_t offset, const Scale& scale);     // offset counts scale degrees
int pitchSlideTo(int32_t offset, const Scale& scale);   // offset in semitones, raised to a scale tone
int pitchIgnore(int32_t offset, const Scale& scale);    // offset itself

// The seven built-in scales, constant for the run.
enum BuiltinScale { kTwelveTone, kMajor, kPenta1, kMinor, kBlue1, kWhole, kDiminished, kBuiltinScaleCount };

// The map file's words for the built-in scales (in BuiltinScale order) and the pitch functions.
extern const char* const kScaleWords[kBuiltinScaleCount];
constexpr int kPitchFunctionCount = 4;
extern const char* const kPitchFunctionWords[kPitchFunctionCount];
const Scale& builtinScale(int which);

// Lookups by map-file word (already without white space; compared without regard to case).
const Scale* findScale(const std::string& word);
PitchFunction findPitchFunction(const std::string& word);

// A user's scale from a list of 1-based semitone numbers separated by blanks or commas; numbers
// of 0 or less are skipped, at most 50 are kept. None when no number is usable.
std::unique_ptr<Scale> parseUserScale(const std::string& text);

}  // namespace tovra
