// The allocation-failure hook's switch: none installed, nothing fails.
#include "base/allocation.h"

namespace tovra {
namespace {

AllocationRefusal gRefusal = nullptr;

}  // namespace

void setAllocationRefusal(AllocationRefusal refusal) { gRefusal = refusal; }

bool allocationRefused(const char* site) { return gRefusal != nullptr && gRefusal(site); }

}  // namespace tovra
