// Map records and the map file reader.
#include "mapping/maps.h"

#include <strings.h>

#include <cmath>
#include <cstdio>

#include "base/files.h"
#include "base/numbers.h"

namespace tovra {
namespace {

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

bool switchOn(const std::string& word) {
  return sameWord(word, "1") || sameWord(word, "yes") || sameWord(word, "y") || sameWord(word, "on");
}

bool switchOff(const std::string& word) {
  return sameWord(word, "0") || sameWord(word, "no") || sameWord(word, "n") || sameWord(word, "off");
}

struct Reader {
  Maps& maps;
  int target = 0;

  MapRecord& record() { return maps.records[target]; }

  void apply(const std::string& key, const std::string& value) {
    const char* v = value.c_str();
    if (sameWord(key, "mapnumber")) {
      int32_t n = parseInt(v);
      target = (n >= 0 && n < kMapCount) ? n : 0;
    } else if (sameWord(key, "tempo")) {
      int32_t tempo = parseInt(v);
      if (tempo > 0) maps.tempo = tempo;
    } else if (sameWord(key, "transpose")) {
      record().transpose = parseInt(v);
    } else if (sameWord(key, "pspread")) {
      record().pspread = limited(parseReal(v), -4.0f, 4.0f);
    } else if (sameWord(key, "dspread")) {
      record().dspread = limited(parseReal(v), -8.0f, 8.0f);
    } else if (sameWord(key, "vspread")) {
      record().vspread = limited(parseReal(v), -8.0f, 8.0f);
    } else if (sameWord(key, "pitch")) {
      int id = findVariable(withoutWhiteSpace(value), true);
      if (id >= 0) record().pitch = id;
    } else if (sameWord(key, "duration")) {
      int id = findVariable(withoutWhiteSpace(value), false);
      if (id >= 0) record().duration = id;
    } else if (sameWord(key, "velocity") || sameWord(key, "volume")) {
      int id = findVariable(withoutWhiteSpace(value), false);
      if (id >= 0) record().velocity = id;
    } else if (sameWord(key, "scale")) {
      applyScale(value);
    } else if (sameWord(key, "scalefn")) {
      PitchFunction fn = findPitchFunction(withoutWhiteSpace(value));
      if (fn != nullptr) record().scalefn = fn;
    } else if (sameWord(key, "dmultiplier")) {
      float m = static_cast<float>(4.0 * std::fabs(parseReal(v)));
      record().dmultiplier = m > 16.0f ? 16.0f : m;
    } else if (sameWord(key, "tstack") || sameWord(key, "transposestack")) {
      record().tstack = switchOn(withoutWhiteSpace(value));
    } else if (sameWord(key, "fstacks") || sameWord(key, "factorstacks")) {
      record().fstacks = switchOn(withoutWhiteSpace(value));
    } else if (sameWord(key, "seed") || sameWord(key, "randomseed")) {
      maps.seed = parseInt(v);
      maps.haveSeed = true;
    } else if (sameWord(key, "writeparameters")) {
      maps.writeParameters = !switchOff(withoutWhiteSpace(value));
    }
  }

  void applyScale(const std::string& value) {
    if (!value.empty() && isDigit(value[0])) {
      std::unique_ptr<Scale> scale = parseUserScale(value);
      if (scale == nullptr) return;
      record().scale = scale.get();
      maps.userScales.push_back(std::move(scale));
      return;
    }
    const Scale* scale = findScale(withoutWhiteSpace(value));
    if (scale == nullptr) return;
    record().scale = scale;
  }
};

}  // namespace

int findVariable(const std::string& word, bool allowStateLength) {
  struct Name {
    const char* word;
    int id;
  };
  // clang-format off
  static constexpr Name kNames[] = {
      {"x", kVarX},           {"y", kVarY},           {"z", kVarZ},
      {"forwardx", kVarFx},   {"fx", kVarFx},         {"forwardy", kVarFy},
      {"fy", kVarFy},         {"forwardz", kVarFz},   {"fz", kVarFz},
      {"upx", kVarUx},        {"ux", kVarUx},         {"upy", kVarUy},
      {"uy", kVarUy},         {"upz", kVarUz},        {"uz", kVarUz},
      {"leftx", kVarLx},      {"lx", kVarLx},         {"lefty", kVarLy},
      {"ly", kVarLy},         {"leftz", kVarLz},      {"lz", kVarLz},
      {"length", kVarLength}, {"drawlength", kVarDrawLength}, {"dlength", kVarDrawLength},
      {"thickness", kVarThickness}, {"thick", kVarThickness},
  };
  // clang-format on
  for (const Name& name : kNames) {
    if (sameWord(word, name.word)) return name.id;
  }
  if (allowStateLength && sameWord(word, "statelength")) return kVarLength;
  return -1;
}

void initMapRecords(Maps& maps) {
  maps.records.fill(MapRecord{});
  maps.current = CurrentMap{};
  maps.tstackInForce = false;
  maps.fstacksInForce = false;
}

int readMapFile(Maps& maps, const std::string& path) {
  if (path.empty()) return -1;
  std::FILE* file = openForReading(path, "r");
  if (file == nullptr) return -1;
  if (knownTooLarge(file)) {
    std::fclose(file);
    return kMapFileTooLarge;
  }
  Reader reader{maps};
  std::string line;
  size_t total = 0;
  for (LineRead read; (read = readWholeLine(file, line, total)) != LineRead::kEnd;) {
    if (read == LineRead::kTooLarge) {
      std::fclose(file);
      return kMapFileTooLarge;  // the run ends: what was applied does not matter
    }
    size_t start = 0;
    while (start < line.size() && isWhiteSpace(line[start])) ++start;
    size_t end = line.find_first_of("#\n", start);
    std::string text = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!text.empty() && text[0] == '@') break;
    size_t equals = text.find('=');
    if (text.empty() || equals == std::string::npos) continue;
    std::string key = withoutWhiteSpace(text.substr(0, equals));
    size_t valueStart = equals + 1;
    while (valueStart < text.size() && isWhiteSpace(text[valueStart])) ++valueStart;
    reader.apply(key, text.substr(valueStart));
  }
  std::fclose(file);
  return 0;
}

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
  if (withSwitches) {
    maps.tstackInForce = record.tstack;
    maps.fstacksInForce = record.fstacks;
  }
}

}  // namespace tovra
