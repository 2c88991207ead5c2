// The MusicXML document: parts from the channels (or the channels and programs), the notes on the
// grid, chords and voices, measures with their rests, ties and accidentals, and the XML text.
#include "score/score.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <queue>
#include <utility>

#include "midi/instruments.h"

namespace tovra {
namespace {

// --- The XML text ----------------------------------------------------------------------------

// Text with the five XML specials escaped; control characters XML cannot carry and bytes that are
// not UTF-8 become '?', so a file name of any bytes gives a well-formed document.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F ? '?' : static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, each follower 10xxxxxx, no overlong form.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool valid = n != 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && n == 3) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);  // overlong, surrogate
    }
    if (valid && n == 4) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (valid) {
      out.append(text, i, n);
      i += n;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

class Xml {
 public:
  explicit Xml(std::string& out) : out_(out) {}

  void open(const char* tag, const char* attributes = nullptr) {
    indent();
    out_ += '<';
    out_ += tag;
    if (attributes != nullptr && attributes[0] != '\0') {
      out_ += ' ';
      out_ += attributes;
    }
    out_ += ">\n";
    ++depth_;
  }
  void open(const char* tag, const std::string& attributes) { open(tag, attributes.c_str()); }

  void close(const char* tag) {
    --depth_;
    indent();
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
  }

  // <tag>text</tag>, the text escaped.
  void leaf(const char* tag, const std::string& text) { leafRaw(tag, escaped(text)); }
  void leaf(const char* tag, long long number) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", number);
    leafRaw(tag, digits);
  }

  // <tag attributes>text</tag>, the text as it is.
  void leafWithAttribute(const char* tag, const std::string& attributes, const char* text) {
    indent();
    out_ += '<';
    out_ += tag;
    out_ += ' ';
    out_ += attributes;
    out_ += '>';
    out_ += text;
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
  }

  // <tag attributes/>
  void empty(const char* tag, const std::string& attributes = "") {
    indent();
    out_ += '<';
    out_ += tag;
    if (!attributes.empty()) {
      out_ += ' ';
      out_ += attributes;
    }
    out_ += "/>\n";
  }

  void raw(const char* text) { out_ += text; }

 private:
  void indent() { out_.append(static_cast<size_t>(depth_) * 2, ' '); }
  void leafRaw(const char* tag, const std::string& text) {
    indent();
    out_ += '<';
    out_ += tag;
    out_ += '>';
    out_ += text;
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
  }

  std::string& out_;
  int depth_ = 0;
};

std::string attribute(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + escaped(value) + "\"";
}

// --- The model ---------------------------------------------------------------------------------

constexpr const char* kTypeNames[8] = {"whole", "half", "quarter", "eighth", "16th", "32nd", "64th", "128th"};
constexpr const char* kStepNames[7] = {"C", "D", "E", "F", "G", "A", "B"};
constexpr int32_t kThirtySecondTicks = kTraceDivision / 8;
constexpr uint32_t kMeasure = static_cast<uint32_t>(kScoreMeasureTicks);

enum class Clef { kTreble, kBass, kPercussion };

struct Note {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t part = 0;
  uint16_t instrument = 0;  // index into the part's instruments
  uint8_t pitch = 0;
  uint8_t velocity = 0;
  uint8_t map = 0;
  uint8_t group = 0;  // the part's upper (0) or lower (1) staff of a grand staff
  int8_t accidental = -3;  // the accidental shown: -2..2, or -3 for none
};

struct Instrument {
  int program = 0;
  int key = -1;  // the drum's key in a percussion part
};

struct Chord {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t first = 0;  // into the sorted order of the notes
  uint32_t count = 0;
  uint32_t staff = 1;  // 1-based within the part
};

// One written element of a voice in a measure.
struct Piece {
  enum class Kind { kRest, kBarRest, kForward, kChord };
  enum class Beam : uint8_t { kNone, kBegin, kContinue, kEnd, kForwardHook, kBackwardHook };
  Kind kind = Kind::kRest;
  const Chord* chord = nullptr;
  uint32_t offset = 0;  // into the measure
  NoteValue value;      // of a forward: its ticks only
  bool tiedFrom = false;
  bool tiedTo = false;
  std::array<Beam, 5> beams{};  // per beam, from the first: eighths to 128ths
};

struct Voice {
  uint32_t staff = 1;
  uint32_t number = 1;   // the voice's number in the part
  bool primary = false;  // the first voice of its staff: rests fill its gaps
  std::vector<uint32_t> chords;
  size_t cursor = 0;  // the first chord not yet written out
};

struct Part {
  int list = 0;
  int program = -1;  // with parts per instrument
  int channel = 0;   // the MIDI channel, 0..15
  bool drums = false;
  std::vector<Instrument> instruments;
  std::array<int, 128> instrumentOf{};  // program (or drum key) -> index into instruments, -1 none
  int firstProgram = -1;
  std::vector<Clef> staves;  // the clef of each staff
  uint8_t lowPitch = 127, highPitch = 0;
  bool grand = false;
  std::array<size_t, kScoreMaps> mapUse{};
  int keyMap = 0;  // the map most of its notes were played with: its key is the part's
  std::vector<Voice> voices;
  std::string id;
};

// The part's name: its General MIDI instrument, or the instruments that share its channel.
std::string partName(const Part& part) {
  if (part.drums) return "Drums";
  std::string name;
  for (const Instrument& instrument : part.instruments) {
    if (!name.empty()) name += " / ";
    name += instrumentName(instrument.program);
  }
  return name.empty() ? std::string(instrumentName(part.firstProgram)) : name;
}

bool isKeyboard(int program) { return program <= 8 || (program >= 16 && program <= 23) || program == 46; }

uint64_t snapped(uint64_t tick, uint64_t grid) { return grid == 0 ? tick : (tick + grid / 2) / grid * grid; }

// The step alterations a key signature makes.
std::array<int, 7> keyAlters(int fifths) {
  static constexpr int kSharps[7] = {3, 0, 4, 1, 5, 2, 6};  // F C G D A E B
  std::array<int, 7> alters{};
  for (int i = 0; i < fifths && i < 7; ++i) alters[kSharps[i]] = 1;
  for (int i = 0; i < -fifths && i < 7; ++i) alters[kSharps[6 - i]] = -1;
  return alters;
}

const char* accidentalName(int alter) {
  switch (alter) {
    case -2: return "flat-flat";
    case -1: return "flat";
    case 0: return "natural";
    case 1: return "sharp";
    case 2: return "double-sharp";
    default: return "natural";
  }
}

class ScoreBuilder {
 public:
  ScoreBuilder(const RunTrace& trace, const ScoreRequest& request, Diagnostics& diagnostics, std::string& out)
      : trace_(trace), request_(request), diagnostics_(diagnostics), xml_(out) {}

  ScoreResult build(ScoreSummary& summary);

 private:
  void collectNotes(ScoreSummary& summary);
  void layOutPart(uint32_t p, const std::vector<uint32_t>& notes, ScoreSummary& summary);
  void writeHeader();
  void writePartList();
  void writePart(uint32_t p);
  void markAccidentals(const Part& part, uint64_t measureStart);
  void writeAttributes(const Part& part, bool first);
  void addRests(std::vector<Piece>& pieces, uint64_t from, uint64_t to, uint64_t measureStart);
  void addChord(std::vector<Piece>& pieces, const Chord& chord, uint64_t from, uint64_t to, uint64_t measureStart);
  static void markBeams(std::vector<Piece>& pieces);
  void writePieces(const Part& part, const Voice& voice, const std::vector<Piece>& pieces);
  std::string instrumentId(const Part& part, size_t index) const {
    return part.id + "-I" + std::to_string(index + 1);
  }

  const RunTrace& trace_;
  const ScoreRequest& request_;
  Diagnostics& diagnostics_;
  Xml xml_;
  std::vector<Part> parts_;
  std::vector<Note> notes_;
  std::vector<uint32_t> order_;  // the notes by part, staff group, onset, end, pitch
  std::vector<Chord> chords_;
  std::array<ScoreSpelling, kScoreMaps> spellings_{};
  uint64_t measures_ = 1;
  size_t lowNotes_ = 0;  // notes below C0, written an octave up
};

void ScoreBuilder::collectNotes(ScoreSummary& summary) {
  // The grid: a value off the 1/32 grid makes the automatic grid snap to it.
  uint64_t grid = 0;
  switch (request_.grid) {
    case ScoreGrid::kAuto:
      for (const TracedNote& n : trace_.notes) {
        const uint64_t end = static_cast<uint64_t>(n.startTick) + n.durationTicks;
        if (n.startTick % kThirtySecondTicks != 0 || end % kThirtySecondTicks != 0) {
          grid = kThirtySecondTicks;
          break;
        }
      }
      break;
    case ScoreGrid::kOff: grid = 0; break;
    case ScoreGrid::kEighth: grid = kTraceDivision / 2; break;
    case ScoreGrid::kSixteenth: grid = kTraceDivision / 4; break;
    case ScoreGrid::kThirtySecond: grid = kTraceDivision / 8; break;
    case ScoreGrid::kCount: break;
  }
  summary.snapped = grid != 0;
  summary.gridTicks = static_cast<int32_t>(grid);

  // Parts in the MIDI file's order of tracks: by channel list, then (per instrument) by program.
  std::array<std::array<int, 128>, kScoreChannels> partOf;
  for (auto& row : partOf) row.fill(-1);
  std::array<std::array<bool, 128>, kScoreChannels> used{};
  for (const TracedNote& n : trace_.notes) used[n.channel & 15][n.program & 127] = true;
  for (int list = 0; list < kScoreChannels; ++list) {
    for (int program = 0; program < 128; ++program) {
      if (!used[list][program]) continue;
      if (!request_.perInstrument && list < kScoreChannels && !parts_.empty() && parts_.back().list == list) {
        partOf[list][program] = static_cast<int>(parts_.size()) - 1;
        continue;
      }
      Part& part = parts_.emplace_back();
      part.list = list;
      part.drums = list == kScorePercussionChannel;
      part.program = request_.perInstrument ? program : -1;
      part.channel = !request_.perInstrument || part.drums ? list : request_.instrumentChannel[program] & 15;
      part.instrumentOf.fill(-1);
      part.id = "P" + std::to_string(parts_.size());
      partOf[list][program] = static_cast<int>(parts_.size()) - 1;
    }
  }

  notes_.reserve(trace_.notes.size());
  for (const TracedNote& n : trace_.notes) {
    Note note;
    const uint64_t start = n.startTick;
    const uint64_t end = start + n.durationTicks;
    note.start = snapped(start, grid);
    note.end = snapped(end, grid);
    // A note never vanishes: one the grid (or its own zero length) leaves without length gets
    // the grid's step, or a 32nd.
    if (note.end <= note.start) note.end = note.start + (grid != 0 ? grid : kThirtySecondTicks);
    if (note.start != start || note.end != end) ++summary.movedNotes;
    note.part = static_cast<uint32_t>(partOf[n.channel & 15][n.program & 127]);
    note.pitch = n.pitch & 127;
    note.velocity = n.velocity & 127;
    note.map = n.map < kScoreMaps ? n.map : 0;
    Part& part = parts_[note.part];
    const int which = part.drums ? note.pitch : n.program & 127;
    if (part.instrumentOf[which] < 0) {
      part.instrumentOf[which] = static_cast<int>(part.instruments.size());
      part.instruments.push_back(part.drums ? Instrument{n.program & 127, note.pitch} : Instrument{n.program & 127, -1});
    }
    if (part.firstProgram < 0) part.firstProgram = n.program & 127;
    note.instrument = static_cast<uint16_t>(part.instrumentOf[which]);
    part.lowPitch = std::min(part.lowPitch, note.pitch);
    part.highPitch = std::max(part.highPitch, note.pitch);
    ++part.mapUse[note.map];
    notes_.push_back(note);
    measures_ = std::max<uint64_t>(measures_, (note.end + kMeasure - 1) / kMeasure);
  }
}

// Clefs, chords and voices of one part, whose notes are given in time order.
void ScoreBuilder::layOutPart(uint32_t p, const std::vector<uint32_t>& notes, ScoreSummary& summary) {
  Part& part = parts_[p];
  part.keyMap = static_cast<int>(std::max_element(part.mapUse.begin(), part.mapUse.end()) - part.mapUse.begin());
  if (part.drums) {
    // The drums in the order of their keys, so that the part list reads like a drum set.
    std::vector<Instrument> sorted = part.instruments;
    std::sort(sorted.begin(), sorted.end(), [](const Instrument& a, const Instrument& b) { return a.key < b.key; });
    std::array<int, 128> renumber{};
    for (size_t i = 0; i < sorted.size(); ++i) renumber[part.instrumentOf[sorted[i].key]] = static_cast<int>(i);
    for (size_t i = 0; i < sorted.size(); ++i) part.instrumentOf[sorted[i].key] = static_cast<int>(i);
    part.instruments = sorted;
    for (uint32_t n : notes) notes_[n].instrument = static_cast<uint16_t>(renumber[notes_[n].instrument]);
  }
  std::vector<Clef> groupClefs;
  if (part.drums) {
    groupClefs = {Clef::kPercussion};
  } else if ((isKeyboard(part.firstProgram) || part.instruments.size() > 1) && part.lowPitch < 55 &&
             part.highPitch > 67) {
    // A keyboard, or a channel that several instruments share, over both clefs' ranges.
    part.grand = true;
    groupClefs = {Clef::kTreble, Clef::kBass};
  } else {
    // One staff: the clef that holds the middle of the notes.
    std::vector<uint8_t> pitches;
    pitches.reserve(notes.size());
    for (uint32_t n : notes) pitches.push_back(notes_[n].pitch);
    std::nth_element(pitches.begin(), pitches.begin() + static_cast<long>(pitches.size() / 2), pitches.end());
    groupClefs = {pitches.empty() || pitches[pitches.size() / 2] >= 59 ? Clef::kTreble : Clef::kBass};
  }

  std::vector<uint32_t> sorted = notes;
  for (uint32_t n : sorted) notes_[n].group = part.grand && notes_[n].pitch < 60 ? 1 : 0;
  std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    const Note& x = notes_[a];
    const Note& y = notes_[b];
    if (x.group != y.group) return x.group < y.group;
    if (x.start != y.start) return x.start < y.start;
    if (x.end != y.end) return x.end < y.end;
    return x.pitch > y.pitch;  // a chord from its top
  });

  // Chords: the notes of a staff group that start and end together. Voices: each chord to the
  // first voice of its group that is free by its onset.
  // The voices sounding, by the time they are free again, and the free ones, lowest first: a
  // chord goes to the lowest voice free by its onset (as few voices as the overlaps need, in
  // O(log n) a chord however many sound at once).
  struct GroupVoices {
    std::priority_queue<std::pair<uint64_t, uint32_t>, std::vector<std::pair<uint64_t, uint32_t>>, std::greater<>> busy;
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> free;
    std::vector<std::vector<uint32_t>> chords;
  };
  std::vector<GroupVoices> groups(groupClefs.size());
  for (size_t i = 0; i < sorted.size();) {
    const Note& head = notes_[sorted[i]];
    size_t j = i + 1;
    while (j < sorted.size() && notes_[sorted[j]].group == head.group && notes_[sorted[j]].start == head.start &&
           notes_[sorted[j]].end == head.end) {
      ++j;
    }
    // A pitch struck twice at once (for drums: two strokes on one place of the staff) goes to
    // a chord of its own, so to another voice: a chord holds each written note once, and ties
    // join notes by where they are written.
    // Tied unpitched notes are never chords: readers join the ties of unpitched notes in a chord
    // by their place alone and mix them up.
    const uint64_t offset = head.start % kMeasure;
    const bool tied = offset + (head.end - head.start) > kMeasure ||
                      noteValues(static_cast<uint32_t>(offset), static_cast<uint32_t>(head.end - head.start)).size() > 1;
    std::vector<std::vector<uint32_t>> layers;
    std::map<int, size_t> struck;  // written place -> strokes so far
    for (size_t k = i; k < j; ++k) {
      const Note& n = notes_[sorted[k]];
      int place = n.pitch;
      if (part.drums) {
        const DrumPosition drum = drumPosition(n.pitch);
        place = tied ? 0 : drum.octave * 7 + drum.step;
      }
      const size_t layer = struck[place]++;
      if (layer == layers.size()) layers.emplace_back();
      layers[layer].push_back(sorted[k]);
    }
    GroupVoices& group = groups[head.group];
    for (const std::vector<uint32_t>& layer : layers) {
      Chord chord;
      chord.start = head.start;
      chord.end = head.end;
      chord.first = static_cast<uint32_t>(order_.size());
      chord.count = static_cast<uint32_t>(layer.size());
      order_.insert(order_.end(), layer.begin(), layer.end());
      while (!group.busy.empty() && group.busy.top().first <= chord.start) {
        group.free.push(group.busy.top().second);
        group.busy.pop();
      }
      uint32_t v = static_cast<uint32_t>(group.chords.size());
      if (group.free.empty()) {
        group.chords.emplace_back();
      } else {
        v = group.free.top();
        group.free.pop();
      }
      group.busy.push({chord.end, v});
      group.chords[v].push_back(static_cast<uint32_t>(chords_.size()));
      chords_.push_back(chord);
    }
    i = j;
  }

  // Staves: each group has one, and one more for every four voices beyond the first four.
  static constexpr const char* kGroupNames[3] = {"treble", "bass", "percussion"};
  for (size_t g = 0; g < groups.size(); ++g) {
    const size_t voices = std::max<size_t>(1, groups[g].chords.size());
    const size_t staves = (voices + kScoreMaxVoicesPerStaff - 1) / kScoreMaxVoicesPerStaff;
    const uint32_t firstStaff = static_cast<uint32_t>(part.staves.size()) + 1;
    for (size_t s = 0; s < staves; ++s) part.staves.push_back(groupClefs[g]);
    if (staves > 1) {
      summary.extraStaves += staves - 1;
      const char* staffName = part.grand ? kGroupNames[g] : kGroupNames[static_cast<int>(groupClefs[g])];
      inform(diagnostics_,
             "score: part %zu (%s) has %zu voices at once on its %s staff; the notes beyond the fourth "
             "voice are on %zu more %s",
             static_cast<size_t>(p) + 1, partName(part).c_str(), voices, staffName, staves - 1,
             staves == 2 ? "staff" : "staves");
    }
    for (size_t v = 0; v < voices; ++v) {
      Voice voice;
      voice.staff = firstStaff + static_cast<uint32_t>(v / kScoreMaxVoicesPerStaff);
      voice.number = (voice.staff - 1) * kScoreMaxVoicesPerStaff + static_cast<uint32_t>(v % kScoreMaxVoicesPerStaff) + 1;
      voice.primary = v % kScoreMaxVoicesPerStaff == 0;
      if (v < groups[g].chords.size()) voice.chords = std::move(groups[g].chords[v]);
      for (uint32_t c : voice.chords) chords_[c].staff = voice.staff;
      part.voices.push_back(std::move(voice));
    }
  }
}

void ScoreBuilder::writeHeader() {
  xml_.raw("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n");
  xml_.raw("<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
           "\"http://www.musicxml.org/dtds/partwise.dtd\">\n");
  xml_.open("score-partwise", "version=\"4.0\"");
  if (!request_.title.empty()) {
    xml_.open("work");
    xml_.leaf("work-title", request_.title);
    xml_.close("work");
  }
  xml_.open("identification");
  xml_.open("encoding");
  if (!request_.software.empty()) xml_.leaf("software", request_.software);
  xml_.empty("supports", "element=\"accidental\" type=\"yes\"");
  xml_.close("encoding");
  xml_.close("identification");
}

void ScoreBuilder::writePartList() {
  xml_.open("part-list");
  for (const Part& part : parts_) {
    xml_.open("score-part", attribute("id", part.id));
    xml_.leaf("part-name", partName(part));
    for (size_t i = 0; i < part.instruments.size(); ++i) {
      const Instrument& instrument = part.instruments[i];
      std::string name;
      if (!part.drums) {
        name = instrumentName(instrument.program);
      } else if (drumName(instrument.key)[0] != '\0') {
        name = drumName(instrument.key);
      } else {
        name = "Percussion " + std::to_string(instrument.key);
      }
      xml_.open("score-instrument", attribute("id", instrumentId(part, i)));
      xml_.leaf("instrument-name", name);
      xml_.close("score-instrument");
    }
    for (size_t i = 0; i < part.instruments.size(); ++i) {
      const Instrument& instrument = part.instruments[i];
      xml_.open("midi-instrument", attribute("id", instrumentId(part, i)));
      xml_.leaf("midi-channel", part.channel + 1);
      xml_.leaf("midi-program", instrument.program + 1);
      if (part.drums) xml_.leaf("midi-unpitched", instrument.key + 1);
      xml_.close("midi-instrument");
    }
    xml_.close("score-part");
  }
  xml_.close("part-list");
}

void ScoreBuilder::writeAttributes(const Part& part, bool first) {
  xml_.open("attributes");
  xml_.leaf("divisions", kTraceDivision);
  xml_.open("key");
  const ScoreSpelling& key = spellings_[part.keyMap];
  xml_.leaf("fifths", part.drums || !key.keyNamed ? 0 : key.fifths);
  if (!part.drums && key.keyNamed) xml_.leaf("mode", key.minor ? "minor" : "major");
  xml_.close("key");
  xml_.open("time");
  xml_.leaf("beats", 4);
  xml_.leaf("beat-type", 4);
  xml_.close("time");
  if (part.staves.size() > 1) xml_.leaf("staves", static_cast<long long>(part.staves.size()));
  for (size_t s = 0; s < part.staves.size(); ++s) {
    xml_.open("clef", part.staves.size() > 1 ? "number=\"" + std::to_string(s + 1) + "\"" : std::string());
    switch (part.staves[s]) {
      case Clef::kTreble: xml_.leaf("sign", "G"); xml_.leaf("line", 2); break;
      case Clef::kBass: xml_.leaf("sign", "F"); xml_.leaf("line", 4); break;
      case Clef::kPercussion: xml_.leaf("sign", "percussion"); break;
    }
    xml_.close("clef");
  }
  xml_.close("attributes");
  if (first) {
    xml_.open("direction", "placement=\"above\"");
    xml_.open("direction-type");
    xml_.open("metronome");
    xml_.leaf("beat-unit", "quarter");
    xml_.leaf("per-minute", request_.tempoBpm);
    xml_.close("metronome");
    xml_.close("direction-type");
    xml_.empty("sound", "tempo=\"" + std::to_string(request_.tempoBpm) + "\"");
    xml_.close("direction");
  }
}

// The accidentals of the notes that begin in the measure: one where the note's alteration is not
// what the key signature or an earlier note of the measure on the same staff line left.
void ScoreBuilder::markAccidentals(const Part& part, uint64_t measureStart) {
  if (part.drums) return;
  const uint64_t measureEnd = measureStart + kMeasure;
  std::vector<uint32_t> beginning;
  for (const Voice& voice : part.voices) {
    for (size_t c = voice.cursor; c < voice.chords.size(); ++c) {
      const Chord& chord = chords_[voice.chords[c]];
      if (chord.start >= measureEnd) break;
      if (chord.start >= measureStart) beginning.push_back(voice.chords[c]);
    }
  }
  std::stable_sort(beginning.begin(), beginning.end(),
                   [&](uint32_t a, uint32_t b) { return chords_[a].start < chords_[b].start; });
  const std::array<int, 7> keyAlter = keyAlters(spellings_[part.keyMap].keyNamed ? spellings_[part.keyMap].fifths : 0);
  // The alteration in force on each staff line: staff, octave 0..9, step.
  std::vector<std::array<std::array<int8_t, 7>, 10>> inForce(part.staves.size());
  for (auto& staff : inForce) {
    for (auto& octave : staff) {
      for (int s = 0; s < 7; ++s) octave[s] = static_cast<int8_t>(keyAlter[s]);
    }
  }
  for (uint32_t c : beginning) {
    const Chord& chord = chords_[c];
    for (uint32_t k = 0; k < chord.count; ++k) {
      Note& note = notes_[order_[chord.first + k]];
      bool low = false;
      const SpelledPitch spelled = spellPitch(spellings_[note.map], note.pitch, &low);
      int8_t& line = inForce[chord.staff - 1][spelled.octave][spelled.step];
      if (line != spelled.alter) {
        note.accidental = static_cast<int8_t>(spelled.alter);
        line = static_cast<int8_t>(spelled.alter);
      }
    }
  }
}

void ScoreBuilder::addRests(std::vector<Piece>& pieces, uint64_t from, uint64_t to, uint64_t measureStart) {
  if (to <= from) return;
  const auto offset = static_cast<uint32_t>(from - measureStart);
  if (from == measureStart && to == measureStart + kMeasure) {
    Piece piece;
    piece.kind = Piece::Kind::kBarRest;
    piece.value.ticks = kMeasure;
    pieces.push_back(piece);
    return;
  }
  uint32_t at = offset;
  for (const NoteValue& value : noteValues(offset, static_cast<uint32_t>(to - from))) {
    Piece piece;
    piece.kind = Piece::Kind::kRest;
    piece.offset = at;
    piece.value = value;
    pieces.push_back(piece);
    at += value.ticks;
  }
}

void ScoreBuilder::addChord(std::vector<Piece>& pieces, const Chord& chord, uint64_t from, uint64_t to,
                            uint64_t measureStart) {
  const std::vector<NoteValue> values =
      noteValues(static_cast<uint32_t>(from - measureStart), static_cast<uint32_t>(to - from));
  auto at = static_cast<uint32_t>(from - measureStart);
  for (size_t v = 0; v < values.size(); ++v) {
    Piece piece;
    piece.kind = Piece::Kind::kChord;
    piece.chord = &chord;
    piece.offset = at;
    piece.value = values[v];
    piece.tiedFrom = v > 0 || from > chord.start;
    piece.tiedTo = v + 1 < values.size() || to < chord.end;
    pieces.push_back(piece);
    at += values[v].ticks;
  }
}

// Beams: the eighths and shorter values of a voice that follow one another within a beat are
// beamed together, one beam for an eighth and one more for each halving; a shorter value beside
// longer ones gets a hook for its extra beams.
void ScoreBuilder::markBeams(std::vector<Piece>& pieces) {
  auto beams = [](const Piece& piece) {
    return piece.kind == Piece::Kind::kChord && piece.value.type >= 3 ? piece.value.type - 2 : 0;
  };
  for (size_t i = 0; i < pieces.size();) {
    if (beams(pieces[i]) == 0) {
      ++i;
      continue;
    }
    const uint32_t beat = pieces[i].offset / kTraceDivision;
    size_t j = i + 1;
    while (j < pieces.size() && beams(pieces[j]) > 0 && pieces[j].offset / kTraceDivision == beat) ++j;
    if (j - i >= 2) {
      for (int level = 1; level <= 5; ++level) {
        for (size_t k = i; k < j; ++k) {
          if (beams(pieces[k]) < level) continue;
          const bool before = k > i && beams(pieces[k - 1]) >= level;
          const bool after = k + 1 < j && beams(pieces[k + 1]) >= level;
          Piece::Beam beam = before && after ? Piece::Beam::kContinue
                             : after         ? Piece::Beam::kBegin
                             : before        ? Piece::Beam::kEnd
                             : k + 1 < j     ? Piece::Beam::kForwardHook
                                             : Piece::Beam::kBackwardHook;
          pieces[k].beams[static_cast<size_t>(level - 1)] = beam;
        }
      }
    }
    i = j;
  }
}

void ScoreBuilder::writePieces(const Part& part, const Voice& voice, const std::vector<Piece>& pieces) {
  static constexpr const char* kBeamNames[] = {"", "begin", "continue", "end", "forward hook", "backward hook"};
  const bool withInstrument = part.drums || part.instruments.size() > 1;
  const bool withStaff = part.staves.size() > 1;
  for (const Piece& piece : pieces) {
    const NoteValue& value = piece.value;
    if (piece.kind == Piece::Kind::kForward) {
      xml_.open("forward");
      xml_.leaf("duration", value.ticks);
      xml_.leaf("voice", voice.number);
      if (withStaff) xml_.leaf("staff", voice.staff);
      xml_.close("forward");
      continue;
    }
    if (piece.kind != Piece::Kind::kChord) {
      xml_.open("note");
      xml_.empty("rest", piece.kind == Piece::Kind::kBarRest ? "measure=\"yes\"" : "");
      xml_.leaf("duration", value.ticks);
      xml_.leaf("voice", voice.number);
      if (piece.kind == Piece::Kind::kRest) {
        xml_.leaf("type", kTypeNames[value.type]);
        for (int d = 0; d < value.dots; ++d) xml_.empty("dot");
      }
      if (withStaff) xml_.leaf("staff", voice.staff);
      xml_.close("note");
      continue;
    }
    const Chord& chord = *piece.chord;
    for (uint32_t k = 0; k < chord.count; ++k) {
      const Note& note = notes_[order_[chord.first + k]];
      char dynamics[40];
      std::snprintf(dynamics, sizeof dynamics, "dynamics=\"%.2f\"", note.velocity * 100.0 / 90.0);
      xml_.open("note", dynamics);
      if (k > 0) xml_.empty("chord");
      DrumPosition drum;
      if (part.drums) {
        drum = drumPosition(note.pitch);
        xml_.open("unpitched");
        xml_.leaf("display-step", kStepNames[drum.step]);
        xml_.leaf("display-octave", drum.octave);
        xml_.close("unpitched");
      } else {
        bool low = false;
        const SpelledPitch spelled = spellPitch(spellings_[note.map], note.pitch, &low);
        if (low && !piece.tiedFrom) ++lowNotes_;
        xml_.open("pitch");
        xml_.leaf("step", kStepNames[spelled.step]);
        if (spelled.alter != 0) xml_.leaf("alter", spelled.alter);
        xml_.leaf("octave", spelled.octave);
        xml_.close("pitch");
      }
      xml_.leaf("duration", value.ticks);
      if (piece.tiedFrom) xml_.empty("tie", "type=\"stop\"");
      if (piece.tiedTo) xml_.empty("tie", "type=\"start\"");
      if (withInstrument) xml_.empty("instrument", attribute("id", instrumentId(part, note.instrument)));
      xml_.leaf("voice", voice.number);
      xml_.leaf("type", kTypeNames[value.type]);
      for (int d = 0; d < value.dots; ++d) xml_.empty("dot");
      if (!part.drums && !piece.tiedFrom && note.accidental != -3) {
        xml_.leaf("accidental", accidentalName(note.accidental));
      }
      if (part.drums && std::string(drum.notehead) != "normal") xml_.leaf("notehead", drum.notehead);
      if (withStaff) xml_.leaf("staff", voice.staff);
      // The beams are the chord's: written on its first note.
      for (size_t level = 0; k == 0 && level < piece.beams.size(); ++level) {
        if (piece.beams[level] == Piece::Beam::kNone) continue;
        xml_.leafWithAttribute("beam", "number=\"" + std::to_string(level + 1) + "\"",
                               kBeamNames[static_cast<int>(piece.beams[level])]);
      }
      if (piece.tiedFrom || piece.tiedTo) {
        xml_.open("notations");
        if (piece.tiedFrom) xml_.empty("tied", "type=\"stop\"");
        if (piece.tiedTo) xml_.empty("tied", "type=\"start\"");
        xml_.close("notations");
      }
      xml_.close("note");
    }
  }
}

void ScoreBuilder::writePart(uint32_t p) {
  Part& part = parts_[p];
  xml_.open("part", attribute("id", part.id));
  for (uint64_t m = 0; m < measures_; ++m) {
    const uint64_t measureStart = m * kMeasure;
    const uint64_t measureEnd = measureStart + kMeasure;
    xml_.open("measure", "number=\"" + std::to_string(m + 1) + "\"");
    if (m == 0) writeAttributes(part, p == 0);
    markAccidentals(part, measureStart);
    uint64_t position = measureStart;  // where the measure's last written element ended
    std::vector<Piece> pieces;
    for (Voice& voice : part.voices) {
      const bool sounds = voice.cursor < voice.chords.size() && chords_[voice.chords[voice.cursor]].start < measureEnd;
      if (!voice.primary && !sounds) continue;
      if (position > measureStart) {
        xml_.open("backup");
        xml_.leaf("duration", static_cast<long long>(position - measureStart));
        xml_.close("backup");
      }
      uint64_t at = measureStart;
      pieces.clear();
      while (voice.cursor < voice.chords.size()) {
        const Chord& chord = chords_[voice.chords[voice.cursor]];
        if (chord.start >= measureEnd) break;
        const uint64_t from = std::max(chord.start, measureStart);
        const uint64_t to = std::min(chord.end, measureEnd);
        if (voice.primary) {
          addRests(pieces, at, from, measureStart);
        } else if (from > at) {
          Piece forward;
          forward.kind = Piece::Kind::kForward;
          forward.offset = static_cast<uint32_t>(at - measureStart);
          forward.value.ticks = static_cast<uint32_t>(from - at);
          pieces.push_back(forward);
        }
        addChord(pieces, chord, from, to, measureStart);
        at = to;
        if (chord.end > measureEnd) break;
        ++voice.cursor;
      }
      if (voice.primary) {
        addRests(pieces, at, measureEnd, measureStart);
      } else if (at < measureEnd) {
        // On to the bar line: what follows (the next voice's backup, the final bar line) stands
        // at the measure's end.
        Piece forward;
        forward.kind = Piece::Kind::kForward;
        forward.offset = static_cast<uint32_t>(at - measureStart);
        forward.value.ticks = static_cast<uint32_t>(measureEnd - at);
        pieces.push_back(forward);
      }
      at = measureEnd;
      markBeams(pieces);
      writePieces(part, voice, pieces);
      position = at;
    }
    if (m + 1 == measures_) {
      xml_.open("barline", "location=\"right\"");
      xml_.leaf("bar-style", "light-heavy");
      xml_.close("barline");
    }
    xml_.close("measure");
  }
  xml_.close("part");
}

ScoreResult ScoreBuilder::build(ScoreSummary& summary) {
  for (int k = 0; k < kScoreMaps; ++k) spellings_[k] = spellScale(request_.scales[k]);
  collectNotes(summary);
  if (parts_.empty()) {
    // No notes: one empty part, so that the document is still a score.
    Part& part = parts_.emplace_back();
    part.instrumentOf.fill(-1);
    part.instruments.push_back(Instrument{0, -1});
    part.firstProgram = 0;
    part.id = "P1";
  }
  summary.parts = parts_.size();
  summary.measures = measures_;
  if (measures_ > kScoreMaxMeasures || measures_ * parts_.size() > kScoreMaxPartMeasures) return ScoreResult::kTooLong;
  std::vector<std::vector<uint32_t>> notesOf(parts_.size());
  for (uint32_t i = 0; i < notes_.size(); ++i) notesOf[notes_[i].part].push_back(i);
  for (uint32_t p = 0; p < parts_.size(); ++p) {
    layOutPart(p, notesOf[p], summary);
    std::vector<uint32_t>().swap(notesOf[p]);
  }
  for (const Part& part : parts_) summary.staves += part.staves.size();
  if (summary.staves * measures_ > kScoreMaxPartMeasures) return ScoreResult::kTooLong;
  if (request_.grid == ScoreGrid::kAuto && summary.snapped) {
    inform(diagnostics_,
           "score: the notes are not all on the 1/32 grid; %zu onsets or ends moved to it "
           "(--score-grid=off keeps them)",
           summary.movedNotes);
  }
  writeHeader();
  writePartList();
  for (uint32_t p = 0; p < parts_.size(); ++p) writePart(p);
  xml_.close("score-partwise");
  if (lowNotes_ > 0) {
    inform(diagnostics_, "score: %zu notes below C0 written an octave higher (a score has no lower octave)", lowNotes_);
  }
  return ScoreResult::kDone;
}

}  // namespace

bool parseScoreGrid(const std::string& text, ScoreGrid& grid) {
  if (text == "1/8") grid = ScoreGrid::kEighth;
  else if (text == "1/16") grid = ScoreGrid::kSixteenth;
  else if (text == "1/32") grid = ScoreGrid::kThirtySecond;
  else if (text == "off") grid = ScoreGrid::kOff;
  else return false;
  return true;
}

ScoreResult writeScore(const RunTrace& trace, const ScoreRequest& request, Diagnostics& diagnostics,
                       std::string& document, ScoreSummary* summary) {
  document.clear();
  ScoreSummary local;
  ScoreResult result = ScoreResult::kNoMemory;
  try {
    ScoreBuilder builder(trace, request, diagnostics, document);
    result = builder.build(summary != nullptr ? *summary : local);
  } catch (const std::bad_alloc&) {
    result = ScoreResult::kNoMemory;
  }
  if (result != ScoreResult::kDone) {
    document.clear();
    document.shrink_to_fit();
  }
  return result;
}

}  // namespace tovra
