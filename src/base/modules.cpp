// Finding and loading a module.
#include "base/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#ifndef TOVRA_MODULE_LIBDIR
#define TOVRA_MODULE_LIBDIR "lib"
#endif

namespace tovra {

std::vector<std::string> modulePlaces(const char* file) {
  std::error_code error;
  // The real executable, links resolved: a link to the program in another folder does not
  // make that folder a place modules come from.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.is_absolute()) return {file};  // the loader's own search path
  const std::filesystem::path folder = program.parent_path();
  std::vector<std::string> places{(folder / file).string(),
                                  (folder.parent_path() / TOVRA_MODULE_LIBDIR / "tovra" / file).string()};
#ifdef TOVRA_MODULE_BUILD_DIR
  // A program inside the build folder (the tests and benchmarks run from its sub-folders) also
  // finds the modules built there; a copy elsewhere does not.
  const std::filesystem::path build(TOVRA_MODULE_BUILD_DIR);
  const std::string inside = build.string() + "/";
  if (build.is_absolute() && program.string().compare(0, inside.size(), inside) == 0 && folder != build) {
    places.push_back((build / file).string());
  }
#endif
  return places;
}

const void* loadModule(const ModuleRequest& request, std::string& reason) {
  reason.clear();
  const std::vector<std::string> places = modulePlaces(request.file);
  for (const std::string& place : places) {
    if (place.find('/') != std::string::npos && ::access(place.c_str(), F_OK) != 0) continue;
    void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
      const char* said = ::dlerror();
      reason = said != nullptr ? std::string(said) : place + ": cannot be loaded";
      return nullptr;
    }
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, request.entry));
    const void* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr || *static_cast<const int*>(table) != request.version) {
      reason = place + ": not " + request.what + " of this tovra";
      return nullptr;
    }
    return table;
  }
  std::string looked;
  for (const std::string& place : places) looked += (looked.empty() ? "" : ", ") + place;
  reason = std::string(request.what) + " is missing: looked for " + looked;
  return nullptr;
}

}  // namespace tovra
