#include "src/changed_pixels.h"

#include "src/file_copy.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace tovarel {
namespace {

// A tile is 16 x 16 pixels: two bytes of each of its rows of bits.
constexpr int32_t kTile = 16;

// The box of the changed pixels in one tile; empty when width is 0.
struct Box {
  int32_t left = 0, top = 0, right = -1, bottom = -1; // inclusive
  [[nodiscard]] bool empty() const { return right < left; }
  void add(int32_t x, int32_t y) {
    if (empty()) {
      left = right = x;
      top = bottom = y;
      return;
    }
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  void add(const Box &other) {
    if (other.empty())
      return;
    add(other.left, other.top);
    add(other.right, other.bottom);
  }
};

} // namespace

std::vector<Region> changed_regions(std::span<const uint8_t> bits, int32_t rows, int32_t cols) {
  const int32_t tiles_x = (cols + kTile - 1) / kTile;
  const int32_t tiles_y = (rows + kTile - 1) / kTile;
  std::vector<Box> tiles(size_t(tiles_x) * size_t(tiles_y));
  // A tile's stretch of a row is sixteen bits: its first and last set ones
  // are the changed pixels that count.
  const size_t stride = (size_t(cols) + 7) / 8;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t *row = bits.data() + size_t(y) * stride;
    Box *tile_row = tiles.data() + size_t(y / kTile) * size_t(tiles_x);
    for (int32_t tile = 0; tile < tiles_x; ++tile) {
      const size_t at = size_t(tile) * 2;
      const auto word = uint16_t(row[at] << 8 | (at + 1 < stride ? row[at + 1] : 0));
      if (word == 0)
        continue;
      tile_row[tile].add(tile * kTile + std::countl_zero(word), y);
      tile_row[tile].add(tile * kTile + kTile - 1 - std::countr_zero(word), y);
    }
  }

  // Groups of touching tiles (eight neighbours), found in reading order so
  // that the list comes out top to bottom by each group's first tile.
  std::vector<bool> seen(tiles.size(), false);
  std::vector<Region> regions;
  std::vector<size_t> pending;
  for (size_t first = 0; first < tiles.size(); ++first) {
    if (seen[first] || tiles[first].empty())
      continue;
    Box group;
    pending.assign(1, first);
    seen[first] = true;
    while (!pending.empty()) {
      const size_t at = pending.back();
      pending.pop_back();
      group.add(tiles[at]);
      const auto tx = int32_t(at % size_t(tiles_x));
      const auto ty = int32_t(at / size_t(tiles_x));
      for (int32_t ny = std::max(ty - 1, 0); ny <= std::min(ty + 1, tiles_y - 1); ++ny)
        for (int32_t nx = std::max(tx - 1, 0); nx <= std::min(tx + 1, tiles_x - 1); ++nx) {
          const size_t next = size_t(ny) * size_t(tiles_x) + size_t(nx);
          if (!seen[next] && !tiles[next].empty()) {
            seen[next] = true;
            pending.push_back(next);
          }
        }
    }
    regions.push_back(
        {group.left, group.top, group.right - group.left + 1, group.bottom - group.top + 1});
  }
  std::sort(regions.begin(), regions.end(),
            [](const Region &a, const Region &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return regions;
}

void write_changed_pixels(const Mat &difference, ChangedPixels &changed) {
  const ChangeMarks marks = difference.change_marks();
  if (Status written = write_text_atomically(
          changed.path, {reinterpret_cast<const char *>(marks.png.data()), marks.png.size()});
      !written)
    changed.error = written.error().text();
  changed.regions = changed_regions(marks.bits, difference.rows(), difference.cols());
}

} // namespace tovarel
