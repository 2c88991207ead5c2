// The production engine: rewrites the axiom level by level in the production space, by the first
// rule in file order that applies to each symbol (predecessor, left and right context, chance).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/console.h"
#include "base/random.h"
#include "lsystem/rules.h"

namespace tovra {

// The two buffers of the production space and the result. The buffers take turns as the string
// being read and the string being written, and stay allocated until the run ends.
struct Production {
  struct FreeBuffer {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, FreeBuffer> buffers[2];
  int64_t spaceSize = 0;
  const char* string = nullptr;  // the production string, zero-terminated; null until produced
  size_t length = 0;
  std::string errorText;  // reason of the last failure
  int progressCounter = 0;
};

struct ProductionOptions {
  int64_t spaceSize = 2097152;  // bytes per buffer
  bool echo = false;            // print the string as it is built
};

// Result codes of runProduction.
constexpr int kProductionDone = 0;
constexpr int kProductionEscaped = 1;  // the string is the last complete level
constexpr int kProductionFailed = -1;  // errorText holds "Ran out of string space" or
                                       // "Badly formed stochastic rule"; no string

// Rewrites the axiom `levels` times (none when levels <= 0). Progress goes to the screen alone:
// "\nRecursion level %d\n" per level and "*" per 100 symbols read over all levels.
// A space that cannot be allocated ends the program (exit code 0) after its message.
int runProduction(Production& production, Console& console, const RuleSet& rules, Random& random,
                  const ProductionOptions& options, int32_t levels);

// Writes the production string to `fileName`; reports a file that cannot be opened. Returns 0.
int writeProductionFile(const Production& production, Console& console, const std::string& fileName);

}  // namespace tovra
