#include "src/regions.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

namespace tovarel {
namespace {

bool contains(const Region &outer, const Region &inner) {
  return outer.x <= inner.x && outer.y <= inner.y &&
         int64_t(outer.x) + outer.width >= int64_t(inner.x) + inner.width &&
         int64_t(outer.y) + outer.height >= int64_t(inner.y) + inner.height;
}

// The kept boxes by the grid cells they cover, so that a box is checked only
// against the kept boxes over its top-left corner: a difference can give a
// hundred thousand boxes.
class Grid {
public:
  Grid(int32_t cols, int32_t rows)
      : columns_(size_t(std::max(cols, 1) + kCell - 1) / kCell),
        cells_(columns_ * (size_t(std::max(rows, 1) + kCell - 1) / kCell)) {}

  [[nodiscard]] bool inside_kept(const Region &box, const std::vector<Region> &kept) const {
    for (const size_t index : cells_[cell_of(box.x, box.y)])
      if (contains(kept[index], box))
        return true;
    return false;
  }

  void add(const Region &box, size_t index) {
    const size_t last_column = size_t(box.x + box.width - 1) / kCell;
    const size_t last_row = size_t(box.y + box.height - 1) / kCell;
    for (size_t row = size_t(box.y) / kCell; row <= last_row; ++row)
      for (size_t column = size_t(box.x) / kCell; column <= last_column; ++column)
        cells_[row * columns_ + column].push_back(index);
  }

private:
  static constexpr int32_t kCell = 64;
  [[nodiscard]] size_t cell_of(int32_t x, int32_t y) const {
    return size_t(y / kCell) * columns_ + size_t(x / kCell);
  }
  size_t columns_;
  std::vector<std::vector<size_t>> cells_;
};

} // namespace

std::vector<Region> outermost_regions(const std::vector<Rect> &areas, int32_t cols, int32_t rows) {
  std::vector<Region> boxes;
  boxes.reserve(areas.size());
  for (const Rect &area : areas)
    if (area.width > 0 && area.height > 0)
      boxes.push_back({area.x, area.y, area.width, area.height});
  // Larger boxes first: a box can lie only inside one at least as large, and
  // of equal boxes the first is kept.
  std::sort(boxes.begin(), boxes.end(), [](const Region &a, const Region &b) {
    const int64_t area_a = int64_t(a.width) * a.height;
    const int64_t area_b = int64_t(b.width) * b.height;
    return std::tie(area_b, a.y, a.x, a.width) < std::tie(area_a, b.y, b.x, b.width);
  });
  std::vector<Region> kept;
  Grid grid(cols, rows);
  for (const Region &box : boxes) {
    if (grid.inside_kept(box, kept))
      continue;
    grid.add(box, kept.size());
    kept.push_back(box);
  }
  std::sort(kept.begin(), kept.end(), [](const Region &a, const Region &b) {
    return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
  });
  return kept;
}

} // namespace tovarel
