// The picture of a build without Cairo: every request answers that this build cannot draw.
#include "render/picture.h"

namespace tovra {

bool picturesAvailable() { return false; }

PictureResult drawPicture(const RunTrace&, const PictureOptions&, std::string& detail) {
  detail.clear();
  return PictureResult::kNoCairo;
}

}  // namespace tovra
