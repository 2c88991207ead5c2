// Number reading with the program's fixed rules, independent of the C locale's extensions.
#include "base/numbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace tovra {
namespace {

// Length of the decimal number at the start of text[0..length), 0 when there is none.
size_t decimalPrefix(const char* text, size_t length) {
  size_t i = 0;
  if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < length && isDigit(text[i])) ++i, ++digits;
  if (i < length && text[i] == '.') {
    ++i;
    while (i < length && isDigit(text[i])) ++i, ++digits;
  }
  // A sign or point without digits is no number: "-." returns 0 here, which parseReal turns into
  // 0.0.
  if (digits == 0) return 0;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < length && (text[j] == '+' || text[j] == '-')) ++j;
    // The exponent counts only when a digit follows: for "2e+" i stays at 1, so the number read is
    // "2".
    if (j < length && isDigit(text[j])) {
      while (j < length && isDigit(text[j])) ++j;
      i = j;
    }
  }
  return i;
}

}  // namespace

int32_t parseInt(const char* text) {
  while (isWhiteSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  int64_t value = 0;
  while (isDigit(*text)) {
    value = value * 10 + (*text++ - '0');
    // The cap is 2^31, one above INT32_MAX, so that "-2147483648" keeps its exact value; a
    // positive 2^31 is clamped below. Capping at each digit also keeps value * 10 far inside 64
    // bits, however long the text.
    if (value > 2147483648LL) value = 2147483648LL;  // saturated; keep reading the digits
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

double parseReal(const char* text, size_t length) {
  size_t start = 0;
  while (start < length && isWhiteSpace(text[start])) ++start;
  size_t n = decimalPrefix(text + start, length - start);
  if (n == 0) return 0.0;
  // The copy ends with the zero byte strtod needs and holds only the accepted prefix: "0x10"
  // reaches it as "0", never as hexadecimal.
  std::string number(text + start, n);
  return std::strtod(number.c_str(), nullptr);
}

double parseReal(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return parseReal(text, length);
}

std::string groupedCount(uint64_t count) {
  std::string digits = std::to_string(count);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: "390625" gets one at i = 3.
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace tovra
