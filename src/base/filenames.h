// Output file names derived from the rule file's name, and the base name of a path.
#pragma once

#include <string>

namespace tovra {

// Position just after the dot that begins the extension of the last path component, or
// name.size() when there is none. "\\", "/" and "#" end a component.
size_t findExtension(const std::string& name);

// The part of path after its last "\\" or "/", or the whole path.
std::string baseName(const std::string& path);

// destination = source with its extension replaced by extension (or ".extension" added).
// Returns false and leaves destination unchanged when source is empty. "SONG." gives "SONG..mid".
bool replaceExtension(std::string source, std::string& destination, const char* extension);

}  // namespace tovra
