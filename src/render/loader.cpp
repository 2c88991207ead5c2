// The picture drawing of a build with Cairo, as the program sees it: drawPicture loads the module
// tovra-picture.so (see module.h) through base/modules.h and calls it.
#include <string>

#include "base/modules.h"
#include "render/module.h"

namespace tovra {
namespace {

const PictureModule* pictureModule(std::string& reason) {
  const ModuleRequest request{kPictureModuleFile, kPictureModuleEntry, kPictureModuleVersion,
                              "the picture module"};
  return static_cast<const PictureModule*>(loadModule(request, reason));
}

}  // namespace

std::string pictureModuleProblem() {
  std::string reason;
  pictureModule(reason);
  return reason;
}

bool picturesAvailable() { return pictureModuleProblem().empty(); }

PictureResult drawPicture(const RunTrace& trace, const PictureOptions& options, std::string& detail) {
  std::string reason;
  const PictureModule* module = pictureModule(reason);
  if (module == nullptr) {
    detail = reason;
    return PictureResult::NoCairo;
  }
  return module->drawPicture(trace, options, detail);
}

}  // namespace tovra
