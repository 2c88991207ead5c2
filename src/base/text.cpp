// Line by line through an input text.
#include "base/text.h"

#include <cstring>

namespace tovra {

bool nextTextLine(std::string_view text, size_t& pos, std::string& line) {
  line.clear();
  if (pos >= text.size()) return false;
  const size_t feed = text.find('\n', pos);
  const size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
  const char* start = text.data() + pos;
  // The search stops at this line's end, so a zero byte in a later line does not shorten this one.
  const void* zero = std::memchr(start, '\0', end - pos);
  const size_t kept = zero == nullptr ? end - pos : static_cast<size_t>(static_cast<const char*>(zero) - start);
  line.assign(start, kept);
  // Moves by the physical line, not by kept: "ab\0cd\n" yields "ab" but advances 6.
  pos = end;
  return true;
}

}  // namespace tovra
