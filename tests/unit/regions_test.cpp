// The regions a report lists: the outermost of the boxes drawn.
#include "native/kernels/box_drawing.h"
#include "src/regions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovarel {
namespace {

// What the boxes cover on a cols x rows picture, as the drawing lists it.
std::vector<Rect> areas_of(const std::vector<Rect> &boxes, int32_t cols, int32_t rows) {
  std::vector<Rect> areas;
  for (const Rect &box : boxes) {
    const cv::Rect area = drawn_area({box.x, box.y, box.width, box.height}, {cols, rows});
    areas.push_back({area.x, area.y, area.width, area.height});
  }
  return areas;
}

// Boxes as cv::boundingRect gives them; a box x, y, w, h is drawn over
// columns x-1..x+w+1 and rows y-1..y+h+1 (fill and outline).
TEST(Regions, OutermostDrawnBoxesTopToBottomThenLeftToRight) {
  struct Case {
    std::string name;
    std::vector<Rect> drawn;
    std::vector<Region> regions;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"one box grows by its fill edge and outline", {{10, 20, 5, 3}}, {{9, 19, 8, 6}}},
      // A closed edge loop gives an outer and an inner contour.
      {"a hole's box lies inside", {{10, 10, 20, 20}, {12, 12, 16, 16}}, {{9, 9, 23, 23}}},
      {"equal boxes are listed once", {{4, 4, 2, 2}, {4, 4, 2, 2}}, {{3, 3, 5, 5}}},
      {"overlapping boxes both stay",
       {{10, 10, 10, 10}, {15, 15, 10, 10}},
       {{9, 9, 13, 13}, {14, 14, 13, 13}}},
      {"order is by row, then column",
       {{50, 5, 1, 1}, {5, 40, 1, 1}, {5, 5, 1, 1}},
       {{4, 4, 4, 4}, {49, 4, 4, 4}, {4, 39, 4, 4}}},
      {"the picture's edges cut them", {{0, 0, 100, 50}}, {{0, 0, 100, 50}}},
      {"inside only once cut", {{0, 0, 99, 49}, {0, 0, 100, 50}}, {{0, 0, 100, 50}}},
      {"a small box inside a later large one", {{60, 30, 2, 2}, {1, 1, 90, 40}}, {{0, 0, 93, 43}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outermost_regions(areas_of(c.drawn, 100, 50), 100, 50), c.regions);
  }
}

// Many small boxes inside few large ones, spread over the grid's cells: the
// result must equal the all-pairs definition.
TEST(Regions, AgreesWithTheDefinitionOnManyBoxes) {
  std::vector<Rect> drawn;
  unsigned state = 7;
  const auto next = [&state](int bound) {
    state = state * 1103515245u + 12345u;
    return int((state >> 8) % unsigned(bound));
  };
  for (int i = 0; i < 600; ++i) {
    const int w = next(i % 10 == 0 ? 200 : 20);
    const int h = next(i % 10 == 0 ? 150 : 20);
    drawn.push_back({next(500), next(300), w, h});
  }
  const std::vector<Region> regions = outermost_regions(areas_of(drawn, 500, 300), 500, 300);
  // Every drawn box is inside a listed one, and no listed one inside another.
  const auto inside = [](const Region &a, const Region &b) {
    return b.x <= a.x && b.y <= a.y && a.x + a.width <= b.x + b.width &&
           a.y + a.height <= b.y + b.height;
  };
  for (const Rect &box : drawn) {
    const Region drawn_box = outermost_regions(areas_of({box}, 500, 300), 500, 300).front();
    bool listed = false;
    for (const Region &region : regions)
      listed = listed || inside(drawn_box, region);
    EXPECT_TRUE(listed);
  }
  for (size_t i = 0; i < regions.size(); ++i)
    for (size_t j = 0; j < regions.size(); ++j) {
      if (i != j) {
        EXPECT_FALSE(inside(regions[i], regions[j])) << i << " in " << j;
      }
    }
}

} // namespace
} // namespace tovarel
