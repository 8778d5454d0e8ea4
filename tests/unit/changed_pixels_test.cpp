// The groups of changed pixels that the review page lists: every changed
// pixel in exactly one box, touching tiles joined, nothing unchanged boxed
// beyond its group's bounds.
#include "src/changed_pixels.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovarel {
namespace {

TEST(ChangedPixels, GroupsAreTheBoundsOfTouchingTilesOfChangedPixels) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, int>> changed; // x, y of pixels with a sample not zero
    std::vector<Region> regions;
  };
  // A 64 x 40 difference of one channel; tiles are 16 x 16.
  const std::vector<Case> cases = {
      {"nothing changed", {}, {}},
      // One level in one pixel: the boxed difference image draws nothing for it.
      {"one pixel is one box of one pixel", {{37, 5}}, {{37, 5, 1, 1}}},
      {"pixels in one tile share the box of their bounds", {{1, 2}, {9, 14}}, {{1, 2, 9, 13}}},
      {"pixels in touching tiles are one group", {{15, 15}, {16, 16}}, {{15, 15, 2, 2}}},
      {"diagonal tiles touch too", {{15, 15}, {31, 31}}, {{15, 15, 17, 17}}},
      {"a tile between keeps groups apart, top to bottom then left to right",
       {{63, 39}, {0, 0}, {40, 0}},
       {{0, 0, 1, 1}, {40, 0, 1, 1}, {63, 39, 1, 1}}},
      {"the last partial tile", {{63, 32}, {63, 39}}, {{63, 32, 1, 8}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> difference(64 * 40, 0);
    for (const auto &[x, y] : c.changed)
      difference[size_t(y) * 64 + size_t(x)] = 1;
    EXPECT_EQ(changed_regions(difference, 40, 64, 1), c.regions);
  }
}

TEST(ChangedPixels, AChangeInAnyChannelCounts) {
  // Three channels; the second pixel differs in its red sample only.
  const std::vector<uint8_t> difference = {0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(changed_regions(difference, 1, 3, 3), (std::vector<Region>{{1, 0, 1, 1}}));
}

} // namespace
} // namespace tovarel
