// Loadable modules: parts of the program whose shared libraries only some runs need (the
// synthesizer, the picture drawing). Linked into the program, those libraries would be mapped by
// every run; built as modules, they are loaded with dlopen only by the runs that ask for them.
// A module hands out one table of functions from one extern "C" entry; the table is a
// standard-layout record whose first member is an int holding the table's version.
#pragma once

#include <string>
#include <vector>

namespace tovra {

// Where `file` is looked for, in this order: beside the real program (/proc/self/exe), in the
// installed library folder relative to it (PREFIX/LIBDIR/tovra), and, for a program that lies
// inside the build folder (the unit tests and benchmarks run from its sub-folders), the build
// folder where the modules are made. Never any other folder: a module is code the program runs.
std::vector<std::string> modulePlaces(const char* file);

struct ModuleRequest {
  const char* file;   // e.g. "tovra-sound.so"
  const char* entry;  // the extern "C" function that returns the table
  int version;        // the table's first member must hold this
  const char* what;   // the module in words, for the reasons: "the synthesizer module"
};

// The module's table, or null with the reason (the places looked in, or the loader's words).
// A loaded module stays loaded (RTLD_NODELETE): some libraries do not take being unloaded well.
const void* loadModule(const ModuleRequest& request, std::string& reason);

}  // namespace tovra
