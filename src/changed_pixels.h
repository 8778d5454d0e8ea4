// The changed-pixels picture: every pixel where the compared images differ,
// marked in a strong colour on a transparent ground, to be shown over the
// second image dimmed. The difference image boxes regions with edges, so a
// change of one level in one pixel leaves no mark there; here every changed
// pixel shows.
#ifndef TOVAREL_SRC_CHANGED_PIXELS_H
#define TOVAREL_SRC_CHANGED_PIXELS_H

#include "imaging/mat.h"
#include "imaging/result.h"
#include "src/regions.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovarel {

// A request for the picture and what became of it.
struct ChangedPixels {
  std::string path;                 // where the picture goes (replaced)
  std::optional<std::string> error; // the write's error, when it failed
  std::vector<Region> regions;      // the groups of changed pixels
};

// The bounding boxes of the groups of changed pixels of `rows` x `cols`
// pixels, given one bit a pixel as ChangeMarks holds them: pixels in
// touching 16 x 16 tiles form one group, so that a few thousand changed
// glyphs make a list a reviewer can walk. Top to bottom, then left to right.
[[nodiscard]] std::vector<Region> changed_regions(std::span<const uint8_t> bits, int32_t rows,
                                                  int32_t cols);

// Marks every pixel of the difference (both images XORed: any sample not
// zero is a change) in the picture, writes it to `changed.path` and lists
// its regions.
void write_changed_pixels(const Mat &difference, ChangedPixels &changed);

} // namespace tovarel

#endif
