// The picture drawing as a loadable module. Cairo brings some twenty shared libraries with it
// (pixman, fontconfig, freetype, libpng, the X libraries); linked into the program they would be
// mapped by every run and add a few milliseconds to its start. So the drawing is built as the
// module tovra-picture.so, and the program loads it (base/modules.h) only when a run asks for a
// picture. The module hands out one table; it draws into bytes and never touches a file: the
// program's loader.cpp writes them through its own output file.
#pragma once

#include <string>

#include "render/picture.h"

namespace tovra {

constexpr int kPictureModuleVersion = 2;  // raised whenever the table below changes
constexpr const char* kPictureModuleFile = "tovra-picture.so";
constexpr const char* kPictureModuleEntry = "tovra_picture_module";

// The document of options.format, sized as pictureSize says, in bytes. kDone, kNoMemory, or
// kNotWritten with Cairo's words in detail; bytes is empty unless kDone.
PictureResult renderPicture(const RunTrace& trace, const PictureOptions& options, std::string& bytes,
                            std::string& detail);

struct PictureModule {
  int version;
  PictureResult (*renderPicture)(const RunTrace& trace, const PictureOptions& options, std::string& bytes,
                                 std::string& detail);
};

// Why the module cannot be loaded ("" when it can): the places looked in and the loader's words.
std::string pictureModuleProblem();

}  // namespace tovra
