// The program's allocation-failure hook, read from the environment.
#include <cstdlib>
#include <cstring>

#include "base/allocation.h"

namespace tovra {
namespace {

// Parses the environment variable into a small table and installs a lookup over it as the refusal
// hook. Counts run down in that table with each refusal, so it holds state between calls.
struct RefusedSite {
  char name[16] = {};
  long remaining = -1;  // -1: every allocation fails
};

RefusedSite gSites[8];
int gSiteCount = 0;

bool refusedByEnvironment(const char* site) {
  for (int i = 0; i < gSiteCount; ++i) {
    RefusedSite& entry = gSites[i];
    if (std::strcmp(entry.name, site) != 0) continue;
    if (entry.remaining < 0) return true;
    // The first entry with the name decides even when its count is used up; a second entry for the
    // same site is not reached.
    if (entry.remaining == 0) return false;
    --entry.remaining;
    return true;
  }
  return false;
}

}  // namespace

void installAllocationRefusalFromEnvironment() {
  const char* text = std::getenv("TOVRA_FAIL_ALLOCATION");
  if (text == nullptr || *text == '\0') return;
  gSiteCount = 0;
  while (text != nullptr && *text != '\0' && gSiteCount < 8) {
    const char* end = std::strchr(text, ',');
    const size_t length = end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text);
    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
    const size_t nameLength = colon != nullptr ? static_cast<size_t>(colon - text) : length;
    RefusedSite& site = gSites[gSiteCount];
    // Empty names and those of 16 characters or more are skipped without taking a slot.
    if (nameLength > 0 && nameLength < sizeof site.name) {
      std::memcpy(site.name, text, nameLength);
      site.name[nameLength] = '\0';
      // strtol stops at the comma, so trace:2,events gives 2; a count without digits reads as 0
      // and refuses nothing.
      site.remaining = colon != nullptr ? std::strtol(colon + 1, nullptr, 10) : -1;
      ++gSiteCount;
    }
    text = end != nullptr ? end + 1 : nullptr;
  }
  setAllocationRefusal(refusedByEnvironment);
}

}  // namespace tovra
