// --variations=N: N runs of one piece side by side, to hear and choose from. Variation k is the
// program itself run with --seed=S+k-1 (S from --seed=S, else from the clock), so with stochastic
// rules or -m each is a sibling of the others; it writes NAME-k.mid (the same bytes as that seed
// alone writes), the thumbnail NAME-k.png, NAME-k.wav when --wav is given and, with -m, its
// mutated rules NAME-k.mx. The runs go to as many processes at once as the machine has cores; the
// screen and TOVRA.LOG show the first variation's text, a progress line on standard error counts
// them, and NAME-variations.html lists them: seed, notes, length, thumbnail, player, and the
// command that repeats each one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/settings.h"

namespace tovra {

// The environment variable that makes a run one variation of a sheet: its value is k.
constexpr const char* kVariationVariable = "TOVRA_VARIATION";
constexpr int kMostVariations = 1000;
constexpr const char* kThumbnailSize = "640x360";  // shown at half its size on the sheet

enum class VariationsResult {
  kDone = 0,
  kBadCombination,  // an option that a sheet of variations cannot go with
  kRunsFailed,      // one or more variations failed (the sheet lists the others)
  kNotStarted,      // a process could not be started
  kSheetNotWritten, // the sheet could not be written
  kCount
};
const char* variationsMessage(VariationsResult result);

// True when the command line holds --variations=... (the runs themselves read it again).
bool variationsRequested(int argc, const char* const* argv);

// The whole sheet: the runs, the sheet, the exit code (0 when every variation and the sheet were
// written, 1 otherwise, 2 for a malformed command line).
int runVariations(int argc, const char* const* argv);

// Inside a variation's run: k (from 1), or 0 for an ordinary run.
int variationNumber();
// A variation after the first writes no TOVRA.LOG: the first one's is the sheet's.
bool variationKeepsLog();
// A variation's mutated rules go beside its MIDI file, NAME-k.mx, so the mutants do not
// overwrite one another (the screen text, that of the seed alone, still names RULES.mx).
void variationOutputNames(Settings& settings);

// The arguments of variation k: the command line's own without --variations, --seed, -f,
// --picture, --picture-size and --wav, after the seed, the MIDI name and the files of the sheet
// (the thumbnail when the build draws pictures, the WAV file when asked).
std::vector<std::string> variationArguments(const std::vector<std::string>& arguments, const std::string& base,
                                            int32_t seed, int k, bool wav, bool picture);

// A word as the shell reads it back: unchanged when it is plain, else in single quotes.
std::string shellWord(const std::string& word);

}  // namespace tovra
