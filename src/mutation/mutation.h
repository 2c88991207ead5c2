// Random edits of the transformation rules.
//
// Each requested mutation makes one small edit to one rule's successor: brackets a symbol into
// it, replaces one symbol by another, appends another rule's successor, or flips an operator or
// a drawing symbol into its counterpart. The predecessor and everything up to the first "=" are
// never changed; a rule without "=" counts as one with an empty successor and is never changed.
#pragma once

#include <cstdint>

#include "base/random.h"
#include "lsystem/rules.h"

namespace tovra {

// floor(r * n / 2^31) for the next draw r: 0 to n - 1.
int32_t randomIndex(Random& random, int32_t n);

// One attempt: 1 when it changed the rules, 0 when it did not, -1 when there are no rules or
// memory ran out (the rules are then unchanged).
int mutateOnce(RuleSet& rules, Random& random);

// One requested mutation: up to 101 attempts until one returns other than 0; sets the mutated
// flag when it took.
void mutateRules(RuleSet& rules, Random& random);

}  // namespace tovra
