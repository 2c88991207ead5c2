// Map records and the map file reader.
#include "mapping/maps.h"

#include <strings.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/text.h"
#include "base/diagnostics.h"
#include "base/numbers.h"

namespace tovra {
namespace {

// Inner white space goes too, not only that at the ends, so a key written "map number" is matched
// as "mapnumber".
std::string withoutWhiteSpace(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!isWhiteSpace(c)) out.push_back(c);
  }
  return out;
}

bool sameWord(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

float limited(double value, float low, float high) {
  float v = static_cast<float>(value);
  if (v > high) v = high;
  if (v < low) v = low;
  return v;
}

// The on and off lists share no word, and a word can fail both, the empty one included; the
// callers settle that third case with a default.
bool switchOn(const std::string& word) {
  return sameWord(word, "1") || sameWord(word, "yes") || sameWord(word, "y") || sameWord(word, "on");
}

bool switchOff(const std::string& word) {
  return sameWord(word, "0") || sameWord(word, "no") || sameWord(word, "n") || sameWord(word, "off");
}

// The words that name the fifteen quantities, in the order the suggestions list them.
// "statelength" is the state's length, for the pitch key only.
struct QuantityName {
  const char* word;
  int id;
};
// clang-format off
constexpr QuantityName kQuantityNames[] = {
    {"x", kVarX},         {"y", kVarY},         {"z", kVarZ},
    {"forwardx", kVarFx}, {"forwardy", kVarFy}, {"forwardz", kVarFz},
    {"upx", kVarUx},      {"upy", kVarUy},      {"upz", kVarUz},
    {"leftx", kVarLx},    {"lefty", kVarLy},    {"leftz", kVarLz},
    {"fx", kVarFx},       {"fy", kVarFy},       {"fz", kVarFz},
    {"ux", kVarUx},       {"uy", kVarUy},       {"uz", kVarUz},
    {"lx", kVarLx},       {"ly", kVarLy},       {"lz", kVarLz},
    {"length", kVarLength}, {"drawlength", kVarDrawLength}, {"dlength", kVarDrawLength},
    {"thickness", kVarThickness}, {"thick", kVarThickness}, {"statelength", kVarLength},
};
// clang-format on
constexpr const char* kStateLengthWord = "statelength";

// N is deduced from the table, so a new entry is listed without further change. The array is
// returned by value, so a caller that passes on data() has to keep it alive meanwhile.
template <typename Entry, size_t N>
std::array<const char*, N> wordsOf(const Entry (&entries)[N]) {
  std::array<const char*, N> words{};
  for (size_t i = 0; i < N; ++i) words[i] = entries[i].word;
  return words;
}

std::string withoutTrailingSpace(std::string text) {
  while (!text.empty() && isWhiteSpace(text.back())) text.pop_back();
  return text;
}

// True when the whole text is a decimal number as the map file writes one: sign, digits, an
// optional fraction and exponent (whole: digits only).
bool isWholeNumberText(const std::string& text, bool whole) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  // A whole number has to end here, so "3.0" and "1e2" are refused although they are decimal
  // numbers.
  if (whole) return digits > 0 && i == text.size();
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  // digits counts both sides of the point, so "5." and ".5" pass while "." and a lone sign fail.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t e = i + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    size_t expDigits = 0;
    while (e < text.size() && isDigit(text[e])) ++e, ++expDigits;
    // An exponent without digits is not consumed: for "2e+" i stays on the "e" and the final test
    // fails.
    if (expDigits > 0) i = e;
  }
  return i == text.size();
}

std::string knownList(const char* const* words, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += (i == 0 ? "" : ", ") + std::string(words[i]);
  return list;
}

// "(did you mean 'x'?)" for a word near one of the candidates, else the list of them all.
std::string suggestion(const std::string& word, const char* const* words, size_t count) {
  std::string nearest = nearestWord(word, words, static_cast<int>(count));
  if (!nearest.empty()) return "did you mean '" + nearest + "'?";
  return "known: " + knownList(words, count);
}

// The state of one reading. readMapText sets line and hands each key and value to apply, which
// finds the method in kMapKeys; that method writes straight into maps. A doubtful value does not
// stop the reading: it is limited, replaced by a default or dropped in favour of the old one, and
// note reports it.
struct Reader {
  Maps& maps;
  Diagnostics* diagnostics = nullptr;
  std::string path;
  int line = 0;
  // Index of the record the keys write to. It carries over from line to line, so lines before any
  // mapnumber go to map 0; mapNumber keeps it between 0 and kMapCount - 1.
  int target = 0;

  MapRecord& record() { return maps.records[target]; }

  template <typename... Args>
  void note(const char* format, Args... args) {
    if (diagnostics == nullptr) return;
    // Without arguments the text itself is printed through "%s", so a percent sign in it is not
    // taken as a conversion.
    if constexpr (sizeof...(Args) == 0) {
      warn(*diagnostics, placeOf(path, line), "%s", format);
    } else {
      warn(*diagnostics, placeOf(path, line), format, args...);
    }
  }

  // Reports a value that is not all number, with what the reading took from it.
  void checkNumber(const std::string& key, const std::string& value, bool whole) {
    if (diagnostics == nullptr) return;
    const std::string text = withoutTrailingSpace(value);
    if (isWholeNumberText(text, whole)) return;
    if (text.empty()) {
      note("%s has no value; 0 used", key.c_str());
    } else if (whole) {
      note("%s: '%s' is not a whole number; read as %d", key.c_str(), text.c_str(),
           static_cast<int>(parseInt(text.c_str())));
    } else if (text.find(',') != std::string::npos) {
      note("%s: '%s' is not a number; read as %g (a decimal point is written '.')", key.c_str(), text.c_str(),
           parseReal(text.c_str()));
    } else {
      note("%s: '%s' is not a number; read as %g", key.c_str(), text.c_str(), parseReal(text.c_str()));
    }
  }

  // Stores the value limited to the range -bound to bound: "pspread = 5" with bound 4 stores 4 and
  // reports it.
  void spread(const std::string& key, const std::string& value, float& field, float bound) {
    checkNumber(key, value, false);
    const double read = parseReal(value.c_str());
    field = limited(read, -bound, bound);
    // Compares with the value narrowed to float, not with the double: 0.1 differs between the two
    // types and would otherwise be reported as out of range.
    if (static_cast<double>(field) != static_cast<double>(static_cast<float>(read))) {
      note("%s %g is outside -%g to %g; %g used", key.c_str(), read, static_cast<double>(bound),
           static_cast<double>(bound), static_cast<double>(field));
    }
  }

  void quantity(const std::string& key, const std::string& value, int& field, bool allowStateLength) {
    const std::string word = withoutWhiteSpace(value);
    int id = findVariable(word, allowStateLength);
    if (id >= 0) {
      field = id;
      return;
    }
    // A second lookup with statelength allowed tells a word refused for this key from one that is
    // not in the table: "duration = statelength" ends here.
    if (!allowStateLength && findVariable(word, true) >= 0) {
      note("%s = %s: statelength is for the pitch only; the map keeps its %s quantity", key.c_str(), word.c_str(),
           key.c_str());
    } else {
      const auto words = wordsOf(kQuantityNames);
      note("unknown quantity '%s' for %s; the map keeps its %s quantity (%s)", word.c_str(), key.c_str(),
           key.c_str(), suggestion(word, words.data(), words.size()).c_str());
    }
  }

  bool onOff(const std::string& key, const std::string& value, bool onWhenNeither) {
    const std::string word = withoutWhiteSpace(value);
    if (switchOn(word)) return true;
    if (switchOff(word)) return false;
    note("%s: '%s' is neither on nor off (on, yes, y, 1 / off, no, n, 0); %s used", key.c_str(), word.c_str(),
         onWhenNeither ? "on" : "off");
    return onWhenNeither;
  }

  // Each key's reading of its value (the key as written, for the messages).
  void mapNumber(const std::string& key, const std::string& value) {
    checkNumber(key, value, true);
    int32_t n = parseInt(value.c_str());
    // Later lines index records with target, so a number outside the table is replaced by 0:
    // "mapnumber = 12" directs them to map 0 and is reported.
    target = (n >= 0 && n < kMapCount) ? n : 0;
    if (target != n) note("mapnumber %d is outside 0 to %d; map 0 used", static_cast<int>(n), kMapCount - 1);
  }
  void tempo(const std::string& key, const std::string& value) {
    checkNumber(key, value, true);
    int32_t bpm = parseInt(value.c_str());
    // The tempo belongs to maps, not to a record, so it holds whichever mapnumber came before.
    // Zero and negative values leave the previous tempo.
    if (bpm > 0) {
      maps.tempo = bpm;
    } else {
      note("tempo %d is not above 0; the tempo stays %d", static_cast<int>(bpm), static_cast<int>(maps.tempo));
    }
  }
  void transpose(const std::string& key, const std::string& value) {
    checkNumber(key, value, true);
    // Not limited here; notePitch adds it with wrapAdd, so a huge value wraps around instead of
    // overflowing.
    record().transpose = parseInt(value.c_str());
  }
  void pspread(const std::string& key, const std::string& value) { spread(key, value, record().pspread, 4.0f); }
  void dspread(const std::string& key, const std::string& value) { spread(key, value, record().dspread, 8.0f); }
  void vspread(const std::string& key, const std::string& value) { spread(key, value, record().vspread, 8.0f); }
  void pitch(const std::string& key, const std::string& value) { quantity(key, value, record().pitch, true); }
  void duration(const std::string& key, const std::string& value) { quantity(key, value, record().duration, false); }
  void velocity(const std::string& key, const std::string& value) { quantity(key, value, record().velocity, false); }
  void scale(const std::string&, const std::string& value) { applyScale(value); }
  void scalefn(const std::string&, const std::string& value) {
    const std::string word = withoutWhiteSpace(value);
    PitchFunction fn = findPitchFunction(word);
    if (fn != nullptr) {
      record().scalefn = fn;
    } else {
      note("unknown pitch function '%s'; the map keeps its pitch function (%s)", word.c_str(),
           suggestion(word, kPitchFunctionWords, kPitchFunctionCount).c_str());
    }
  }
  void dmultiplier(const std::string& key, const std::string& value) {
    checkNumber(key, value, false);
    const double read = parseReal(value.c_str());
    // The record holds four times the absolute value, capped at 16: 1.5 is stored as 6 and -2 as
    // 8, while 5 would give 20 and becomes 16, reported as 4 in the file's units.
    float m = static_cast<float>(4.0 * std::fabs(read));
    record().dmultiplier = m > 16.0f ? 16.0f : m;
    if (m > 16.0f) {
      note("dmultiplier %g is above 4; 4 used", std::fabs(read));
    } else if (read < 0) {
      note("dmultiplier %g is negative; %g used", read, -read);
    }
  }
  void tstack(const std::string& key, const std::string& value) { record().tstack = onOff(key, value, false); }
  void fstacks(const std::string& key, const std::string& value) { record().fstacks = onOff(key, value, false); }
  void seed(const std::string& key, const std::string& value) {
    checkNumber(key, value, true);
    maps.seed = parseInt(value.c_str());
    // Set even for a seed of 0, which tells "seed = 0" from a file that names no seed.
    maps.haveSeed = true;
  }
  void writeParameters(const std::string& key, const std::string& value) {
    const std::string word = withoutWhiteSpace(value);
    maps.writeParameters = !switchOff(word);
    // onOff is called for its report alone; with true as the default, its result agrees with the
    // field set above.
    if (!switchOn(word) && !switchOff(word)) onOff(key, value, true);
  }

  // Defined after kMapKeys, because the table needs the methods of Reader and apply needs the
  // table.
  void apply(const std::string& key, const std::string& value);

  void applyScale(const std::string& value) {
    // readMapText has removed the white space before the value, so the first character decides: a
    // digit means a list of degrees, anything else a scale's name. "1 3 5 6 8 10 12" becomes 0 2 4
    // 5 7 9 11 with the octave 12 added, the same steps as the built-in major.
    if (!value.empty() && isDigit(value[0])) {
      std::unique_ptr<Scale> scale = parseUserScale(value);
      if (scale == nullptr) {
        note("scale '%s' has no degree of 1 or more; the map keeps its scale",
             withoutTrailingSpace(value).c_str());
        return;
      }
      // The plain pointer is taken before the move empties scale. The Scale itself stays in place
      // when userScales grows, so records may point to it as long as its entry there remains.
      record().scale = scale.get();
      maps.userScales.push_back(std::move(scale));
      return;
    }
    const std::string word = withoutWhiteSpace(value);
    const Scale* scale = findScale(word);
    if (scale == nullptr) {
      note("unknown scale '%s'; the map keeps its scale (%s; or the degrees of a scale of your own, e.g. 1 3 5 6 8 10 12)",
           word.c_str(), suggestion(word, kScaleWords, kBuiltinScaleCount).c_str());
      return;
    }
    record().scale = scale;
  }
};

// The map file's keys, without regard to case, each with its reading; in the order the
// suggestion after an unknown key lists them.
struct MapKey {
  const char* word;
  // A member pointer, called on the Reader at hand. The key is passed as written, so a report
  // under "volume" names volume although the velocity method reads it.
  void (Reader::*read)(const std::string& key, const std::string& value);
};
// clang-format off
constexpr MapKey kMapKeys[] = {
    {"mapnumber", &Reader::mapNumber},   {"tempo", &Reader::tempo},          {"transpose", &Reader::transpose},
    {"pspread", &Reader::pspread},       {"dspread", &Reader::dspread},      {"vspread", &Reader::vspread},
    {"pitch", &Reader::pitch},           {"duration", &Reader::duration},    {"velocity", &Reader::velocity},
    {"volume", &Reader::velocity},       {"scale", &Reader::scale},          {"scalefn", &Reader::scalefn},
    {"dmultiplier", &Reader::dmultiplier}, {"tstack", &Reader::tstack},      {"transposestack", &Reader::tstack},
    {"fstacks", &Reader::fstacks},       {"factorstacks", &Reader::fstacks}, {"seed", &Reader::seed},
    {"randomseed", &Reader::seed},       {"writeparameters", &Reader::writeParameters},
};
// clang-format on

void Reader::apply(const std::string& key, const std::string& value) {
  for (const MapKey& known : kMapKeys) {
    if (sameWord(key, known.word)) {
      (this->*known.read)(key, value);
      return;
    }
  }
  const auto words = wordsOf(kMapKeys);
  note("unknown key '%s'; ignored (%s)", key.c_str(), suggestion(key, words.data(), words.size()).c_str());
}

}  // namespace

int findVariable(const std::string& word, bool allowStateLength) {
  for (const QuantityName& name : kQuantityNames) {
    if (!sameWord(word, name.word)) continue;
    if (!allowStateLength && std::strcmp(name.word, kStateLengthWord) == 0) return -1;
    return name.id;
  }
  return -1;
}

// Also resets the current map and the stack switches in force, which could otherwise still reflect
// the old records. Tempo, seed, writeParameters and userScales are left as they are.
void initMapRecords(Maps& maps) {
  maps.records.fill(MapRecord{});
  maps.current = CurrentMap{};
  maps.tstackInForce = false;
  maps.fstacksInForce = false;
}

MapReadResult readMapText(Maps& maps, std::string_view bytes, const std::string& path, Diagnostics* diagnostics) {
  // Tested before anything is applied, so a refused text leaves maps untouched.
  if (bytes.size() > kInputLimit) return MapReadResult::kTooLarge;
  Reader reader{maps, diagnostics, path};
  std::string line;
  size_t position = 0;
  int lineNumber = 0;
  while (nextTextLine(bytes, position, line)) {
    // Counted before any line is skipped, so reports give the physical line, comments and empty
    // lines included.
    reader.line = ++lineNumber;
    size_t start = 0;
    // A UTF-8 byte-order mark, which some editors put before the first line, is not text.
    if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    while (start < line.size() && isWhiteSpace(line[start])) ++start;
    size_t end = line.find_first_of("#\n", start);
    std::string text = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Leading white space is already gone, so an indented "@" ends the file too. What was applied
    // before it stays, and the result is still kDone.
    if (!text.empty() && text[0] == '@') break;
    size_t equals = text.find('=');
    if (text.empty()) continue;
    if (equals == std::string::npos) {
      if (!withoutWhiteSpace(text).empty()) reader.note("a line without '='; ignored");
      continue;
    }
    std::string key = withoutWhiteSpace(text.substr(0, equals));
    // Only white space before the value is dropped. That inside it separates the degrees of a
    // user's scale, and readings that want a bare word remove the rest themselves.
    size_t valueStart = equals + 1;
    while (valueStart < text.size() && isWhiteSpace(text[valueStart])) ++valueStart;
    reader.apply(key, text.substr(valueStart));
  }
  return MapReadResult::kDone;
}

// k is not checked and has to lie between 0 and kMapCount - 1. The fields are copied, so later
// changes to the record reach the current map only through another call. transpose is not among
// them: noteSpreads reads it from the record.
void makeMapCurrent(Maps& maps, int k, bool withSwitches) {
  const MapRecord& record = maps.records[k];
  CurrentMap& current = maps.current;
  current.pitch = record.pitch;
  current.duration = record.duration;
  current.velocity = record.velocity;
  current.pspread = record.pspread;
  current.dspread = record.dspread;
  current.vspread = record.vspread;
  current.dmultiplier = record.dmultiplier;
  current.scale = record.scale;
  current.scalefn = record.scalefn;
  // Without switches, the two in force stay as an earlier call or initMapRecords left them.
  if (withSwitches) {
    maps.tstackInForce = record.tstack;
    maps.fstacksInForce = record.fstacks;
  }
}

}  // namespace tovra
