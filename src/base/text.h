// Input texts: the bound on what a rule or map file may hold, and the reading of a text line by
// line as the readers take it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra {

// The most a rule or map file may hold. A larger file, or one that never ends (/dev/zero, a
// pipe that keeps sending), is refused rather than read.
constexpr size_t kInputLimit = size_t{64} << 20;

// Takes the next line of text from pos on, up to and including its line feed (the last line may
// lack one), and moves pos past it. The line's text ends at its first zero byte, as a C string
// would; the rest of the physical line is dropped. False at the end of the text.
bool nextTextLine(std::string_view text, size_t& pos, std::string& line);

}  // namespace tovra
