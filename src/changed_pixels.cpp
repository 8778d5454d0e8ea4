#include "src/changed_pixels.h"

#include "src/output_file.h"

#include <algorithm>
#include <cstddef>

namespace tovarel {
namespace {

constexpr int32_t kTile = 16;

// The strong colour, blue-green-red: magenta, as the difference image's boxes.
constexpr uint8_t kMark[3] = {255, 0, 255};

bool changed_at(const uint8_t *difference, size_t pixel, int32_t channels) {
  for (int32_t c = 0; c < channels; ++c)
    if (difference[pixel * size_t(channels) + size_t(c)] != 0)
      return true;
  return false;
}

// Whether any of `bytes` bytes is not zero: a loop of plain ORs, which
// vectorises, as most of a difference is zero.
bool any_set(const uint8_t *bytes, size_t count) {
  uint8_t any = 0;
  for (size_t i = 0; i < count; ++i)
    any |= bytes[i];
  return any != 0;
}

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

std::vector<Region> changed_regions(std::span<const uint8_t> difference, int32_t rows, int32_t cols,
                                    int32_t channels) {
  const int32_t tiles_x = (cols + kTile - 1) / kTile;
  const int32_t tiles_y = (rows + kTile - 1) / kTile;
  std::vector<Box> tiles(size_t(tiles_x) * size_t(tiles_y));
  // A tile's stretch of a row is looked at pixel by pixel only when one of
  // its bytes is set.
  const size_t row_bytes = size_t(cols) * size_t(channels);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t *row = difference.data() + size_t(y) * row_bytes;
    Box *tile_row = tiles.data() + size_t(y / kTile) * size_t(tiles_x);
    for (int32_t x0 = 0; x0 < cols; x0 += kTile) {
      const int32_t x1 = std::min(cols, x0 + kTile);
      if (!any_set(row + size_t(x0) * size_t(channels), size_t(x1 - x0) * size_t(channels)))
        continue;
      for (int32_t x = x0; x < x1; ++x)
        if (changed_at(row, size_t(x), channels))
          tile_row[x0 / kTile].add(x, y);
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

void write_changed_pixels(const Mat &difference, const Mat &backdrop, ChangedPixels &changed) {
  const auto marks = difference.data();
  const auto under = backdrop.data();
  const int32_t channels = difference.channels();
  // Every sample dimmed first, in one loop that vectorises; then the runs
  // of pixels that hold a change are painted over.
  std::vector<uint8_t> picture(under.size());
  for (size_t i = 0; i < under.size(); ++i)
    picture[i] = uint8_t(under[i] / 3 + 40);
  const size_t pixels = size_t(backdrop.rows()) * size_t(backdrop.cols());
  constexpr size_t kRun = 16;
  for (size_t first = 0; first < pixels; first += kRun) {
    const size_t last = std::min(pixels, first + kRun);
    if (!any_set(marks.data() + first * size_t(channels), (last - first) * size_t(channels)))
      continue;
    for (size_t pixel = first; pixel < last; ++pixel)
      if (changed_at(marks.data(), pixel, channels))
        std::copy(kMark, kMark + 3, picture.data() + pixel * 3);
  }
  const Mat image = Mat::from_buffer(backdrop.rows(), backdrop.cols(), kCV_8UC3, picture);
  if (auto written = write_atomically(image, {changed.path, true}); !written)
    changed.error = written.error().text();
  changed.regions = changed_regions(marks, difference.rows(), difference.cols(), channels);
}

} // namespace tovarel
