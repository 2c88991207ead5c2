// The written side of a score's notes: letters and accidentals after a scale, the note values a
// length is made of, the places of the drums on a percussion staff.
#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "score/score.h"

#include "midi/instruments.h"

namespace tovra {
namespace {

constexpr int kNatural[7] = {0, 2, 4, 5, 7, 9, 11};   // semitones of C D E F G A B above C
constexpr int kLetterFifths[7] = {0, 2, 4, -1, 1, 3, 5};  // place of each natural on the circle

int pitchClass(int value) { return ((value % 12) + 12) % 12; }

struct Choice {
  int step;
  int alter;
};

// The letters a pitch class can be written with: natural, one sharp or one flat.
std::vector<Choice> choicesOf(int pc) {
  std::vector<Choice> choices;
  for (int step = 0; step < 7; ++step) {
    int alter = pc - kNatural[step];
    if (alter > 6) alter -= 12;
    if (alter < -6) alter += 12;
    if (alter >= -1 && alter <= 1) choices.push_back({step, alter});
  }
  // The natural first, then the sharp, then the flat: the order of preference among equals.
  std::sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) {
    auto rank = [](int alter) { return alter == 0 ? 0 : alter > 0 ? 1 : 2; };
    return rank(a.alter) < rank(b.alter);
  });
  return choices;
}

bool isWhiteKey(int pc) { return pc == 0 || pc == 2 || pc == 4 || pc == 5 || pc == 7 || pc == 9 || pc == 11; }

// The cost of a spelling of the scale's pitch classes, smaller is better: fewer shared letters,
// then fewer white keys written as black ones (E sharp, C flat), fewer accidentals, unmixed
// sharps and flats, sharps before flats.
using Cost = std::tuple<int, int, int, int, int>;

Cost costOf(const std::vector<int>& pcs, const std::vector<Choice>& chosen) {
  bool letters[7] = {};
  int distinct = 0, enharmonic = 0, accidentals = 0, sharps = 0, flats = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (!letters[chosen[i].step]) ++distinct;
    letters[chosen[i].step] = true;
    if (chosen[i].alter != 0) {
      ++accidentals;
      if (isWhiteKey(pcs[i])) ++enharmonic;
      (chosen[i].alter > 0 ? sharps : flats) += 1;
    }
  }
  return {-distinct, enharmonic, accidentals, std::min(sharps, flats), flats};
}

void searchSpelling(const std::vector<int>& pcs, const std::vector<std::vector<Choice>>& options, size_t at,
                    std::vector<Choice>& current, std::vector<Choice>& best, Cost& bestCost, bool& found) {
  if (at == pcs.size()) {
    const Cost cost = costOf(pcs, current);
    if (!found || cost < bestCost) {
      best = current;
      bestCost = cost;
      found = true;
    }
    return;
  }
  for (const Choice& choice : options[at]) {
    current[at] = choice;
    searchSpelling(pcs, options, at + 1, current, best, bestCost, found);
  }
}

}  // namespace

ScoreSpelling spellScale(const ScoreScale& scale) {
  // The scale's pitch classes, each once, in the order of its degrees.
  std::vector<int> pcs;
  bool seen[12] = {};
  for (int degree : scale.degrees) {
    const int pc = pitchClass(scale.root + degree);
    if (!seen[pc]) pcs.push_back(pc);
    seen[pc] = true;
  }
  std::vector<std::vector<Choice>> options;
  for (int pc : pcs) options.push_back(choicesOf(pc));
  std::vector<Choice> current(pcs.size()), best;
  Cost bestCost{};
  bool found = false;
  searchSpelling(pcs, options, 0, current, best, bestCost, found);

  ScoreSpelling spelling;
  int sharps = 0, flats = 0;
  for (size_t i = 0; i < pcs.size(); ++i) {
    spelling.step[pcs[i]] = static_cast<int8_t>(best[i].step);
    spelling.alter[pcs[i]] = static_cast<int8_t>(best[i].alter);
    if (best[i].alter > 0) ++sharps;
    if (best[i].alter < 0) ++flats;
  }
  if (scale.key != ScoreScale::Key::kNone) {
    const int tonic = pitchClass(scale.root);
    if (seen[tonic]) {
      const int fifths = kLetterFifths[spelling.step[tonic]] + 7 * spelling.alter[tonic] -
                         (scale.key == ScoreScale::Key::kMinor ? 3 : 0);
      if (std::abs(fifths) <= 7) {
        spelling.keyNamed = true;
        spelling.minor = scale.key == ScoreScale::Key::kMinor;
        spelling.fifths = fifths;
      }
    }
  }
  const bool useFlats = spelling.keyNamed && spelling.fifths != 0 ? spelling.fifths < 0 : flats > sharps;
  for (int pc = 0; pc < 12; ++pc) {
    if (seen[pc]) continue;
    for (const Choice& choice : choicesOf(pc)) {
      if (choice.alter == 0 || (choice.alter < 0) == useFlats) {
        spelling.step[pc] = static_cast<int8_t>(choice.step);
        spelling.alter[pc] = static_cast<int8_t>(choice.alter);
        break;
      }
    }
  }
  return spelling;
}

SpelledPitch spellPitch(const ScoreSpelling& spelling, int pitch, bool* lowOctave) {
  const int pc = pitchClass(pitch);
  SpelledPitch spelled{spelling.step[pc], spelling.alter[pc], 0};
  // The octave of the letter, which for B sharp and C flat is not the octave of the pitch.
  spelled.octave = (pitch - spelled.alter - kNatural[spelled.step]) / 12 - 1;
  if (spelled.octave < 0 && pitch >= 0) {
    // Below C0 (or B sharp of octave -1): written an octave up, as its plain spelling there.
    spelled.octave = 0;
    if (lowOctave != nullptr) *lowOctave = true;
  }
  return spelled;
}

std::vector<NoteValue> noteValues(uint32_t offset, uint32_t length) {
  // The values from a whole to a 128th, plain and dotted, longest first.
  struct Kind {
    uint32_t ticks, base;
    int type, dots;
  };
  static constexpr Kind kKinds[] = {
      {384, 384, 0, 0}, {288, 192, 1, 1}, {192, 192, 1, 0}, {144, 96, 2, 1}, {96, 96, 2, 0},
      {72, 48, 3, 1},   {48, 48, 3, 0},   {36, 24, 4, 1},   {24, 24, 4, 0},  {18, 12, 5, 1},
      {12, 12, 5, 0},   {9, 6, 6, 1},     {6, 6, 6, 0},     {3, 3, 7, 0},
  };
  static constexpr uint32_t kBeats[] = {192, 96, 48, 24, 12, 6, 3};  // the split points, coarsest first
  std::vector<NoteValue> values;
  struct Span {
    uint32_t from, to;
  };
  std::vector<Span> pending{{offset, offset + length}};  // spelled last to first
  while (!pending.empty()) {
    const Span span = pending.back();
    pending.pop_back();
    const uint32_t n = span.to - span.from;
    if (n == 0) continue;
    bool single = false;
    for (const Kind& kind : kKinds) {
      if (kind.ticks == n && span.from % kind.base == 0) {
        values.push_back({n, kind.type, kind.dots});
        single = true;
        break;
      }
    }
    if (single) continue;
    uint32_t split = 0;
    for (uint32_t beat : kBeats) {
      const uint32_t first = (span.from / beat + 1) * beat;  // the first multiple after from
      if (first < span.to) {
        split = first;
        break;
      }
    }
    if (split != 0) {
      pending.push_back({split, span.to});
      pending.push_back({span.from, split});
      continue;
    }
    // No beat of the 128th grid inside: the longest value that fits, or a 128th, carries it all.
    NoteValue value{n, 7, 0};
    for (const Kind& kind : kKinds) {
      if (kind.ticks <= n) {
        value.type = kind.type;
        value.dots = kind.dots;
        break;
      }
    }
    values.push_back(value);
  }
  return values;
}

DrumPosition drumPosition(int key) {
  // Keys 35 to 81: the usual drum-set staff (bass drums low, snares on the third space, toms
  // between, cymbals above with crossed heads), the hand percussion around the middle line.
  struct Place {
    int step, octave;
    const char* head;
  };
  static constexpr Place kPlaces[] = {
      {2, 4, "normal"},    // 35 Acoustic Bass Drum: E4
      {3, 4, "normal"},    // 36 Bass Drum 1: F4
      {0, 5, "x"},         // 37 Side Stick
      {0, 5, "normal"},    // 38 Acoustic Snare
      {0, 5, "x"},         // 39 Hand Clap (crossed on the snare's space)
      {0, 5, "normal"},    // 40 Electric Snare
      {4, 4, "normal"},    // 41 Low Floor Tom: G4
      {4, 5, "x"},         // 42 Closed Hi-Hat: G5
      {5, 4, "normal"},    // 43 High Floor Tom: A4
      {1, 4, "x"},         // 44 Pedal Hi-Hat: D4
      {6, 4, "normal"},    // 45 Low Tom: B4
      {4, 5, "circle-x"},  // 46 Open Hi-Hat
      {1, 5, "normal"},    // 47 Low-Mid Tom: D5
      {2, 5, "normal"},    // 48 Hi-Mid Tom: E5
      {5, 5, "x"},         // 49 Crash Cymbal 1: A5
      {3, 5, "normal"},    // 50 High Tom: F5
      {3, 5, "x"},         // 51 Ride Cymbal 1: F5
      {6, 5, "x"},         // 52 Chinese Cymbal
      {3, 5, "diamond"},   // 53 Ride Bell
      {2, 5, "x"},         // 54 Tambourine
      {6, 5, "x"},         // 55 Splash Cymbal
      {5, 4, "x"},         // 56 Cowbell
      {5, 5, "circle-x"},  // 57 Crash Cymbal 2
      {6, 4, "x"},         // 58 Vibraslap
      {3, 5, "circle-x"},  // 59 Ride Cymbal 2
      {1, 5, "normal"},    // 60 Hi Bongo
      {6, 4, "normal"},    // 61 Low Bongo
      {2, 5, "x"},         // 62 Mute Hi Conga
      {1, 5, "normal"},    // 63 Open Hi Conga
      {5, 4, "normal"},    // 64 Low Conga
      {2, 5, "normal"},    // 65 High Timbale
      {0, 5, "normal"},    // 66 Low Timbale
      {3, 5, "triangle"},  // 67 High Agogo
      {1, 5, "triangle"},  // 68 Low Agogo
      {4, 5, "normal"},    // 69 Cabasa
      {4, 5, "x"},         // 70 Maracas
      {5, 5, "normal"},    // 71 Short Whistle
      {4, 5, "normal"},    // 72 Long Whistle
      {2, 5, "x"},         // 73 Short Guiro
      {1, 5, "x"},         // 74 Long Guiro
      {0, 5, "x"},         // 75 Claves
      {2, 5, "normal"},    // 76 Hi Wood Block
      {1, 5, "normal"},    // 77 Low Wood Block
      {5, 5, "normal"},    // 78 Mute Cuica
      {4, 5, "normal"},    // 79 Open Cuica
      {5, 5, "x"},         // 80 Mute Triangle
      {5, 5, "circle-x"},  // 81 Open Triangle
  };
  static_assert(sizeof kPlaces / sizeof kPlaces[0] == kLastDrumKey - kFirstDrumKey + 1, "one place per drum key");
  if (key < kFirstDrumKey || key > kLastDrumKey) return DrumPosition{};
  const Place& place = kPlaces[key - kFirstDrumKey];
  return DrumPosition{place.step, place.octave, place.head};
}

}  // namespace tovra
