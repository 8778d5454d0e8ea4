// Where the images differ, as the report lists it: the areas that the boxes
// of the difference image cover, reduced to those inside no other.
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

// Of the areas the drawn boxes cover on a cols x rows picture (as
// Mat::drawn_areas gives them), those that lie inside no other, each once,
// ordered top to bottom, then left to right; empty areas are left out.
[[nodiscard]] std::vector<Region> outermost_regions(const std::vector<Rect> &areas, int32_t cols,
                                                    int32_t rows);

} // namespace tovarel

#endif
