// Production engine.
#include "lsystem/production.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "base/numbers.h"

namespace tovra {
namespace {

// A rule text taken apart once by the rule grammar:
// predecessor [ "<" left ] [ ">" right ] [ "(" probability ")" ] ... "=" successor
struct CompiledRule {
  char predecessor = 0;
  bool hasLeft = false;
  bool hasRight = false;
  bool contextMissing = false;  // "<" or ">" at the end of the text: never matches
  char left = 0;
  char right = 0;
  bool stochastic = false;
  bool wellFormed = true;  // a stochastic rule's ")" stands before its successor
  float probability = 0;
  const char* successor = nullptr;
  size_t successorLength = 0;
  int ruleNumber = 0;  // the rule's entry in the rule set
};

CompiledRule compileRule(const std::string& text) {
  CompiledRule rule;
  rule.predecessor = text[0];
  size_t equals = text.find('=');
  rule.successor = text.c_str() + equals + 1;
  rule.successorLength = text.size() - equals - 1;
  size_t i = 1;
  if (i < text.size() && text[i] == '<') {
    if (i + 1 < text.size()) {
      rule.hasLeft = true;
      rule.left = text[i + 1];
      i += 2;
    } else {
      rule.contextMissing = true;
      i = text.size();
    }
  }
  if (i < text.size() && text[i] == '>') {
    if (i + 1 < text.size()) {
      rule.hasRight = true;
      rule.right = text[i + 1];
      i += 2;
    } else {
      rule.contextMissing = true;
      i = text.size();
    }
  }
  if (i < text.size() && text[i] == '(') {
    rule.stochastic = true;
    rule.probability = static_cast<float>(parseReal(text.c_str() + i + 1));
    size_t close = text.find(')', i + 1);
    rule.wellFormed = close != std::string::npos && text.size() - close >= rule.successorLength;
  }
  return rule;
}

// Successors are copied in blocks of this size when they are no longer: both the successor's
// copy and the buffers keep this much room behind their ends, so a block never reaches past them.
constexpr size_t kCopyBlock = 16;

// The rules that can apply to each symbol, grouped by predecessor and in file order within a
// group, so a symbol is tried only against its own rules. Rules without "=" are never applied.
struct RuleIndex {
  std::vector<CompiledRule> compiled;
  std::array<uint16_t, 256> first{};
  std::array<uint16_t, 256> count{};
  std::string successors;  // every successor, each followed by kCopyBlock spare bytes

  explicit RuleIndex(const RuleSet& rules) {
    // Successor pointers point into `successors`, which is complete before they are taken.
    std::vector<CompiledRule> inFileOrder;
    for (int i = 0; i < rules.ruleCount; ++i) {
      const std::string& text = rules.rules[i];
      if (text.find('=') == std::string::npos) continue;
      inFileOrder.push_back(compileRule(text));
      inFileOrder.back().ruleNumber = i;
    }
    std::vector<size_t> offsets;
    for (const CompiledRule& rule : inFileOrder) {
      offsets.push_back(successors.size());
      successors.append(rule.successor, rule.successorLength);
      successors.append(kCopyBlock, '\0');
    }
    compiled.reserve(inFileOrder.size());
    for (int symbol = 0; symbol < 256; ++symbol) {
      first[symbol] = static_cast<uint16_t>(compiled.size());
      for (size_t k = 0; k < inFileOrder.size(); ++k) {
        if (static_cast<unsigned char>(inFileOrder[k].predecessor) != symbol) continue;
        compiled.push_back(inFileOrder[k]);
        compiled.back().successor = successors.data() + offsets[k];
      }
      count[symbol] = static_cast<uint16_t>(compiled.size() - first[symbol]);
    }
  }
  RuleIndex(const RuleIndex&) = delete;  // the successor pointers must stay with their copies
  RuleIndex& operator=(const RuleIndex&) = delete;
};

constexpr int kNone = -1;

// Neighbour lookups for one level, linear over the level: the "(" and ")" positions they need
// are tracked as the scan moves forward.
struct Neighbours {
  const char* source;
  size_t length;
  size_t lastOpen = SIZE_MAX;  // index of the last "(" before the current symbol
  size_t closeScan = 0;        // first ")" at or after the last query start, or length

  // Left neighbour of the current symbol, whose previous symbol is prev (kNone at the level's
  // start). Behind ")" it is the symbol before the nearest "(" further back; none when there is
  // no such "(" or it opens the string. Asked once per symbol, so every rule tried sees the same.
  int left(int prev) const {
    if (prev != ')') return prev;
    if (lastOpen == SIZE_MAX || lastOpen == 0) return kNone;
    return static_cast<unsigned char>(source[lastOpen - 1]);
  }

  // Right neighbour of the symbol at i: the next symbol, or the symbol after the ")" that closes
  // a "(" following directly; none at the end or without that ")".
  int right(size_t i) {
    if (i + 1 >= length) return kNone;
    char next = source[i + 1];
    if (next != '(') return static_cast<unsigned char>(next);
    size_t from = i + 2;
    if (closeScan < from) {
      closeScan = from;
      while (closeScan < length && source[closeScan] != ')') ++closeScan;
    }
    if (closeScan >= length || closeScan + 1 >= length) return kNone;
    return static_cast<unsigned char>(source[closeScan + 1]);
  }
};

// What one level ended with.
enum class LevelEnd { kDone, kEscaped, kOutOfSpace, kBadlyFormed };

// Rewrites one level from source into target; on kDone, `length` is the output's length. The
// echo switch is a template argument so the common case carries no test for it per symbol.
// With kWrite false nothing is written (target may be null): the level is only measured, for
// the report of a level that does not fit.
template <bool kEcho, bool kWrite = true>
LevelEnd rewriteLevel(const char* source, size_t sourceLength, char* target, size_t& length, int64_t limit,
                      const RuleIndex& index, Production& production, Console& console, Random& random,
                      StopCheck& stop, bool* unchanged = nullptr) {
  bool rewrote = false;  // a rule applied, or a stochastic rule drew a number
  Neighbours neighbours{source, sourceLength};
  char* out = target;
  size_t written = 0;  // the output's length; with kWrite false nothing is written and out stays put
  // Room left under the string limit; the level fails when a write would take it below 0.
  int64_t room = limit;
  int prev = kNone;
  int progress = production.progressCounter;
  LevelEnd end = LevelEnd::kDone;
  for (size_t i = 0; i < sourceLength; ++i) {
    if (stop.escaped()) {
      end = LevelEnd::kEscaped;
      break;
    }
    if (kWrite && ++progress == 100) {  // a measured level shows no progress: it is no level of the run
      progressMark(console, '*');
      progress = 0;
    }
    const char symbol = source[i];
    const unsigned char key = static_cast<unsigned char>(symbol);
    const CompiledRule* applied = nullptr;
    if (index.count[key] != 0) {
      bool haveLeft = false;
      int leftNeighbour = kNone;
      bool haveRight = false;
      int rightNeighbour = kNone;
      const CompiledRule* rule = index.compiled.data() + index.first[key];
      const CompiledRule* rulesEnd = rule + index.count[key];
      for (; rule != rulesEnd; ++rule) {
        if (rule->contextMissing) continue;
        if (rule->hasLeft) {
          if (!haveLeft) {
            leftNeighbour = neighbours.left(prev);
            haveLeft = true;
          }
          if (leftNeighbour != static_cast<unsigned char>(rule->left)) continue;
        }
        if (rule->hasRight) {
          if (!haveRight) {
            rightNeighbour = neighbours.right(i);
            haveRight = true;
          }
          if (rightNeighbour != static_cast<unsigned char>(rule->right)) continue;
        }
        if (rule->stochastic) {
          rewrote = true;
          double r = random.uniform();
          if (static_cast<double>(rule->probability) < r) continue;
          if (!rule->wellFormed) {
            production.badRule = rule->ruleNumber;
            end = LevelEnd::kBadlyFormed;
            break;
          }
        }
        applied = rule;
        break;
      }
      if (end != LevelEnd::kDone) break;
    }
    if (applied != nullptr) {
      rewrote = true;
      const size_t n = applied->successorLength;
      room -= static_cast<int64_t>(n);
      if (room < 0) {
        end = LevelEnd::kOutOfSpace;
        break;
      }
      // Both ends have kCopyBlock spare bytes, so short successors go in one fixed-size copy.
      if constexpr (kWrite) {
        if (n <= kCopyBlock) {
          std::memcpy(out, applied->successor, kCopyBlock);
        } else {
          std::memcpy(out, applied->successor, n);
        }
        out += n;
      }
      written += n;
      if constexpr (kEcho) screenMessage(console, "%.*s", static_cast<int>(n), applied->successor);
    } else {
      if (--room < 0) {
        end = LevelEnd::kOutOfSpace;
        break;
      }
      if constexpr (kWrite) *out++ = symbol;
      ++written;
      if constexpr (kEcho) screenMessage(console, "%c", symbol);
    }
    prev = key;
    if (symbol == '(') neighbours.lastOpen = i;
  }
  production.progressCounter = progress;
  if constexpr (kWrite) *out = '\0';
  length = written;
  if (unchanged != nullptr) *unchanged = !rewrote;
  return end;
}

// The length a level would have: the level rewritten without writing, with the generator as it
// stood when the level began, so stochastic rules choose as they did. 0 after an Escape.
uint64_t measureLevel(const char* source, size_t sourceLength, const RuleIndex& index, Random random,
                      Console& console, StopCheck& stop) {
  Production scratch;
  size_t length = 0;
  LevelEnd end = rewriteLevel<false, false>(source, sourceLength, nullptr, length, INT64_MAX, index, scratch,
                                            console, random, stop);
  return end == LevelEnd::kDone ? length : 0;
}

// True when what is written to the console's screen can no longer be seen.
bool screenDiscarded(const Console& console) {
  if (console.sink.write != nullptr) return console.sink.discarded != nullptr && console.sink.discarded(console.sink.context);
  return console.screen == nullptr || console.screenClosed;
}

// The screen lines of levels `from` to `to` of a string of `length` symbols that no rule
// changes: each level's line and its progress marks, as rewriting it would show them, written a
// block at a time. A screen that is closed ends the showing (nothing more would reach it).
// False after an Escape, with production.level the last level shown.
bool showUnchangedLevels(Console& console, Production& production, size_t length, int64_t from, int64_t to,
                         StopCheck& stop) {
  constexpr size_t kBlock = size_t{1} << 16;
  std::string text;
  text.reserve(kBlock + 64);
  int progress = production.progressCounter;
  const uint64_t perLevel = length / 100;  // whole rounds of marks per level
  const int rest = static_cast<int>(length % 100);
  for (int64_t level = from; level <= to; ++level) {
    if (screenDiscarded(console)) {
      production.level = static_cast<int32_t>(to);
      break;
    }
    if (stop.escaped()) return false;
    char line[48];
    const int n = std::snprintf(line, sizeof line, "\nRecursion level %d\n", static_cast<int>(level));
    text.append(line, static_cast<size_t>(n));
    uint64_t marks = perLevel;
    progress += rest;
    if (progress >= 100) {
      progress -= 100;
      ++marks;
    }
    for (uint64_t m = 0; m < marks; ++m) {
      text.push_back('*');
      if (text.size() >= kBlock) {
        screenMessage(console, "%s", text.c_str());
        text.clear();
      }
    }
    if (text.size() >= kBlock) {
      screenMessage(console, "%s", text.c_str());
      text.clear();
    }
    production.level = static_cast<int32_t>(level);
    production.progressCounter = progress;
  }
  if (!text.empty()) screenMessage(console, "%s", text.c_str());
  return true;
}

}  // namespace

ProductionResult runProduction(Production& production, Console& console, const RuleSet& rules, Random& random,
                               const ProductionOptions& options, int32_t levels, StopCheck stop) {
  screenMessage(console, "\nRecursion level %d\n", 0);
  production.string = nullptr;
  production.length = 0;
  production.level = 0;
  production.progressCounter = 0;
  production.buffers[0].reset();
  production.buffers[1].reset();
  production.failedLevel = 0;
  production.neededLength = 0;
  production.badRule = -1;

  const std::string& axiom = rules.axiom;
  if (options.spaceSize < static_cast<int64_t>(axiom.size()) + 1) {
    production.neededLength = axiom.size();
    return ProductionResult::kOutOfSpace;
  }
  // The spare block behind the space is for the fixed-size successor copies alone; the string
  // limit is taken from the space itself.
  const size_t space = static_cast<size_t>(options.spaceSize);
  const size_t allocation = space > SIZE_MAX - kCopyBlock ? 0 : space + kCopyBlock;
  if (allocation != 0) {
    production.buffers[0].reset(static_cast<char*>(std::malloc(allocation)));
    production.buffers[1].reset(static_cast<char*>(std::malloc(allocation)));
  }
  if (!production.buffers[0] || !production.buffers[1]) {
    production.buffers[0].reset();
    production.buffers[1].reset();
    return ProductionResult::kNoMemory;
  }

  char* source = production.buffers[0].get();
  char* target = production.buffers[1].get();
  std::memcpy(source, axiom.c_str(), axiom.size() + 1);
  size_t sourceLength = axiom.size();
  if (options.echo) screenMessage(console, "%s", source);

  const RuleIndex index(rules);
  const int64_t limit = options.spaceSize - 10;

  // The level counts as wide as the depth can be: the loop ends after level 2147483647 too.
  for (int64_t level = 1; level <= levels; ++level) {
    screenMessage(console, "\nRecursion level %d\n", static_cast<int>(level));
    size_t length = 0;
    const Random levelStart = random;
    bool unchanged = false;
    LevelEnd end = options.echo ? rewriteLevel<true>(source, sourceLength, target, length, limit, index, production,
                                                     console, random, stop)
                                : rewriteLevel<false>(source, sourceLength, target, length, limit, index, production,
                                                      console, random, stop, &unchanged);
    if (end == LevelEnd::kDone && unchanged) {
      // No rule matched and no number was drawn: every later level would copy the same string.
      // Only their screen lines are left to show.
      production.level = static_cast<int32_t>(level);
      if (!showUnchangedLevels(console, production, sourceLength, level + 1, levels, stop)) {
        production.string = source;
        production.length = sourceLength;
        return ProductionResult::kEscaped;
      }
      break;
    }
    switch (end) {
      case LevelEnd::kDone: break;
      case LevelEnd::kEscaped:
        production.string = source;
        production.length = sourceLength;
        return ProductionResult::kEscaped;
      case LevelEnd::kOutOfSpace:
        production.failedLevel = level;
        production.neededLength = measureLevel(source, sourceLength, index, levelStart, console, stop);
        return ProductionResult::kOutOfSpace;
      case LevelEnd::kBadlyFormed: production.failedLevel = level; return ProductionResult::kBadlyFormed;
    }
    sourceLength = length;
    std::swap(source, target);
    production.level = static_cast<int32_t>(level);
  }
  screenMessage(console, "\n");
  production.string = source;
  production.length = sourceLength;
  return ProductionResult::kDone;
}

}  // namespace tovra
