/*
 * Reads the mask once and applies it to both inputs; a failed read returns its error before either
 * is masked.
 */
#include "src/mask_stage.h"

#include "src/read_images.h"

#include <utility>

namespace tovarel {

Result<MaskedPair> mask_inputs(std::string_view mask_path, Mat first, const Mat &second) {
  auto mask = read_image(mask_path, messages::ImageRole::mask);
  if (!mask)
    return mask.error();
  first = first.apply_bw_mask(mask.value());
  return MaskedPair{std::move(first), second.apply_bw_mask(mask.value())};
}

} // namespace tovarel
