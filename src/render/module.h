// The picture drawing as a loadable module. Cairo brings some twenty shared libraries with it
// (pixman, fontconfig, freetype, libpng, the X libraries); linked into the program they would be
// mapped by every run and add a few milliseconds to its start. So the drawing is built as the
// module tovra-picture.so, and the program loads it (base/modules.h) only when a run asks for a
// picture. The module hands out one table; loader.cpp implements drawPicture by calling it.
#pragma once

#include <string>

#include "render/picture.h"

namespace tovra {

constexpr int kPictureModuleVersion = 1;  // raised whenever the table below changes
constexpr const char* kPictureModuleFile = "tovra-picture.so";
constexpr const char* kPictureModuleEntry = "tovra_picture_module";

struct PictureModule {
  int version;
  PictureResult (*drawPicture)(const RunTrace& trace, const PictureOptions& options, std::string& detail);
};

// Why the module cannot be loaded ("" when it can): the places looked in and the loader's words.
std::string pictureModuleProblem();

}  // namespace tovra
