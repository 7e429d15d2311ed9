// libvips's images as owned objects, and its failures as picture_error.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>

#include "pixshow/picture_error.hpp"

struct vips_unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using image_ptr = std::unique_ptr<VipsImage, vips_unref>;

// libvips's last error, one line, and its error buffer cleared.
std::string vips_reason();

// The image that a libvips operation makes: `run` gets the place for it and
// returns the operation's status; a failure throws picture_error with
// libvips's reason.  The status is known before the place is read (as
// arguments of one call, the two would be read in either order, and the
// place perhaps before the operation filled it).
template <class Operation>
image_ptr made(Operation run) {
  VipsImage* out = nullptr;
  const int status = run(&out);
  if (status != 0 || out == nullptr) {
    if (out != nullptr) g_object_unref(out);
    throw picture_error(vips_reason());
  }
  return image_ptr(out);
}
