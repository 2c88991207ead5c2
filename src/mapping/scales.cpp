// Built-in scales, user's scales and pitch functions.
#include "mapping/scales.h"

#include <strings.h>

#include "base/numbers.h"

namespace tovra {
namespace {

constexpr size_t kMaxUserDegrees = 50;

int lowSevenBits(int64_t value) { return static_cast<int>(value & 0x7F); }

// q * m + t reduced to its low seven bits. Unsigned arithmetic wraps modulo 2^64, a multiple of
// 128, so the low bits are right even where the exact product would not fit 64 bits (the lowest
// offset stepping over a one-degree user's scale whose degree is near the 32-bit limit).
int lowSevenBitsOf(int64_t q, int64_t m, int64_t t) {
  const uint64_t sum = static_cast<uint64_t>(q) * static_cast<uint64_t>(m) + static_cast<uint64_t>(t);
  return static_cast<int>(sum & 0x7F);
}

int64_t floorDiv(int64_t a, int64_t m) {
  int64_t q = a / m;
  if ((a % m != 0) && ((a < 0) != (m < 0))) --q;
  return q;
}

const Scale kScales[kBuiltinScaleCount] = {
    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {{0, 2, 4, 5, 7, 9, 11, 12}},
    {{0, 4, 7, 9, 10, 12}},
    {{0, 2, 3, 5, 7, 8, 11, 12}},
    {{0, 2, 3, 4, 7, 8, 9, 10, 12}},
    {{0, 2, 4, 6, 8, 10, 12}},
    {{0, 1, 3, 4, 6, 7, 9, 10, 12}},
};

}  // namespace

const char* const kScaleWords[kBuiltinScaleCount] = {"twelvetone", "major", "penta1",    "minor",
                                                     "blue1",      "whole", "diminished"};
const char* const kPitchFunctionWords[kPitchFunctionCount] = {"constant", "slideto", "steps", "ignore"};

int pitchConstant(int32_t, const Scale&) { return 0; }

int pitchIgnore(int32_t offset, const Scale&) { return lowSevenBits(offset); }

int pitchSteps(int32_t offset, const Scale& scale) {
  const int64_t n = scale.n();
  const int64_t q = floorDiv(offset, n);
  const int64_t r = offset - q * n;
  return lowSevenBitsOf(q, scale.octave(), scale.degrees[static_cast<size_t>(r)]);
}

int pitchSlideTo(int32_t offset, const Scale& scale) {
  const int64_t oct = scale.octave();
  const int64_t q = floorDiv(offset, oct);
  const int64_t r = offset - q * oct;
  size_t i = 0;
  while (scale.degrees[i] < r) ++i;  // stops at the octave element at the latest
  return lowSevenBitsOf(q, oct, scale.degrees[i]);
}

const Scale& builtinScale(int which) { return kScales[which]; }

const Scale* findScale(const std::string& word) {
  for (int i = 0; i < kBuiltinScaleCount; ++i) {
    if (strcasecmp(word.c_str(), kScaleWords[i]) == 0) return &kScales[i];
  }
  return nullptr;
}

PitchFunction findPitchFunction(const std::string& word) {
  if (strcasecmp(word.c_str(), "constant") == 0) return pitchConstant;
  if (strcasecmp(word.c_str(), "slideto") == 0) return pitchSlideTo;
  if (strcasecmp(word.c_str(), "steps") == 0) return pitchSteps;
  if (strcasecmp(word.c_str(), "ignore") == 0) return pitchIgnore;
  return nullptr;
}

std::unique_ptr<Scale> parseUserScale(const std::string& text) {
  std::vector<int64_t> kept;
  size_t i = 0;
  while (i < text.size() && kept.size() < kMaxUserDegrees) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    if (i >= text.size()) break;
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != ',') ++end;
    std::string token = text.substr(i, end - i);
    int32_t v = parseInt(token.c_str());
    if (v > 0) kept.push_back(static_cast<int64_t>(v) - 1);
    i = end;
  }
  if (kept.empty()) return nullptr;
  auto scale = std::make_unique<Scale>();
  scale->degrees = kept;
  scale->degrees.push_back(12 * (floorDiv(kept.back(), 12) + 1) + kept.front());
  return scale;
}

}  // namespace tovra
