// The production engine: rewrites the axiom level by level in the production space, by the first
// rule in file order that applies to each symbol (predecessor, left and right context, chance).
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "base/console.h"
#include "base/random.h"
#include "base/stop.h"
#include "lsystem/rules.h"

namespace tovra {

// The two buffers of the production space and the result. The buffers take turns as the string
// being read and the string being written, and stay allocated until the run ends.
struct Production {
  struct FreeBuffer {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, FreeBuffer> buffers[2];
  const char* string = nullptr;  // the production string, zero-terminated; null until produced
  size_t length = 0;
  int32_t level = 0;  // the levels the string has been rewritten
  int progressCounter = 0;

  // What a failed production reached, for the diagnostics: the level that failed (0: the axiom
  // itself did not fit), the length that level needs (0 when not counted: an Escape during
  // the count), and the rule (its entry in the rule set) that was badly formed.
  int32_t failedLevel = 0;
  uint64_t neededLength = 0;
  int32_t badRule = -1;
};

struct ProductionOptions {
  int64_t spaceSize = 2097152;  // bytes per buffer
  bool echo = false;            // print the string as it is built
};

// What runProduction ended with.
enum class ProductionResult {
  kDone,         // the string is complete
  kEscaped,      // Escape: the string is the last complete level
  kOutOfSpace,   // a level would not fit the space; no string (failedLevel, neededLength say more)
  kBadlyFormed,  // a stochastic rule that applied has no ")" before its successor; no string
                 // (badRule names it)
  kNoMemory,     // the space could not be allocated; no string
  kCount
};

// The text the driver shows for each result (empty: none).
inline constexpr const char* kProductionMessages[] = {
    "", "", "Ran out of string space", "Badly formed stochastic rule", "\nMemory allocation error\nExiting...\n",
};
static_assert(std::size(kProductionMessages) == static_cast<size_t>(ProductionResult::kCount),
              "one message per production result");

inline const char* productionMessage(ProductionResult result) {
  return kProductionMessages[static_cast<size_t>(result)];
}

// Rewrites the axiom `levels` times (none when levels <= 0). Progress goes to the screen alone:
// "\nRecursion level %d\n" per level and "*" per 100 symbols read over all levels. `stop` is
// asked once per symbol read whether Escape was pressed.
ProductionResult runProduction(Production& production, Console& console, const RuleSet& rules, Random& random,
                               const ProductionOptions& options, int32_t levels, StopCheck stop = {});

}  // namespace tovra
