// The allocation-failure hook of the tests.
#include "base/allocation.h"

#include <cstdlib>
#include <cstring>

namespace tovra {
namespace {

struct RefusedSite {
  char name[16] = {};
  long remaining = -1;  // -1: every allocation fails
};

struct RefusedSites {
  RefusedSite sites[8];
  int count = 0;

  RefusedSites() {
    const char* text = std::getenv("TOVRA_FAIL_ALLOCATION");
    while (text != nullptr && *text != '\0' && count < 8) {
      const char* end = std::strchr(text, ',');
      const size_t length = end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text);
      const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
      const size_t nameLength = colon != nullptr ? static_cast<size_t>(colon - text) : length;
      RefusedSite& site = sites[count];
      if (nameLength > 0 && nameLength < sizeof site.name) {
        std::memcpy(site.name, text, nameLength);
        site.remaining = colon != nullptr ? std::strtol(colon + 1, nullptr, 10) : -1;
        ++count;
      }
      text = end != nullptr ? end + 1 : nullptr;
    }
  }
};

}  // namespace

bool allocationRefused(const char* site) {
  static RefusedSites refused;
  for (int i = 0; i < refused.count; ++i) {
    RefusedSite& entry = refused.sites[i];
    if (std::strcmp(entry.name, site) != 0) continue;
    if (entry.remaining < 0) return true;
    if (entry.remaining == 0) return false;
    --entry.remaining;
    return true;
  }
  return false;
}

}  // namespace tovra
