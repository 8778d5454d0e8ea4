/*
 * Resolves a path and decodes it in colour, sorting failures into those that stop the program and
 * those returned to the caller.
 */
#include "src/read_image.h"

#include "src/paths.h"
#include "src/stop.h"

#include <utility>

namespace tovarel {

Result<Mat> read_image(std::string_view path, messages::ImageRole role) {
  auto canonical = canonicalize(path);
  if (!canonical) {
    if (role == messages::ImageRole::mask)
      stop(messages::cannot_resolve_mask(path, canonical.error().text()));
    return canonical.error();
  }
  auto image = Mat::from_path(canonical.value(), kImreadColor);
  if (!image)
    stop(messages::failed_to_read(path, image.error().diagnostic()));
  // A successful result can still hold an invalid image, hence this second test.
  if (!image.value().is_valid())
    return Error(messages::not_an_image(role, path));
  return std::move(image).value();
}

} // namespace tovarel
