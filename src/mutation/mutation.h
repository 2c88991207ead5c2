// Random edits of the transformation rules.
//
// Each requested mutation makes one small edit to one rule's successor: brackets a symbol into
// it, replaces one symbol by another, appends another rule's successor, or flips an operator or
// a drawing symbol into its counterpart. The predecessor and everything up to the first "=" are
// never changed; a rule without "=" counts as one with an empty successor and is never changed.
#pragma once

#include <cstdint>
#include <iterator>

#include "base/random.h"
#include "lsystem/rules.h"

namespace tovra {

// floor(r * n / 2^31) for the next draw r: 0 to n - 1.
int32_t randomIndex(Random& random, int32_t n);

// What one attempt ended with.
enum class MutationResult {
  kDone = 0,   // the rules were changed
  kUnchanged,  // this attempt changed nothing; another may
  kRefused,    // there are no rules, or the edit would pass the bound or memory ran out: the
               // rules are unchanged and no other attempt is made
  kCount
};
inline constexpr const char* kMutationMessages[] = {"the rules were changed", "the attempt changed nothing",
                                                    "no rules, or the edit would not fit"};
static_assert(std::size(kMutationMessages) == static_cast<size_t>(MutationResult::kCount),
              "one message per mutation result");

// One attempt at an edit.
MutationResult mutateOnce(RuleSet& rules, Random& random);

// One requested mutation: up to 101 attempts until one is other than kUnchanged; sets the mutated
// flag when it took.
void mutateRules(RuleSet& rules, Random& random);

}  // namespace tovra
