// Number reading shared by the command line, the rule file and the map file.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>

namespace tovra {

// Space, tab, line feed, vertical tab, form feed or carriage return.
inline bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal digit, whatever the C locale says.
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads like atoi: leading white space skipped, optional sign, leading decimal digits; 0 when
// there are none. Values beyond the 32-bit range saturate at its limits.
int32_t parseInt(const char* text);

// Reads like atof: leading white space skipped, then the longest prefix that is a decimal number
// (sign, digits, optional fraction, optional exponent; ".5" and "5." count). Never inf, nan or
// hexadecimal; 0 when no number begins the text. Overflow gives an infinity, as strtod does.
double parseReal(const char* text);

// The same on a counted text that need not end with a zero byte.
double parseReal(const char* text, size_t length);

// Sum modulo 2^32, as the program's integer sums are defined (no signed overflow).
inline int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Truncation of a real toward zero into a 32-bit integer, saturating at the limits (NaN gives 0).
inline int32_t saturatingTruncate(double value) {
  // Written as selects so that the compiler makes it branch-free: NaN becomes 0, and the bounds
  // are exact in a double, so clamping to them first truncates to the same integer.
  double v = value < -2147483648.0 ? -2147483648.0 : value;
  v = v > 2147483647.0 ? 2147483647.0 : v;
  v = value != value ? 0.0 : v;
  return static_cast<int32_t>(v);
}

// True when value truncated toward zero fits a signed 32-bit integer.
inline bool fitsInt32(double value) { return value > -2147483649.0 && value < 2147483648.0; }

// "390,625": a count with its thousands grouped.
std::string groupedCount(uint64_t count);

}  // namespace tovra
