// The rule file's lines looked at for what a typo made of them.
#include "lsystem/lint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/numbers.h"
#include "lsystem/production.h"

namespace tovra {
namespace {

// Examines a rule file's text for likely typing mistakes and reports them as diagnostics. A first
// look at the whole text detects UTF-16 and zero bytes; UTF-16 silences the checks on single
// lines. After that, raw lines feed a tally of odd characters, while number lines, axiom and rules
// are checked for decimal commas, 'key = value' forms and bad probabilities. The closing step
// reports what needs the whole file, so it must come after the lines. Two free functions explain
// unbalanced brackets, one by rerunning the production with marked closes. This constant is one
// past the last Unicode code point, so stray bytes added to it cannot collide with real
// characters.
constexpr uint32_t kNotUtf8 = 0x110000;

// The code point of the UTF-8 sequence at text[i] and its length; a byte that starts no valid
// sequence is kNotUtf8 + the byte, length 1.
uint32_t decode(const std::string& text, size_t i, size_t& length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char first = byte(i);
  // The count of continuation bytes promised by the first byte. Continuation bytes themselves,
  // 0xC0, 0xC1 and everything from 0xF5 up give 0, as they cannot begin a UTF-8 sequence.
  const size_t need = first >= 0xF5 ? 0 : first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC2 ? 1 : 0;
  if (need == 0) {
    length = 1;
    return kNotUtf8 + first;
  }
  // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for one, two or three
  // bytes to follow. An en dash, E2 80 93, gives 2, then 0x80, then 0x2013.
  uint32_t code = first & (0x3F >> need);
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut short by the end of the text or by a byte of another form gives up its first
    // byte alone; with length 1 the caller resumes at the very next byte, so a good character
    // after it is still recognised.
    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
      length = 1;
      return kNotUtf8 + first;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  length = need + 1;
  return code;
}

// Words for a code from decode, or for a control character passed as it is. Characters easily
// mistaken for a turtle symbol are named with the symbol they resemble; the rest fall into three
// general forms.
std::string describeOdd(uint32_t code) {
  char text[160];
  switch (code) {
    case 0xFEFF: return "a byte-order mark (U+FEFF) in the middle of the file";
    case 0x2013: return "an en dash (U+2013), not the '-' of a turn";
    case 0x2014: return "an em dash (U+2014), not the '-' of a turn";
    case 0x2212: return "a minus sign (U+2212), not the '-' of a turn";
    case 0x00A0: return "a non-breaking space (U+00A0), which is not white space to the reader";
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D: std::snprintf(text, sizeof text, "a curly quotation mark (U+%04X), not the ' or \" of a scaling", code); return text;
    default: break;
  }
  // Tested before the printable form, because codes from here up are a byte plus kNotUtf8 and must
  // have it subtracted: 0x110096 is reported as byte 0x96.
  if (code >= kNotUtf8) {
    std::snprintf(text, sizeof text, "the byte 0x%02X, which is neither ASCII nor UTF-8", code - kNotUtf8);
  } else if (code < 0x20 || code == 0x7F) {
    std::snprintf(text, sizeof text, "the control character 0x%02X", code);
  } else {
    std::snprintf(text, sizeof text, "the character U+%04X, outside printable ASCII", code);
  }
  return text;
}

bool isLetterOrUnderscore(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The text of the line before its comment.
std::string beforeComment(const std::string& raw) {
  // The result is a prefix of the raw line, so an index into it plus 1 is a raw column without
  // going through rawColumn. A carriage return is kept, which rawLine relies on.
  const size_t end = raw.find_first_of("#\n");
  return end == std::string::npos ? raw : raw.substr(0, end);
}

// The first close with nothing open in text (its index) and the opens still open at its end.
struct Balance {
  // Both indices stay npos while their count is 0, so look at the count before using the index.
  size_t firstExcessClose = std::string::npos;
  size_t firstUnclosedOpen = std::string::npos;
  int64_t excessCloses = 0;
  int64_t unclosedOpens = 0;
};

// One pass with a stack of open positions. '[' and '{' count as the same kind, so '}' closes '['.
// Excess closes do not cancel later opens: "F]F[" gives one excess close at 1 and one unclosed
// open at 3, though the totals match.
Balance balanceOf(const std::string& text) {
  Balance balance;
  std::vector<size_t> open;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{') {
      open.push_back(i);
    } else if (c == ']' || c == '}') {
      if (open.empty()) {
        if (balance.excessCloses++ == 0) balance.firstExcessClose = i;
      } else {
        open.pop_back();
      }
    }
  }
  balance.unclosedOpens = static_cast<int64_t>(open.size());
  // The bottom of the stack is the leftmost open that was never closed; opens matched on the way
  // have been popped.
  if (!open.empty()) balance.firstUnclosedOpen = open.front();
  return balance;
}

}  // namespace

// Turns an index into the line without white space into a column, counted from 1, of the raw line.
// For "A = [F", index 2 of "A=[F" is the '[' at column 5. An index past the kept characters falls
// back to index + 1.
size_t rawColumn(const std::string& raw, size_t index) {
  size_t kept = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (isWhiteSpace(raw[i])) continue;
    if (kept++ == index) return i + 1;
  }
  return index + 1;
}

// Column 0 means the column is unknown or of no use, and is left out of the place.
std::string RuleLint::at(int32_t line, size_t column) const {
  std::string place = placeOf(file_, line);
  if (column > 0) place += ":" + std::to_string(column);
  return place;
}

void RuleLint::wholeText(std::string_view text) {
  if (diagnostics_ == nullptr) return;
  // UTF-16: its byte-order mark, or the zero bytes that every other ASCII character brings.
  const bool mark = text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
  // The first 64 bytes are enough to judge. A quarter of them being zero counts as UTF-16: 16
  // zeros in a full probe, whereas ASCII in UTF-16 would bring 32. The minimum of two bytes keeps
  // an empty text, where 0 >= 0 holds, from matching.
  const size_t probe = std::min<size_t>(text.size(), 64);
  size_t zeros = 0;
  for (size_t i = 0; i < probe; ++i) zeros += text[i] == '\0';
  if (mark || (probe >= 2 && zeros * 4 >= probe)) {
    // Set before returning, as rawLine, numberLine, axiom and rule test it and stay quiet;
    // otherwise each zero byte and each misread line would add a warning of its own.
    utf16_ = true;
    warn(*diagnostics_, at(1), "the file is UTF-16 text, which the reader cannot read; nothing in it was taken as "
                               "intended (save it as UTF-8 or ASCII)");
    return;
  }
  // A zero byte ends its line's text for the reader.
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) {
    const size_t lineStart = text.rfind('\n', zero);
    const size_t column = zero - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    const int32_t line = static_cast<int32_t>(std::count(text.begin(), text.begin() + static_cast<long>(zero), '\n')) + 1;
    warn(*diagnostics_, at(line, column), "a zero byte; the rest of its line is not read");
  }
}

void RuleLint::rawLine(int32_t lineNumber, const std::string& raw) {
  // Cleared for each raw line, so rawLine must run before numberLine, axiom or rule sees the same
  // line; the flag it may set below is meant for them.
  skipLine_ = false;
  if (diagnostics_ == nullptr || utf16_) return;
  const std::string text = beforeComment(raw);
  if (!toldCarriageReturns_) {
    const size_t cr = text.find('\r');
    // A carriage return followed only by line-end characters is an ordinary CR LF ending. Only
    // text after it shows that several lines were joined, and that is told once for the file.
    if (cr != std::string::npos && text.find_first_not_of("\r\n", cr) != std::string::npos) {
      toldCarriageReturns_ = true;
      skipLine_ = true;  // what the long line then reads as follows from this
      warn(*diagnostics_, at(lineNumber),
           "the lines end in CR alone (an old Mac file), so they read as one line; save the file with LF line ends");
    }
  }
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    if (isWhiteSpace(text[i])) {
      ++i;
      continue;
    }
    size_t length = 1;
    const uint32_t code = c < 0x80 ? c : decode(text, i, length);
    bool known = false;
    // One entry per distinct code, with the place of its first appearance and a count, so a file
    // full of curly quotes gets one warning in finish instead of hundreds. The list is searched in
    // order, which also keeps the warnings in order of first appearance.
    for (Odd& odd : odd_) {
      if (odd.code == code) {
        ++odd.count;
        known = true;
        break;
      }
    }
    if (!known) odd_.push_back(Odd{code, at(lineNumber, i + 1), 1});
    // Steps over the whole sequence, so the continuation bytes of a decoded character are not
    // counted as stray bytes.
    i += length;
  }
}

// Needs diagnostics_ to be set; its callers test that first. `from` lets a rule skip everything up
// to its '=', so only the successor is searched.
void RuleLint::comma(int32_t lineNumber, const std::string& raw, size_t from) {
  // A parameter written with a decimal comma: "(" or a symbol, digits, ",", a digit.
  const std::string text = beforeComment(raw);
  for (size_t i = from; i + 2 < text.size(); ++i) {
    if (text[i] != ',' || !isDigit(text[i + 1]) || i == 0 || !isDigit(text[i - 1])) continue;
    size_t start = i;
    while (start > 0 && (isDigit(text[start - 1]) || text[start - 1] == '.')) --start;
    if (start == 0 || (text[start - 1] != '(' && text[start - 1] != '+' && text[start - 1] != '-' && !isLetterOrUnderscore(text[start - 1]) && std::strchr("'\"!?:;*{\\~&^<>|", text[start - 1]) == nullptr)) continue;
    size_t end = i + 1;
    while (end < text.size() && isDigit(text[end])) ++end;
    // With a bracket the quoted text starts at the symbol before it. In "F(1,5)" the comma is at 3
    // and the number starts at 2, so the quote starts at 0 and reads "F(1,5)", and the parameter
    // is said to read as 1.
    const size_t symbol = text[start - 1] == '(' && start >= 2 ? start - 2 : start - 1;
    std::string written = text.substr(symbol, end - symbol);
    if (end < text.size() && text[end] == ')') written += ')';
    warn(*diagnostics_, at(lineNumber, i + 1),
         "'%s' has a decimal comma; the parameter reads as %s and the rest as symbols (a decimal point is written '.')",
         written.c_str(), text.substr(start, i - start).c_str());
    return;  // once a line
  }
}

// `place` counts number lines from 1 and indexes kMeaning up to 3. Each branch that warns ends the
// checks, so a line gets at most one warning, the most specific first.
void RuleLint::numberLine(int32_t lineNumber, const std::string& cleaned, int place, bool afterAxiom) {
  sawText_ = true;
  if (diagnostics_ == nullptr || utf16_ || skipLine_) return;
  static const char* const kMeaning[] = {"", "the recursion depth", "the basic angle", "the initial thickness"};
  const char* meaning = place <= 3 ? kMeaning[place] : "a fourth one, skipped";
  const char* text = cleaned.c_str();
  char* end = nullptr;
  std::strtod(text, &end);
  const size_t numberLength = static_cast<size_t>(end - text);
  // Comes before the general test below, which "22,5" would also meet. When the comma is the last
  // character, the index after it reaches the string's terminating zero, which is no digit.
  if (numberLength < cleaned.size() && cleaned[numberLength] == ',' && isDigit(cleaned[numberLength + 1])) {
    // The depth is shown through parseInt, as a whole number; the others are shown as the text
    // that strtod accepted.
    const std::string read = place == 1 ? std::to_string(parseInt(text)) : cleaned.substr(0, numberLength);
    warn(*diagnostics_, at(lineNumber), "'%s' has a decimal comma; %s reads as %s (a decimal point is written '.')",
         text, place <= 3 ? kMeaning[place] : "the line", read.c_str());
    return;
  }
  if (numberLength > 0 && numberLength < cleaned.size()) {
    warn(*diagnostics_, at(lineNumber),
         "'%s' begins with a number, so it is a number line (%s), not an axiom or a rule; a symbol string may not "
         "begin with a digit",
         text, meaning);
    return;
  }
  if (place > 3) {
    warn(*diagnostics_, at(lineNumber), "a fourth number line '%s'; skipped (the first three are the depth, the "
                                        "angle and the thickness)", text);
  } else if (afterAxiom) {
    warn(*diagnostics_, at(lineNumber), "the number line '%s' stands after the axiom; it is still %s (write the "
                                        "numbers before the axiom)", text, meaning);
  }
}

void RuleLint::keyValue(int32_t lineNumber, const std::string& raw, const std::string& cleaned, const char* readAs) {
  // "depth = 4": a word of two letters or more before the "=".
  const std::string text = beforeComment(raw);
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return;
  const size_t start = i;
  while (i < text.size() && (isLetterOrUnderscore(text[i]) || isDigit(text[i]))) ++i;
  const size_t word = i - start;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // A one-letter word is left alone, since "F = FF" is an ordinary rule; "depth = 4" has a word of
  // five and is reported. A context or probability before the '=' also stops the match.
  if (word < 2 || i >= text.size() || text[i] != '=') return;
  const std::string key = text.substr(start, word);
  warn(*diagnostics_, at(lineNumber, start + 1),
       "'%s' looks like a 'key = value' line, which a rule file does not have (the depth, the angle and the "
       "thickness are numbers alone on their lines); read as %s '%s'",
       key.c_str(), readAs, cleaned.c_str());
}

void RuleLint::axiom(int32_t lineNumber, const std::string& cleaned, const std::string& raw) {
  sawText_ = true;
  if (diagnostics_ == nullptr || utf16_ || skipLine_) return;
  keyValue(lineNumber, raw, cleaned, "the axiom");
  comma(lineNumber, raw, 0);
}

void RuleLint::rule(int32_t lineNumber, const std::string& cleaned, const std::string& raw) {
  // Counted before any early return, so that the number stays in step with the rule's position in
  // the rule set; finish uses it, less 1, as an index into ruleLines.
  ++ruleIndex_;
  sawText_ = true;
  if (diagnostics_ == nullptr || utf16_ || skipLine_) return;
  keyValue(lineNumber, raw, cleaned, "the rule");
  const std::string text = beforeComment(raw);
  const size_t equals = text.find('=');
  if (equals != std::string::npos) comma(lineNumber, raw, equals + 1);

  // The rule's grammar: predecessor, "<" left, ">" right, "(" probability ")".
  size_t i = 1;
  // The predecessor is the one character at 0, and each context takes a sign and one character.
  // "F<A>B(0.5)=FF" moves i from 1 to 3 to 5, where the '(' is. A rule without a probability ends
  // here and joins no sum.
  if (cleaned.size() > i + 1 && cleaned[i] == '<') i += 2;
  if (cleaned.size() > i + 1 && cleaned[i] == '>') i += 2;
  if (i >= cleaned.size() || cleaned[i] != '(') return;
  const size_t cleanEquals = cleaned.find('=');
  const size_t close = cleaned.find(')', i);
  if (cleanEquals == std::string::npos || close == std::string::npos || close > cleanEquals) return;  // the production's
  const std::string written = cleaned.substr(i + 1, close - i - 1);
  const double p = parseReal(written.c_str());
  char* end = nullptr;
  // parseReal gives the value to report and to add up, while strtod is run only for where it
  // stops: anything left over, or an empty text, means that what was written is not wholly a
  // number.
  std::strtod(written.c_str(), &end);
  const bool number = !written.empty() && *end == '\0';
  const size_t column = rawColumn(raw, i + 1);
  if (!number) {
    warn(*diagnostics_, at(lineNumber, column),
         "rule %d '%s': the probability '%s' is not a number from 0 to 1; read as %g%s", ruleIndex_, cleaned.c_str(),
         written.c_str(), p, p >= 1 ? " (the rule always applies)" : p < 0 ? " (the rule never applies)" : "");
  } else if (p > 1 || p < 0) {
    warn(*diagnostics_, at(lineNumber, column), "rule %d '%s': the probability %s is outside 0 to 1; the rule %s",
         ruleIndex_, cleaned.c_str(), written.c_str(), p > 1 ? "always applies" : "never applies");
  }
  // Predecessor and contexts as written, "F<A>B" above. Rules with equal keys compete for the same
  // symbol, so their probabilities are added up, including those already warned about.
  const std::string key = cleaned.substr(0, i);
  for (Chance& chance : chances_) {
    if (chance.key == key) {
      chance.sum += p;
      chance.rules.push_back(ruleIndex_);
      return;
    }
  }
  chances_.push_back(Chance{key, p, {ruleIndex_}});
}

// Reports what was gathered over the file. The rule set must be the one whose rules were passed to
// rule(), in the same order, since the stored rule numbers index its lines.
void RuleLint::finish(const RuleSet& rules) {
  if (diagnostics_ == nullptr) return;
  for (const Odd& odd : odd_) {
    const std::string what = describeOdd(odd.code);
    if (odd.count == 1) {
      warn(*diagnostics_, odd.place, "%s; kept as bytes that are no symbol", what.c_str());
    } else {
      warn(*diagnostics_, odd.place, "%s, %lld times in the file (this the first); kept as bytes that are no symbol",
           what.c_str(), static_cast<long long>(odd.count));
    }
  }
  for (const Chance& chance : chances_) {
    // The small margin keeps rounding from raising a warning where decimal fractions should add up
    // to exactly 1. A rule alone under its key was already judged in rule().
    if (chance.rules.size() < 2 || chance.sum <= 1.0 + 1e-6) continue;
    std::string list;
    for (size_t k = 0; k < chance.rules.size(); ++k) {
      list += (k == 0 ? "" : k + 1 == chance.rules.size() ? " and " : ", ") + std::to_string(chance.rules[k]);
    }
    const int first = chance.rules.front() - 1;
    warn(*diagnostics_, at(rules.mutated ? 0 : rules.ruleLines[static_cast<size_t>(first)]),
         "the probabilities of rules %s for '%s' add up to %g, more than 1; each rule draws on its own, so the "
         "later ones get only what the earlier leave",
         list.c_str(), chance.key.c_str(), chance.sum);
  }
  // Text in UTF-16 has had its warning in wholeText; a missing axiom would only be a consequence
  // of it.
  if (utf16_) return;
  if (!sawText_) {
    warn(*diagnostics_, file_, "the file holds no rules: no axiom, nothing to play");
  } else if (rules.axiom.empty()) {
    warn(*diagnostics_, file_, "no axiom (every line is a number line); nothing to play");
  }
}

// Finds which text supplied the close that had nothing open: 0 for the axiom, k for rule k, -1
// when it cannot tell. It repeats the production with every close replaced by a byte naming its
// origin, then counts depth over the result. `random` must be in the state the first production
// started from, or other rules may be drawn; it is copied, so the caller's generator does not
// advance.
int sourceOfFailingClose(const RuleSet& rules, const Random& random, int32_t levels, int64_t spaceSize,
                         StopCheck stop) {
  constexpr unsigned char kMark = 0x80;  // the closes of text k become kMark + k
  // The largest mark is 0x80 plus the rule count, which must fit in one byte; more than 126 rules
  // are refused.
  if (rules.ruleCount + 1 > 0x7F) return -1;
  const auto plainAscii = [](const std::string& text) {
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= kMark) return false;
    }
    return true;
  };
  const auto isClose = [](char c) { return c == ']' || c == '}'; };
  // A byte of 0x80 or above already in the axiom or a rule would be mistaken for a mark in the
  // final count.
  if (!plainAscii(rules.axiom)) return -1;
  RuleSet marked = rules;
  const auto mark = [&](std::string& text, size_t from, int k) {
    for (size_t i = from; i < text.size(); ++i) {
      if (isClose(text[i])) text[i] = static_cast<char>(kMark + k);
    }
  };
  mark(marked.axiom, 0, 0);
  for (int i = 0; i < rules.ruleCount; ++i) {
    const std::string& rule = rules.rules[static_cast<size_t>(i)];
    if (!plainAscii(rule)) return -1;
    const size_t equals = rule.find('=');
    if (equals == std::string::npos) continue;
    // A rule that rewrites a close or looks for one as a context would not see the marked ones.
    for (size_t k = 0; k < equals; ++k) {
      // Only text before the '=' is examined: predecessor, contexts and probability.
      if (isClose(rule[k])) return -1;
    }
    // The successor of rules[i] gets mark i + 1, because 0 belongs to the axiom. In "A=B]" as the
    // first rule, the ']' becomes 0x81 and would be returned as 1.
    mark(marked.rules[static_cast<size_t>(i)], equals + 1, i + 1);
  }
  Console silent;
  // The repeated production is given no screen.
  silent.screen = nullptr;
  silent.screenClosed = true;
  Production production;
  ProductionOptions options;
  options.spaceSize = spaceSize;
  Random generator = random;
  if (runProduction(production, silent, marked, generator, options, levels, stop) != ProductionResult::kDone) {
    return -1;
  }
  int64_t depth = 0;
  for (size_t i = 0; i < production.length; ++i) {
    const unsigned char c = static_cast<unsigned char>(production.string[i]);
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c >= kMark) {
      // Any mark closes one level, whichever bracket it replaced. The first to take the depth
      // below 0 is the failing close, and its byte less kMark is the source.
      if (--depth < 0) return c - kMark;
    }
  }
  return -1;
}

// Explains a bracket failure in two steps: first what is unbalanced within the axiom or a
// successor taken alone, then a summary for the production as a whole. stackEmpty means that a
// close found nothing open; it makes the messages errors and selects the summary.
void describeBrackets(Diagnostics& diagnostics, const std::string& fileName, const RuleSet& rules, bool stackEmpty,
                      int64_t unclosed, int failingSource) {
  struct Text {
    std::string name;
    std::string text;    // the axiom or the successor
    // Added to an index in `text` before rawColumn is called, since that counts from the start of
    // the line. For "A = [F" the successor starts at 2, so its '[' is looked up as index 2 and
    // found at column 5.
    size_t offset;       // of the text in its cleaned line
    int32_t line;
    // Points into the caller's RuleSet, not at a copy, so it is good only while that lives.
    const std::string* raw;
  };
  std::vector<Text> texts;
  texts.push_back(Text{"the axiom", rules.axiom, 0, rules.mutated ? 0 : rules.axiomLine, &rules.axiomSource});
  for (int i = 0; i < rules.ruleCount; ++i) {
    const std::string& rule = rules.rules[static_cast<size_t>(i)];
    const size_t equals = rule.find('=');
    if (equals == std::string::npos) continue;
    texts.push_back(Text{"rule " + std::to_string(i + 1) + " '" + rule + "'", rule.substr(equals + 1), equals + 1,
                         rules.mutated ? 0 : rules.ruleLines[static_cast<size_t>(i)],
                         &rules.ruleSources[static_cast<size_t>(i)]});
  }
  // A close with nothing open failed the interpretation: errors; opens left over are warnings.
  const auto say = [&](const std::string& place, const std::string& text) {
    if (stackEmpty) {
      complain(diagnostics, place, "%s", text.c_str());
    } else {
      warn(diagnostics, place, "%s", text.c_str());
    }
  };
  std::vector<std::string> sources;
  int told = 0;
  for (const Text& t : texts) {
    const Balance balance = balanceOf(t.text);
    const auto place = [&](size_t index) {
      std::string where = placeOf(fileName, t.line);
      // Without a line number a column would mean nothing, so mutated rules get neither.
      if (t.line > 0) where += ":" + std::to_string(rawColumn(*t.raw, t.offset + index));
      return where;
    };
    if (balance.excessCloses > 0) {
      // Only texts with excess closes are candidates for the failing close; a text that merely
      // leaves opens behind is told but not listed.
      sources.push_back(t.name);
      say(place(balance.firstExcessClose),
          t.name + " closes with '" + t.text[balance.firstExcessClose] + "' what it never opened" +
              (balance.excessCloses > 1 ? " (" + std::to_string(balance.excessCloses) + " such closes)" : ""));
      ++told;
    }
    if (balance.unclosedOpens > 0) {
      say(place(balance.firstUnclosedOpen),
          t.name + " opens '" + t.text[balance.firstUnclosedOpen] + "' and never closes it" +
              (balance.unclosedOpens > 1 ? " (" + std::to_string(balance.unclosedOpens) + " opens left)" : ""));
      ++told;
    }
  }
  // The traced source is preferred because it is exact. Without one, the texts with excess closes
  // are named as candidates, and if there are none, the remaining explanation is a rule that
  // rewrites a bracket.
  if (stackEmpty && failingSource >= 0 && failingSource <= rules.ruleCount) {
    const std::string where = failingSource == 0 ? "the axiom"
                                                 : "rule " + std::to_string(failingSource) + " '" +
                                                       rules.rules[static_cast<size_t>(failingSource - 1)] + "'";
    const int32_t line = rules.mutated ? 0 : failingSource == 0 ? rules.axiomLine
                                                                : rules.ruleLines[static_cast<size_t>(failingSource - 1)];
    complain(diagnostics, placeOf(fileName, line), "the close that found nothing open came from %s", where.c_str());
  } else if (stackEmpty) {
    if (sources.size() == 1) {
      complain(diagnostics, fileName, "the close that found nothing open came from %s", sources.front().c_str());
    } else if (sources.size() > 1) {
      std::string list;
      for (size_t k = 0; k < sources.size(); ++k) list += (k == 0 ? "" : k + 1 == sources.size() ? " or " : ", ") + sources[k];
      complain(diagnostics, fileName, "the close that found nothing open came from %s", list.c_str());
    } else {
      complain(diagnostics, fileName, "a close found nothing open, though no successor is unbalanced on its own: a "
                                      "rule that rewrites a bracket unbalances them");
    }
  } else {
    // `told` separates the cases: with no unbalanced text reported above, the warning itself has
    // to explain the opens left over.
    if (told == 0) {
      warn(diagnostics, fileName, "the production leaves %lld '[' or '{' open at its end, though no successor is "
                                  "unbalanced on its own: a rule that rewrites a bracket unbalances them",
           static_cast<long long>(unclosed));
    } else {
      warn(diagnostics, fileName, "the production leaves %lld '[' or '{' open at its end; the notes stand as played",
           static_cast<long long>(unclosed));
    }
  }
}

}  // namespace tovra
