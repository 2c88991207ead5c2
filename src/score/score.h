// Scores: the notes the emitting pass recorded, as a MusicXML 4.0 score-partwise document that
// notation programs read as music. 4/4 measures at the piece's tempo, 96 divisions to the quarter
// (the MIDI file's ticks), notes and rests split at bar lines and tied, every duration spelled as
// whole to 128th values (dotted where exact), notes that start and end together as chords and other
// overlaps as voices, at most four to a staff. Pitches are spelled after the scale of the map each
// note was played with; channel 10 is a percussion part of unpitched notes.
//
// The room writes text into memory; the caller writes it to its file. It includes only base,
// interpret/trace.h and midi/instruments.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "interpret/trace.h"

namespace tovra {

// Where the onsets and ends of the notes are moved for notation.
enum class ScoreGrid {
  kAuto = 0,     // exact when every value is on the 1/32 grid, else snapped to it (and said)
  kOff,          // never moved: values finer than a 128th ride on the duration of the last value
  kEighth,       // 1/8: multiples of 48 ticks
  kSixteenth,    // 1/16: multiples of 24 ticks
  kThirtySecond, // 1/32: multiples of 12 ticks
  kCount
};

// "1/8", "1/16", "1/32" or "off"; false for anything else.
bool parseScoreGrid(const std::string& text, ScoreGrid& grid);

// The scale a map bends its pitches onto, for the spelling of the notes played with it.
struct ScoreScale {
  enum class Key { kNone, kMajor, kMinor };
  std::vector<int> degrees{0, 2, 4, 5, 7, 9, 11};  // semitones above the root, within an octave
  int root = 0;                                      // pitch class of the root: 0 is C
  Key key = Key::kNone;                              // a scale that names a key gets its signature
};

constexpr int kScoreMaps = 10;
constexpr int kScoreChannels = 16;
constexpr int kScorePercussionChannel = 9;  // channel 10, counted from 0
constexpr int kScoreMaxVoicesPerStaff = 4;
constexpr uint64_t kScoreMeasureTicks = 4 * static_cast<uint64_t>(kTraceDivision);  // 4/4
constexpr uint64_t kScoreMaxMeasures = 20000;          // a longer piece gets no score
constexpr uint64_t kScoreMaxPartMeasures = 400000;     // nor one whose staves hold more measures in all

struct ScoreRequest {
  std::string title;       // the work's title (the rule file's name)
  std::string software;    // the encoding software, e.g. "Tovra 0.7"
  int32_t tempoBpm = 120;  // quarter notes per minute
  ScoreGrid grid = ScoreGrid::kAuto;
  // The MIDI file's layout: false for one part per channel list; true (-t) for one part per
  // channel list and program, on the channel the file gives that program.
  bool perInstrument = false;
  std::array<uint8_t, 128> instrumentChannel{};  // with perInstrument: program -> channel 0..15
  std::array<ScoreScale, kScoreMaps> scales{};   // the scale of each map
};

enum class ScoreResult {
  kDone = 0,
  kTooLong,   // more than kScoreMaxMeasures measures (or staff-measures in all)
  kNoMemory,  // the document could not be held in memory
  kCount
};

inline constexpr std::array<const char*, static_cast<size_t>(ScoreResult::kCount)> kScoreMessages{{
    "done",
    "the piece is too long for a score",
    "not enough memory for the score",
}};
static_assert(kScoreMessages.size() == static_cast<size_t>(ScoreResult::kCount), "one message per score result");

inline const char* scoreMessage(ScoreResult result) { return kScoreMessages[static_cast<size_t>(result)]; }

// What the writer did besides writing, for the run's summary.
struct ScoreSummary {
  size_t parts = 0;
  size_t staves = 0;
  uint64_t measures = 0;
  bool snapped = false;     // the onsets and ends were moved to a grid
  int32_t gridTicks = 0;    // the grid they were moved to
  size_t movedNotes = 0;    // notes whose onset or end was moved
  size_t extraStaves = 0;   // staves added for the voices beyond four in a staff
};

// A written pitch: step 0..6 for C..B, the alteration in semitones, the octave (4 holds middle C).
struct SpelledPitch {
  int step = 0;
  int alter = 0;
  int octave = 4;
};

// How a scale writes the twelve pitch classes: its own degrees with as many distinct letters as
// they can have (then as few accidentals, sharps and flats unmixed), the others with sharps or
// flats as the scale leans; and the key signature, when the scale names a key.
struct ScoreSpelling {
  std::array<int8_t, 12> step{};
  std::array<int8_t, 12> alter{};
  bool keyNamed = false;  // a major or minor scale whose key has at most seven sharps or flats
  bool minor = false;
  int fifths = 0;         // sharps (positive) or flats (negative) of the key signature
};
ScoreSpelling spellScale(const ScoreScale& scale);

// The written form of MIDI note 0..127. MusicXML has no octave below 0: notes under C0 are written
// an octave higher, and lowOctave says so.
SpelledPitch spellPitch(const ScoreSpelling& spelling, int pitch, bool* lowOctave = nullptr);

// One written value: its length in ticks, its type (0 whole, 1 half, ... 7 128th) and its dots.
struct NoteValue {
  uint32_t ticks = 0;
  int type = 0;
  int dots = 0;
};

// The values a note or rest of length ticks at offset ticks into a 4/4 measure is written with,
// tied one to the next: each a whole to 128th value (dotted where exact) that starts on a multiple
// of its undotted length, split at the coarsest beat inside it otherwise. A length off the 128th
// grid ends in a value whose ticks are not its type's: the rest of the length rides on it.
std::vector<NoteValue> noteValues(uint32_t offset, uint32_t length);

// Where a General MIDI percussion key sits on a five-line percussion staff, and its note head.
struct DrumPosition {
  int step = 6;  // B
  int octave = 4;
  const char* notehead = "normal";  // "normal", "x" or "circle-x"
};
DrumPosition drumPosition(int key);

// The whole document for the notes of trace. The overflow of voices and the snapping the
// automatic grid chose are said through diagnostics (inform); the document is left empty unless
// the result is kDone.
ScoreResult writeScore(const RunTrace& trace, const ScoreRequest& request, Diagnostics& diagnostics,
                       std::string& document, ScoreSummary* summary = nullptr);

// The compressed form (.mxl): a zip archive, its members stored, holding the mimetype, the
// container file naming the score and the score under innerName. kNoMemory or kDone.
ScoreResult packScoreArchive(const std::string& document, const std::string& innerName, std::string& archive);

// CRC-32 (the zip polynomial) of size bytes, for the archive and its tests.
uint32_t scoreCrc32(const void* data, size_t size);

}  // namespace tovra
