// Where the images differ, as the report lists it: the boxes that the
// difference image draws, reduced to those inside no other.
#ifndef TOVAREL_SRC_REGIONS_H
#define TOVAREL_SRC_REGIONS_H

#include "imaging/mat.h"

#include <cstdint>
#include <vector>

namespace tovarel {

struct Region {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Region &) const = default;
};

// The pixels each drawn box covers on the picture, its one-pixel outline
// included and cut by the picture's edges, keeping only the boxes that lie
// inside no other, each once, ordered top to bottom, then left to right.
[[nodiscard]] std::vector<Region> outermost_regions(const std::vector<Rect> &drawn, int32_t cols,
                                                    int32_t rows);

} // namespace tovarel

#endif
