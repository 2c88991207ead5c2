// A test hook for running out of memory: allocations that fail on request, so that the paths
// which handle a failed allocation can be tested without exhausting the machine (and under the
// sanitizers, which cannot start under a memory limit). The sites that ask: "trace" (the notes
// and moves kept for --picture and --events), "lists" (the channel lists' blocks of events),
// "picture" and "events" (drawing the picture and writing the note list).
#pragma once

namespace tovra {

// Decides whether the allocation at `site` fails; counts it.
using AllocationRefusal = bool (*)(const char* site);

// Installs the decision (null: nothing fails, as without a hook).
void setAllocationRefusal(AllocationRefusal refusal);

// True when the installed hook says this allocation at `site` fails.
bool allocationRefused(const char* site);

// The program's hook (base/allocation_hook.cpp, outside the engine): TOVRA_FAIL_ALLOCATION in the
// environment names the sites that fail, comma separated, each optionally with a count:
// "lists:1,picture" makes the first allocation of the channel lists fail and every one of the
// picture. Installs nothing without the variable.
void installAllocationRefusalFromEnvironment();

}  // namespace tovra
