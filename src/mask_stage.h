// The mask stage: blanks the parts of both inputs that a mask paints black.
#ifndef TOVAREL_SRC_MASK_STAGE_H
#define TOVAREL_SRC_MASK_STAGE_H

#include "imaging/mat.h"
#include "imaging/result.h"

#include <string_view>

namespace tovarel {

struct MaskedPair {
  Mat first;
  Mat second;
};

// Reads the mask in colour mode and returns both inputs ANDed with it. Stops
// when the mask path cannot be resolved or the imaging layer refuses it;
// a mask file that does not decode ends the run with an error.
//
// The first image is taken over and released as soon as its masked form
// exists; the second stays with the caller, whose difference image is drawn
// on it unmasked.
[[nodiscard]] Result<MaskedPair> mask_inputs(std::string_view mask_path, Mat first,
                                             const Mat &second);

} // namespace tovarel

#endif
