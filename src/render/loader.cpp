// The picture of a build with Cairo, as the program sees it: drawPicture checks the request,
// loads the module tovra-picture.so (see module.h) through base/modules.h, has it draw the
// document into bytes and writes them through the program's output file.
#include <cerrno>
#include <new>
#include <string>

#include "base/modules.h"
#include "render/module.h"
#include "render/output.h"

namespace tovra {
namespace {

const PictureModule* pictureModule(std::string& reason) {
  const ModuleRequest request{kPictureModuleFile, kPictureModuleEntry, kPictureModuleVersion,
                              "the picture module"};
  return static_cast<const PictureModule*>(loadModule(request, reason));
}

bool sizeAllowed(int width, int height) {
  return width >= kPictureMinWidth && height >= kPictureMinHeight && width <= kPictureMaxSide &&
         height <= kPictureMaxSide;
}

PictureResult writePicture(const RunTrace& trace, const PictureOptions& asked, std::string& detail) {
  PictureOptions options = asked;
  if (!pictureFormatOf(options.path, options.format)) {
    detail = options.path;
    return PictureResult::kBadExtension;
  }
  pictureSize(asked, options.width, options.height);
  if (!sizeAllowed(options.width, options.height)) {
    detail = std::to_string(options.width) + "x" + std::to_string(options.height);
    return PictureResult::kBadSize;
  }
  std::string reason;
  const PictureModule* module = pictureModule(reason);
  if (module == nullptr) {
    detail = reason;
    return PictureResult::kNoCairo;
  }
  render::OutputFile file;
  if (!file.open(options.path, detail)) return PictureResult::kNotWritten;
  std::string bytes;
  const PictureResult result = module->renderPicture(trace, options, bytes, detail);
  if (result != PictureResult::kDone) {
    std::string ignored;
    file.discard(ignored, 0);
    if (result == PictureResult::kNoMemory) detail.clear();
    return result;
  }
  errno = 0;
  if (!file.write(bytes.data(), bytes.size())) {
    file.discard(detail, errno);
    return PictureResult::kNotWritten;
  }
  return file.commit(detail) ? PictureResult::kDone : PictureResult::kNotWritten;
}

}  // namespace

std::string pictureModuleProblem() {
  std::string reason;
  pictureModule(reason);
  return reason;
}

bool picturesAvailable() { return pictureModuleProblem().empty(); }

PictureResult drawPicture(const RunTrace& trace, const PictureOptions& asked, std::string& detail) {
  try {
    return writePicture(trace, asked, detail);
  } catch (const std::bad_alloc&) {  // the output file, if open, is discarded on the way out
    detail.clear();
    return PictureResult::kNoMemory;
  }
}

}  // namespace tovra
