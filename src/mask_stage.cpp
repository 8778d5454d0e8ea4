#include "src/mask_stage.h"

#include "imaging/errors.h"
#include "src/paths.h"
#include "src/stop.h"

#include <utility>

namespace tovarel {

Result<MaskedPair> mask_inputs(std::string_view mask_path, Mat first, const Mat &second) {
  auto canonical = canonicalize(mask_path);
  if (!canonical)
    stop("cannot resolve the mask " + debug_form(mask_path) + ": " + canonical.error().text());
  auto mask = Mat::from_path(canonical.value(), kImreadColor);
  if (!mask)
    stop("Failed to read " + debug_form(mask_path) + " from path: " + mask.error().diagnostic());
  // An undecodable mask is reported like an undecodable input, rather than
  // left to the size precondition of the mask operation.
  if (!mask.value().is_valid())
    return Error("the mask " + debug_form(mask_path) + " could not be decoded as an image");
  first = first.apply_bw_mask(mask.value());
  return MaskedPair{std::move(first), second.apply_bw_mask(mask.value())};
}

} // namespace tovarel
