// A test hook for running out of memory: allocations that fail on request, so that the paths
// which handle a failed allocation can be tested without exhausting the machine (and under the
// sanitizers, which cannot start under a memory limit).
//
// TOVRA_FAIL_ALLOCATION in the environment names the sites that fail, comma separated, each
// optionally with a count: "lists:1,picture" makes the first allocation of the channel lists'
// storage fail and every allocation the picture asks the hook about. Without the variable
// nothing fails. The sites: "trace" (the notes and moves kept for --picture and --events),
// "lists" (the channel lists' blocks of events), "picture" and "events" (drawing the picture and
// writing the note list).
#pragma once

namespace tovra {

// True when the hook says this allocation at `site` fails. Counts the allocation.
bool allocationRefused(const char* site);

}  // namespace tovra
