// The turtle's alphabet: every symbol the interpreter acts on, once, with what reading it takes
// (its parameter), which of the mappable quantities it changes, whether it moves the turtle, and
// the symbol a mutation may flip it into. The interpreter takes each symbol's parameter reading,
// range update and infinity test from here, and the mutation builds its flip rows from here.
// Any other character is skipped by the interpreter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "turtle/turtle.h"

namespace tovra {

enum class ParameterKind : uint8_t {
  kNone,    // takes none: the next character is the next symbol
  kNumber,  // an optional number, "(" and a sign optional (0 without one)
  kWhole,   // a number truncated toward zero to 32 bits (beyond them a fault)
};

// Sets of the fifteen mappable quantities, one bit per VariableId.
using QuantitySet = uint16_t;
constexpr QuantitySet quantityBit(VariableId id) { return static_cast<QuantitySet>(1u << id); }
constexpr QuantitySet kNoQuantity = 0;
// Where a move ends and how far it went.
constexpr QuantitySet kMoveQuantities =
    quantityBit(kVarX) | quantityBit(kVarY) | quantityBit(kVarZ) | quantityBit(kVarDrawLength);
constexpr QuantitySet kDirectionQuantities = quantityBit(kVarFx) | quantityBit(kVarFy) | quantityBit(kVarFz) |
                                             quantityBit(kVarUx) | quantityBit(kVarUy) | quantityBit(kVarUz) |
                                             quantityBit(kVarLx) | quantityBit(kVarLy) | quantityBit(kVarLz);
constexpr QuantitySet kEveryQuantity = static_cast<QuantitySet>((1u << kVariableCount) - 1);
// The quantities that can become infinite (the interpreter tests them after a change).
constexpr QuantitySet kUnboundedQuantities =
    quantityBit(kVarX) | quantityBit(kVarY) | quantityBit(kVarZ) | quantityBit(kVarLength) | quantityBit(kVarThickness);

enum class Step : uint8_t { kNone, kFull, kHalf };               // how far a move goes without a parameter
enum class Sounding : uint8_t { kSilent, kAlways, kInBraces };   // whether a move plays a note
enum class FlipFamily : uint8_t { kNone, kOperator, kDrawing };  // the mutation's two kinds of flip

struct AlphabetSymbol {
  char symbol;
  ParameterKind parameter;
  QuantitySet changes;  // the mappable quantities its action can change
  Step step;            // kNone: it does not move the turtle
  Sounding sounding;
  FlipFamily flipFamily;
  char flipsTo;  // the symbol it flips into (0 for none)
  const char* meaning;
};

// The order matters to the mutation: its flip rows are the flippable symbols of each family in
// this order, and a flip draws a row by its index.
// clang-format off
inline constexpr AlphabetSymbol kAlphabet[] = {
  {'F', ParameterKind::kNumber, kMoveQuantities, Step::kFull, Sounding::kAlways, FlipFamily::kDrawing, 'Z', "move and play"},
  {'Z', ParameterKind::kNumber, kMoveQuantities, Step::kHalf, Sounding::kAlways, FlipFamily::kDrawing, 'F', "move half a step and play"},
  {'f', ParameterKind::kNumber, kMoveQuantities, Step::kFull, Sounding::kInBraces, FlipFamily::kDrawing, 'z', "move; play inside braces"},
  {'z', ParameterKind::kNumber, kMoveQuantities, Step::kHalf, Sounding::kInBraces, FlipFamily::kDrawing, 'f', "move half a step; play inside braces"},
  {'g', ParameterKind::kNumber, kMoveQuantities, Step::kFull, Sounding::kSilent, FlipFamily::kNone, 0, "move silently (a rest)"},
  {'+', ParameterKind::kNumber, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '-', "turn left (yaw)"},
  {'-', ParameterKind::kNumber, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '+', "turn right (yaw)"},
  {'&', ParameterKind::kNumber, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '^', "turn one way about the up vector"},
  {'^', ParameterKind::kNumber, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '&', "turn the other way about the up vector"},
  {'>', ParameterKind::kNumber, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '<', "roll the other way about the heading"},
  {'<', ParameterKind::kNumber, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '>', "roll one way about the heading"},
  {'|', ParameterKind::kNone, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '%', "turn around"},
  {'%', ParameterKind::kNone, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '|', "roll over, upside down"},
  {'$', ParameterKind::kNone, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "level the turtle"},
  {'~', ParameterKind::kNumber, kDirectionQuantities, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "tumble at random"},
  {':', ParameterKind::kNumber, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, ';', "multiply the turning angle (0.9)"},
  {';', ParameterKind::kNumber, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kOperator, ':', "multiply the turning angle (1/0.9)"},
  {'\'', ParameterKind::kNumber, quantityBit(kVarLength), Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '"', "multiply the step length (0.9)"},
  {'"', ParameterKind::kNumber, quantityBit(kVarLength), Step::kNone, Sounding::kSilent, FlipFamily::kOperator, '\'', "multiply the step length (1/0.9)"},
  {'!', ParameterKind::kNumber, quantityBit(kVarThickness), Step::kNone, Sounding::kSilent, FlipFamily::kDrawing, '?', "multiply the thickness (0.7)"},
  {'?', ParameterKind::kNumber, quantityBit(kVarThickness), Step::kNone, Sounding::kSilent, FlipFamily::kDrawing, '!', "multiply the thickness (1/0.7)"},
  {'[', ParameterKind::kNone, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "save the state"},
  {']', ParameterKind::kNone, kEveryQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "restore the state, keep the time"},
  {'{', ParameterKind::kWhole, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "save the state, open a voice"},
  {'}', ParameterKind::kNone, kEveryQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "restore the state and its time"},
  {'\\', ParameterKind::kWhole, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "save the time, select a channel"},
  {'/', ParameterKind::kNone, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "restore the time"},
  {'*', ParameterKind::kWhole, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "select a channel"},
  {'c', ParameterKind::kWhole, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "select an instrument"},
  {'t', ParameterKind::kWhole, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "transpose"},
  {'T', ParameterKind::kWhole, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "transpose by, or restore"},
  {'d', ParameterKind::kNumber, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "duration factor"},
  {'D', ParameterKind::kNumber, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "multiply the duration factor, or restore"},
  {'v', ParameterKind::kNumber, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "velocity factor"},
  {'V', ParameterKind::kNumber, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "multiply the velocity factor, or restore"},
  {'m', ParameterKind::kWhole, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "select a map"},
  // A parameter that follows no symbol is read and dropped.
  {'(', ParameterKind::kNumber, kNoQuantity, Step::kNone, Sounding::kSilent, FlipFamily::kNone, 0, "a parameter alone"},
};
// clang-format on

constexpr size_t kAlphabetSize = sizeof kAlphabet / sizeof kAlphabet[0];

// The entry of a symbol; in a constant expression, a symbol not in the alphabet does not compile.
constexpr AlphabetSymbol alphabetEntry(char symbol) {
  for (const AlphabetSymbol& entry : kAlphabet) {
    if (entry.symbol == symbol) return entry;
  }
  throw "not a symbol of the turtle's alphabet";
}

// Whether a character is a symbol of the alphabet.
constexpr bool inAlphabet(char c) {
  for (const AlphabetSymbol& entry : kAlphabet) {
    if (entry.symbol == c) return true;
  }
  return false;
}

// A mutation's flip: the symbol found and the one it becomes.
struct FlipRow {
  char from;
  char to;
};

template <FlipFamily kFamily>
constexpr size_t flipRowCount() {
  size_t count = 0;
  for (const AlphabetSymbol& entry : kAlphabet) count += entry.flipFamily == kFamily ? 1 : 0;
  return count;
}

// The flip rows of a family, in the alphabet's order.
template <FlipFamily kFamily>
constexpr std::array<FlipRow, flipRowCount<kFamily>()> flipRows() {
  std::array<FlipRow, flipRowCount<kFamily>()> rows{};
  size_t row = 0;
  for (const AlphabetSymbol& entry : kAlphabet) {
    if (entry.flipFamily == kFamily) rows[row++] = FlipRow{entry.symbol, entry.flipsTo};
  }
  return rows;
}

// Every symbol once; a flip's target flips back into it, within its family.
constexpr bool alphabetIsWellFormed() {
  for (size_t i = 0; i < kAlphabetSize; ++i) {
    for (size_t j = i + 1; j < kAlphabetSize; ++j) {
      if (kAlphabet[i].symbol == kAlphabet[j].symbol) return false;
    }
    if (kAlphabet[i].flipFamily == FlipFamily::kNone) continue;
    bool back = false;
    for (const AlphabetSymbol& other : kAlphabet) {
      back = back || (other.symbol == kAlphabet[i].flipsTo && other.flipsTo == kAlphabet[i].symbol &&
                      other.flipFamily == kAlphabet[i].flipFamily);
    }
    if (!back) return false;
  }
  return true;
}
static_assert(alphabetIsWellFormed(), "a symbol twice, or a flip that does not flip back");

}  // namespace tovra
