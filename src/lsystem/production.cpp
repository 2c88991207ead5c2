// Production engine.
#include "lsystem/production.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/files.h"
#include "driver/numbers.h"
#include "driver/terminal.h"

namespace tovra {
namespace {

// A rule text taken apart once by the rule grammar:
// predecessor [ "<" left ] [ ">" right ] [ "(" probability ")" ] ... "=" successor
struct CompiledRule {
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
};

CompiledRule compileRule(const std::string& text) {
  CompiledRule rule;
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

// The rules that can apply to each symbol, in file order. Rules without "=" are never applied.
struct RuleIndex {
  std::vector<CompiledRule> compiled;
  std::array<std::vector<uint16_t>, 256> byPredecessor;

  explicit RuleIndex(const RuleSet& rules) {
    compiled.reserve(kMaxRules);
    for (int i = 0; i < kMaxRules && !rules.rules[i].empty(); ++i) {
      const std::string& text = rules.rules[i];
      if (text.find('=') == std::string::npos) continue;
      compiled.push_back(compileRule(text));
      byPredecessor[static_cast<unsigned char>(text[0])].push_back(
          static_cast<uint16_t>(compiled.size() - 1));
    }
  }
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

}  // namespace

int runProduction(Production& production, Console& console, const RuleSet& rules, Random& random,
                  const ProductionOptions& options, int32_t levels) {
  screenMessage(console, "\nRecursion level %d\n", 0);
  production.string = nullptr;
  production.length = 0;
  production.progressCounter = 0;
  production.buffers[0].reset();
  production.buffers[1].reset();

  const std::string& axiom = rules.axiom;
  if (options.spaceSize < static_cast<int64_t>(axiom.size()) + 1) {
    production.errorText = "Ran out of string space";
    return kProductionFailed;
  }
  production.spaceSize = options.spaceSize;
  const size_t space = static_cast<size_t>(options.spaceSize);
  production.buffers[0].reset(static_cast<char*>(std::malloc(space)));
  production.buffers[1].reset(static_cast<char*>(std::malloc(space)));
  if (!production.buffers[0] || !production.buffers[1]) {
    production.buffers[0].reset();
    production.buffers[1].reset();
    std::fputs("\nMemory allocation error\nExiting...\n", console.screen);
    endProgram(0);
  }

  char* source = production.buffers[0].get();
  char* target = production.buffers[1].get();
  std::memcpy(source, axiom.c_str(), axiom.size() + 1);
  size_t sourceLength = axiom.size();
  if (options.echo) screenMessage(console, "%s", source);

  const RuleIndex index(rules);
  const int64_t limit = options.spaceSize - 10;
  EscapeWatch escape;

  for (int32_t level = 1; level <= levels; ++level) {
    screenMessage(console, "\nRecursion level %d\n", level);
    Neighbours neighbours{source, sourceLength};
    int64_t written = 0;
    char* out = target;
    int prev = kNone;
    for (size_t i = 0; i < sourceLength; ++i) {
      if (escape.pressed()) {
        production.string = source;
        production.length = sourceLength;
        return kProductionEscaped;
      }
      if (++production.progressCounter == 100) {
        progressMark(console, '*');
        production.progressCounter = 0;
      }
      const char symbol = source[i];
      const std::vector<uint16_t>& candidates = index.byPredecessor[static_cast<unsigned char>(symbol)];
      const CompiledRule* applied = nullptr;
      if (!candidates.empty()) {
        bool haveLeft = false;
        int leftNeighbour = kNone;
        bool haveRight = false;
        int rightNeighbour = kNone;
        for (uint16_t k : candidates) {
          const CompiledRule& rule = index.compiled[k];
          if (rule.contextMissing) continue;
          if (rule.hasLeft) {
            if (!haveLeft) {
              leftNeighbour = neighbours.left(prev);
              haveLeft = true;
            }
            if (leftNeighbour != static_cast<unsigned char>(rule.left)) continue;
          }
          if (rule.hasRight) {
            if (!haveRight) {
              rightNeighbour = neighbours.right(i);
              haveRight = true;
            }
            if (rightNeighbour != static_cast<unsigned char>(rule.right)) continue;
          }
          if (rule.stochastic) {
            double r = random.uniform();
            if (static_cast<double>(rule.probability) < r) continue;
            if (!rule.wellFormed) {
              production.errorText = "Badly formed stochastic rule";
              return kProductionFailed;
            }
          }
          applied = &rule;
          break;
        }
      }
      if (applied != nullptr) {
        written += static_cast<int64_t>(applied->successorLength);
        if (written > limit) {
          production.errorText = "Ran out of string space";
          return kProductionFailed;
        }
        std::memcpy(out, applied->successor, applied->successorLength);
        out += applied->successorLength;
        if (options.echo) {
          screenMessage(console, "%.*s", static_cast<int>(applied->successorLength), applied->successor);
        }
      } else {
        if (++written > limit) {
          production.errorText = "Ran out of string space";
          return kProductionFailed;
        }
        *out++ = symbol;
        if (options.echo) screenMessage(console, "%c", symbol);
      }
      prev = static_cast<unsigned char>(symbol);
      if (symbol == '(') neighbours.lastOpen = i;
    }
    *out = '\0';
    sourceLength = static_cast<size_t>(out - target);
    std::swap(source, target);
  }
  screenMessage(console, "\n");
  production.string = source;
  production.length = sourceLength;
  return kProductionDone;
}

int writeProductionFile(const Production& production, Console& console, const std::string& fileName) {
  AtomicFile file;
  if (!file.open(fileName)) {
    showMessage(console, "Unable to open production file for writing.\n");
    return 0;
  }
  if (production.string != nullptr) std::fwrite(production.string, 1, production.length, file.stream());
  if (!file.commit()) showMessage(console, "Unable to open production file for writing.\n");
  return 0;
}

}  // namespace tovra
