// Fuzz target: the map file reader, then every record made current and its pitch function asked
// for a spread of offsets (the extremes included), as the note routines would.
//
// The records are also compared with a plain reference reader that applies the key table line by
// line: whole lines, the rest of a line cut at a zero byte, a UTF-8 byte-order mark before the
// first line skipped, comment and white-space rules, every key and value kind.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/numbers.h"

#include "fuzz/fuzz_support.h"
#include "mapping/maps.h"
#include "mapping/scales.h"

namespace {

// Spelled out instead of calling isspace, so the answer does not depend on the locale and bytes
// above 127 need no cast.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Removes white space inside the text as well as around it, so a key typed as "map number" matches
// "mapnumber".
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!space(c)) out += c;
  }
  return out;
}

// Only the first argument is folded to lower case, and only for A to Z, so the second must already
// be in lower case.
bool same(const std::string& a, const char* b) {
  const std::string w(b);
  if (a.size() != w.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = w[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Returns the variable's id, or -1 for an unknown word, which callers take as "keep the present
// binding". The word must come in squeezed. With pitch set, "statelength" is accepted too and
// means the same as "length"; the duration and velocity keys do not take it.
int variable(const std::string& word, bool pitch) {
  // clang-format off
  static const std::pair<const char*, int> names[] = {
      {"x", tovra::kVarX},          {"y", tovra::kVarY},        {"z", tovra::kVarZ},
      {"forwardx", tovra::kVarFx},  {"fx", tovra::kVarFx},      {"forwardy", tovra::kVarFy},
      {"fy", tovra::kVarFy},        {"forwardz", tovra::kVarFz}, {"fz", tovra::kVarFz},
      {"upx", tovra::kVarUx},       {"ux", tovra::kVarUx},      {"upy", tovra::kVarUy},
      {"uy", tovra::kVarUy},        {"upz", tovra::kVarUz},     {"uz", tovra::kVarUz},
      {"leftx", tovra::kVarLx},     {"lx", tovra::kVarLx},      {"lefty", tovra::kVarLy},
      {"ly", tovra::kVarLy},        {"leftz", tovra::kVarLz},   {"lz", tovra::kVarLz},
      {"length", tovra::kVarLength}, {"drawlength", tovra::kVarDrawLength}, {"dlength", tovra::kVarDrawLength},
      {"thickness", tovra::kVarThickness}, {"thick", tovra::kVarThickness}};
  // clang-format on
  for (const auto& n : names) {
    if (same(word, n.first)) return n.second;
  }
  if (pitch && same(word, "statelength")) return tovra::kVarLength;
  return -1;
}

// What the reference expects of one record's scale: a built-in one, a user's list, or (for a
// list the reader may cut: over 59 characters or 50 numbers) nothing in particular.
struct ExpectedScale {
  enum Kind { kBuiltin, kUser, kUnknown } kind = kBuiltin;
  int builtin = tovra::kMajor;
  // Zero-based degrees with the octave element last, filled only for kUser. They are 64 bits wide
  // because the octave element of a degree near the 32-bit limit would not fit in 32.
  std::vector<int64_t> degrees;
};

struct ExpectedRecord {
  // Supplies the default values as well as the expected ones. Its own scale pointer is not used in
  // the comparison; the scale member below stands in for it.
  tovra::MapRecord fields;
  ExpectedScale scale;
};

struct Expected {
  ExpectedRecord records[tovra::kMapCount];
  int32_t tempo = 120;
  bool writeParameters = true;
  bool haveSeed = false;
  int32_t seed = 0;
};

// Narrows to float before comparing with the limits, because the records hold floats and are later
// compared for exact equality.
float clamp(double v, float low, float high) {
  float f = static_cast<float>(v);
  return f > high ? high : (f < low ? low : f);
}

// A value that starts with a digit is a list of degrees, anything else the name of a built-in
// scale. A value that yields neither leaves the record's scale as an earlier line set it.
void applyScale(ExpectedRecord& r, const std::string& value) {
  static const char* words[] = {"twelvetone", "major", "penta1", "minor", "blue1", "whole", "diminished"};
  if (!value.empty() && value[0] >= '0' && value[0] <= '9') {
    std::vector<int64_t> kept;
    size_t i = 0;
    while (i < value.size()) {
      while (i < value.size() && (value[i] == ' ' || value[i] == ',')) ++i;
      size_t j = i;
      while (j < value.size() && value[j] != ' ' && value[j] != ',') ++j;
      if (j > i) {
        // Users count degrees from 1 and the record from 0, so "1,3,5" is kept as 0, 2, 4. Zero
        // and negative numbers are dropped. Only spaces and commas separate numbers here; a tab
        // stays inside its token.
        const int32_t v = tovra::parseInt(value.substr(i, j - i).c_str());
        if (v > 0) kept.push_back(static_cast<int64_t>(v) - 1);
      }
      i = j;
    }
    if (kept.empty()) return;
    // The length is that of the whole value, trailing blanks included, while the count covers only
    // the numbers kept.
    if (value.size() > 59 || kept.size() > 50) {
      r.scale.kind = ExpectedScale::kUnknown;
      return;
    }
    // The octave element is the first degree moved up to the octave above the last one. For 0, 2,
    // 4 it is 12 * (4 / 12 + 1) + 0 = 12; for "3 15", kept as 2, 14, it is 12 * (14 / 12 + 1) + 2
    // = 26.
    kept.push_back(12 * (kept.back() / 12 + 1) + kept.front());
    r.scale.kind = ExpectedScale::kUser;
    r.scale.degrees = kept;
    return;
  }
  const std::string word = squeezed(value);
  // The position in words is the scale's number, so the table must keep the order of the built-in
  // scales and have at least kBuiltinScaleCount entries.
  for (int k = 0; k < tovra::kBuiltinScaleCount; ++k) {
    if (same(word, words[k])) {
      r.scale.kind = ExpectedScale::kBuiltin;
      r.scale.builtin = k;
    }
  }
}

Expected referenceMaps(std::string_view file) {
  using namespace tovra;
  Expected e;
  // Record that the following lines fill. Lines before the first mapnumber go to record 0, and
  // returning to a record later adds to what it already holds.
  int target = 0;
  size_t at = 0;
  while (at < file.size()) {
    // One whole line, ending after a line feed; a zero byte ends its text.
    size_t end = at;
    while (end < file.size()) {
      if (file[end++] == '\n') break;
    }
    std::string line(file.substr(at, end - at));
    const bool first = at == 0;
    at = end;
    line = line.substr(0, line.find('\0'));
    size_t start = 0;
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;  // a byte-order mark is skipped
    while (start < line.size() && space(line[start])) ++start;
    std::string text = line.substr(start);
    // A comment sign cuts the line wherever it stands, even inside a value, and the line feed goes
    // with it.
    text = text.substr(0, text.find_first_of("#\n"));
    // An @ as the first character after white space ends the whole file, not just this line.
    if (!text.empty() && text[0] == '@') break;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    // The first equals sign splits the line; later ones belong to the value.
    const std::string key = squeezed(text.substr(0, equals));
    size_t v0 = equals + 1;
    while (v0 < text.size() && space(text[v0])) ++v0;
    const std::string value = text.substr(v0);
    const char* v = value.c_str();
    ExpectedRecord& r = e.records[target];
    if (same(key, "mapnumber")) {
      const int32_t n = parseInt(v);
      // A number outside 0 to 9 selects record 0, which also keeps the index within the array.
      target = n >= 0 && n <= 9 ? n : 0;
    } else if (same(key, "tempo")) {
      if (parseInt(v) > 0) e.tempo = parseInt(v);  // the program keeps its tempo for 0 or less
    } else if (same(key, "transpose")) {
      r.fields.transpose = parseInt(v);
    } else if (same(key, "pspread")) {
      r.fields.pspread = clamp(parseReal(v), -4.0f, 4.0f);
    } else if (same(key, "dspread")) {
      r.fields.dspread = clamp(parseReal(v), -8.0f, 8.0f);
    } else if (same(key, "vspread")) {
      r.fields.vspread = clamp(parseReal(v), -8.0f, 8.0f);
    } else if (same(key, "pitch")) {
      if (int id = variable(squeezed(value), true); id >= 0) r.fields.pitch = id;
    } else if (same(key, "duration")) {
      if (int id = variable(squeezed(value), false); id >= 0) r.fields.duration = id;
    } else if (same(key, "velocity") || same(key, "volume")) {
      if (int id = variable(squeezed(value), false); id >= 0) r.fields.velocity = id;
    } else if (same(key, "scale")) {
      applyScale(r, value);
    } else if (same(key, "scalefn")) {
      const std::string w = squeezed(value);
      if (same(w, "constant")) r.fields.scalefn = pitchConstant;
      if (same(w, "slideto")) r.fields.scalefn = pitchSlideTo;
      if (same(w, "steps")) r.fields.scalefn = pitchSteps;
      if (same(w, "ignore")) r.fields.scalefn = pitchIgnore;
    } else if (same(key, "dmultiplier")) {
      // The sign is dropped and the value scaled by 4 before the cap: -0.5 gives 2, and 5 gives
      // 20, cut to 16.
      const float m = static_cast<float>(4.0 * std::fabs(parseReal(v)));
      r.fields.dmultiplier = m > 16.0f ? 16.0f : m;
    } else if (same(key, "tstack") || same(key, "transposestack") || same(key, "fstacks") ||
               same(key, "factorstacks")) {
      const std::string w = squeezed(value);
      // The stack switches turn on only for these four words; any other value, an empty one
      // included, turns them off. The writeparameters key below works the other way round and
      // stays on unless it reads an off word.
      const bool on = same(w, "1") || same(w, "yes") || same(w, "y") || same(w, "on");
      if (same(key, "tstack") || same(key, "transposestack"))
        r.fields.tstack = on;
      else
        r.fields.fstacks = on;
    } else if (same(key, "seed") || same(key, "randomseed")) {
      e.seed = parseInt(v);
      e.haveSeed = true;
    } else if (same(key, "writeparameters")) {
      const std::string w = squeezed(value);
      e.writeParameters = !(same(w, "0") || same(w, "no") || same(w, "n") || same(w, "off"));
    }
  }
  return e;
}

// Floats are compared exactly, so the reference must do its narrowing and clamping in the same
// steps as the reader. A change to a key's rule in the reader has to be made in referenceMaps()
// too.
void compareWithReference(const tovra::Maps& maps, const Expected& e) {
  using namespace tovra;
  if (maps.tempo != e.tempo) tovra_fuzz::fail("reference: tempo differs");
  if (maps.writeParameters != e.writeParameters) tovra_fuzz::fail("reference: parameters switch differs");
  // The seed's value counts only when the text gave one.
  if (maps.haveSeed != e.haveSeed || (e.haveSeed && maps.seed != e.seed)) tovra_fuzz::fail("reference: seed differs");
  for (int k = 0; k < kMapCount; ++k) {
    const MapRecord& got = maps.records[k];
    const ExpectedRecord& want = e.records[k];
    const MapRecord& f = want.fields;
    if (got.pitch != f.pitch || got.duration != f.duration || got.velocity != f.velocity) {
      tovra_fuzz::fail("reference: a variable binding differs");
    }
    if (got.pspread != f.pspread || got.dspread != f.dspread || got.vspread != f.vspread) {
      tovra_fuzz::fail("reference: a spread differs");
    }
    if (got.dmultiplier != f.dmultiplier) tovra_fuzz::fail("reference: dmultiplier differs");
    if (got.scalefn != f.scalefn) tovra_fuzz::fail("reference: scalefn differs");
    if (got.transpose != f.transpose) tovra_fuzz::fail("reference: transpose differs");
    if (got.tstack != f.tstack || got.fstacks != f.fstacks) tovra_fuzz::fail("reference: a stack switch differs");
    switch (want.scale.kind) {
      case ExpectedScale::kBuiltin:
        // Compared by address: the record must point at the shared built-in scale, and an equal
        // copy would not pass.
        if (got.scale != &builtinScale(want.scale.builtin)) tovra_fuzz::fail("reference: built-in scale differs");
        break;
      case ExpectedScale::kUser:
        // Compared by content, octave element included, since a user's list has no shared object
        // to point at.
        if (got.scale->degrees != want.scale.degrees) tovra_fuzz::fail("reference: user's scale differs");
        break;
      // Nothing is compared here, but the range checks after the comparison still cover such a
      // scale.
      case ExpectedScale::kUnknown: break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovra;
  Maps maps;
  initMapRecords(maps);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // There is no such thing as a malformed map here: whatever the bytes, the reader has to finish
  // with kDone.
  if (readMapText(maps, text, "fuzz.ini") != MapReadResult::kDone) tovra_fuzz::fail("a map file was not read");
  compareWithReference(maps, referenceMaps(std::string_view(reinterpret_cast<const char*>(data), size)));

  // Both ends of the 32-bit range, where negating or adding could overflow, and values on either
  // side of zero, of an octave (12) and of the highest MIDI key (127).
  static const int32_t offsets[] = {std::numeric_limits<int32_t>::min(),
                                    -2147483647,
                                    -1000000,
                                    -128,
                                    -127,
                                    -60,
                                    -13,
                                    -12,
                                    -1,
                                    0,
                                    1,
                                    11,
                                    12,
                                    13,
                                    67,
                                    127,
                                    128,
                                    1000000,
                                    2147483647};
  for (int k = 0; k < kMapCount; ++k) {
    const MapRecord& record = maps.records[k];
    // The range tests are written as a negated "inside", so a NaN, for which every comparison is
    // false, fails them too.
    if (!(record.pspread >= -4.0f && record.pspread <= 4.0f)) tovra_fuzz::fail("pspread outside -4 to 4");
    if (!(record.dspread >= -8.0f && record.dspread <= 8.0f)) tovra_fuzz::fail("dspread outside -8 to 8");
    if (!(record.vspread >= -8.0f && record.vspread <= 8.0f)) tovra_fuzz::fail("vspread outside -8 to 8");
    if (!(record.dmultiplier >= 0.0f && record.dmultiplier <= 16.0f)) tovra_fuzz::fail("dmultiplier outside 0 to 16");
    // Must come before the next check, which follows the scale pointer.
    if (record.scale == nullptr || record.scalefn == nullptr) tovra_fuzz::fail("record without scale");
    if (record.scale->degrees.empty()) tovra_fuzz::fail("scale without octave element");
    // The calls below go through maps.current, so each record has to be made current before its
    // function is tried.
    makeMapCurrent(maps, k, true);
    for (int32_t offset : offsets) {
      const int note = maps.current.scalefn(offset, *maps.current.scale);
      if (note < 0 || note > 127) tovra_fuzz::fail("pitch function result outside 0 to 127");
    }
  }
  return 0;
}
