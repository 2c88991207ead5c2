// The entry of the module tovra-picture.so: the table of the drawing (draw.cpp).
#include "render/module.h"

extern "C" __attribute__((visibility("default"))) const tovra::PictureModule* tovra_picture_module() {
  static const tovra::PictureModule table{tovra::kPictureModuleVersion, &tovra::renderPicture};
  return &table;
}
