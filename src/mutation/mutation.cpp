// Rule mutation.
#include "mutation/mutation.h"

#include <cstring>
#include <new>
#include <vector>

#include "turtle/alphabet.h"

namespace tovra {
namespace {

constexpr size_t kMaxTailForInsertion = 390;
// Appending successors can double a rule with every mutation; a rule text longer than this is
// refused as if memory ran out (a successor that long can never fit a production anyway).
constexpr size_t kMaxRuleText = size_t{1} << 20;
constexpr int kMaxTries = 1000;
constexpr int kMaxPairDraws = 100;

// The flips of the turtle's alphabet: the operators (turns, the angle and the step length) and
// the drawing symbols (moves and thickness), each row drawn by its index.
constexpr auto kOperatorFlips = flipRows<FlipFamily::kOperator>();
constexpr auto kDrawingFlips = flipRows<FlipFamily::kDrawing>();
static_assert(kOperatorFlips.size() == 12 && kDrawingFlips.size() == 6, "the mutation draws among 12 and 6 rows");

bool chance(Random& random, double p) { return random.uniform() < p; }

// Index of a rule's successor in its text; npos when the rule has no "=" (never changed).
size_t successorStart(const std::string& text) {
  size_t equals = text.find('=');
  return equals == std::string::npos ? std::string::npos : equals + 1;
}

// The successor as a view; empty for a rule without "=".
std::string_view successorOf(const std::string& text) {
  size_t start = successorStart(text);
  if (start == std::string::npos) return {};
  return std::string_view(text).substr(start);
}

// Kinds 0 and 1 after their first draws: picks the place in rule k's successor (never in front
// of its first symbol), makes the group with `group`, and inserts it.
template <typename MakeGroup>
MutationResult insertGroup(RuleSet& rules, Random& random, int k, MakeGroup makeGroup) {
  std::string& text = rules.rules[k];
  size_t start = successorStart(text);
  size_t length = text.size() - start;
  size_t pos = static_cast<size_t>(randomIndex(random, static_cast<int32_t>(length)));
  if (pos < 1) pos = 1;
  if (length - pos > kMaxTailForInsertion) return MutationResult::kUnchanged;
  if (text.size() + 3 > kMaxRuleText) return MutationResult::kRefused;
  std::string group = makeGroup();
  try {
    text.insert(start + pos, group);  // moves only the tail behind the place
  } catch (const std::bad_alloc&) {
    return MutationResult::kRefused;
  }
  return MutationResult::kDone;
}

// The first position at or after `from` whose symbol is the first of a row, or text.size().
// The C library's span search passes over a long successor with few such symbols quickly; a zero
// byte in the text (which stops it) is stepped over one symbol at a time.
size_t nextFlippable(const std::string& text, size_t from, const char* firsts, const bool (&flippable)[256]) {
  const size_t size = text.size();
  size_t i = from;
  while (i < size) {
    i += std::strcspn(text.c_str() + i, firsts);
    if (i >= size || text[i] != '\0') break;
    ++i;  // a zero byte in the text
  }
  while (i < size && !flippable[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// Kinds 4 and 5. Every position draws a row; a position whose symbol is in no row cannot flip
// whatever the draw, so the generator jumps over runs of such positions instead of drawing for
// each. The positions that could flip are found as the draws reach them, and kept for the later
// tries of the same rule: a flip costs the part of the successor it looked at, not a scan of the
// whole rule.
MutationResult flipSymbol(RuleSet& rules, Random& random, int n, const FlipRow* table, int rows) {
  bool flippable[256] = {};
  char firsts[13] = {};
  for (int row = 0; row < rows; ++row) {
    flippable[static_cast<unsigned char>(table[row].from)] = true;
    firsts[row] = table[row].from;
  }
  struct Candidates {
    std::vector<size_t> positions;
    size_t scanned = 0;  // the positions before this one have been looked at (0: not yet)
  };
  std::vector<Candidates> candidates(static_cast<size_t>(n));
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    int k = randomIndex(random, n);
    std::string& text = rules.rules[k];
    size_t start = successorStart(text);
    if (start == std::string::npos) continue;
    Candidates& found = candidates[static_cast<size_t>(k)];
    if (found.scanned == 0) found.scanned = start + 2;
    size_t next = start + 2;  // the first position not yet drawn for
    for (size_t c = 0;; ++c) {
      if (c == found.positions.size()) {  // look further along the successor
        const size_t i = nextFlippable(text, found.scanned, firsts, flippable);
        found.scanned = i + 1;
        if (i >= text.size()) {
          found.scanned = text.size();
          break;
        }
        found.positions.push_back(i);
      }
      const size_t i = found.positions[c];
      random.skip(i - next);
      next = i + 1;
      int s = randomIndex(random, rows);
      if (text[i] == table[s].from) {
        text[i] = table[s].to;
        return MutationResult::kDone;
      }
    }
    if (text.size() > next) random.skip(text.size() - next);
  }
  return MutationResult::kUnchanged;
}

bool isBracket(char c) { return std::strchr("[]{}", c) != nullptr && c != '\0'; }
bool isBracketOrParen(char c) { return std::strchr("[]{}()", c) != nullptr && c != '\0'; }

}  // namespace

int32_t randomIndex(Random& random, int32_t n) {
  return static_cast<int32_t>((static_cast<int64_t>(random.draw()) * n) >> 31);
}

MutationResult mutateOnce(RuleSet& rules, Random& random) {
  const int n = rules.ruleCount;
  if (n == 0) return MutationResult::kRefused;
  switch (randomIndex(random, 6)) {
    case 0: {  // bracket a successor's first symbol into a successor
      int j = randomIndex(random, n);
      std::string_view from = successorOf(rules.rules[j]);
      if (from.empty() || isBracket(from[0])) return MutationResult::kUnchanged;
      char c = from[0];
      int k = randomIndex(random, n);
      if (successorOf(rules.rules[k]).empty()) return MutationResult::kUnchanged;
      return insertGroup(rules, random, k, [&] {
        return chance(random, 0.5) ? std::string{'[', c, ']'} : std::string{'{', c, '}'};
      });
    }
    case 1: {  // bracket a predecessor into a successor
      int j = randomIndex(random, n);
      char c = rules.rules[j][0];
      int k = randomIndex(random, n);
      if (successorOf(rules.rules[k]).empty()) return MutationResult::kUnchanged;
      return insertGroup(rules, random, k, [&] {
        if (chance(random, 0.33)) return std::string{'\\', c, '/'};
        return chance(random, 0.5) ? std::string{'[', c, ']'} : std::string{'{', c, '}'};
      });
    }
    case 2: {  // replace a symbol by another
      char c1 = 0, c2 = 0;
      for (int draws = 1;; ++draws) {
        int a = randomIndex(random, n);
        int b = randomIndex(random, n);
        if (draws > kMaxPairDraws) return MutationResult::kUnchanged;
        std::string_view sa = successorOf(rules.rules[a]);
        std::string_view sb = successorOf(rules.rules[b]);
        if (sa.empty() || sb.empty()) continue;
        c1 = sa[0];
        c2 = sb[0];
        if (c1 == c2 || isBracketOrParen(c1) || isBracketOrParen(c2)) continue;
        break;
      }
      for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        int k = randomIndex(random, n);
        std::string& text = rules.rules[k];
        size_t start = successorStart(text);
        if (start == std::string::npos) continue;
        size_t at = text.find(c1, start);
        if (at != std::string::npos) {
          text[at] = c2;
          return MutationResult::kDone;
        }
      }
      return MutationResult::kUnchanged;
    }
    case 3: {  // append one successor to another rule
      int a = randomIndex(random, n);
      int b = randomIndex(random, n);
      if (successorStart(rules.rules[b]) == std::string::npos) return MutationResult::kDone;
      std::string_view appended = successorOf(rules.rules[a]);
      if (rules.rules[b].size() + appended.size() > kMaxRuleText) return MutationResult::kRefused;
      try {
        rules.rules[b] += std::string(appended);
      } catch (const std::bad_alloc&) {
        return MutationResult::kRefused;
      }
      return MutationResult::kDone;
    }
    case 4: return flipSymbol(rules, random, n, kOperatorFlips.data(), static_cast<int>(kOperatorFlips.size()));
    default: return flipSymbol(rules, random, n, kDrawingFlips.data(), static_cast<int>(kDrawingFlips.size()));
  }
}

void mutateRules(RuleSet& rules, Random& random) {
  MutationResult result = MutationResult::kUnchanged;
  for (int attempt = 0; attempt < 101 && result == MutationResult::kUnchanged; ++attempt) {
    result = mutateOnce(rules, random);
  }
  if (result == MutationResult::kDone) rules.mutated = true;
}

}  // namespace tovra
