#include "src/difference_image.h"

#include "imaging/utf8.h"
#include "src/messages.h"
#include "src/parallel.h"
#include "src/paths.h"
#include "src/stop.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace tovarel {
namespace {

// The backdrop squeezed into the look's band and desaturated, in its own
// memory, a share of its rows at a time: each pixel's new colour depends on
// its colour alone, so each colour is worked out once per share taker, and
// rows can be taken by any thread free to take them.
class Paling {
public:
  explicit Paling(Mat &backdrop) : backdrop_(backdrop) { backdrop_.own_memory(); }

  // Pales shares until none is left; any number of threads at once.
  void take_shares() {
    backdrop_.pale_shares(next_share_, shares_, look::kBandLower, look::kBandUpper, look::kToHsv,
                          look::kFromHsv, look::kSaturationShift);
  }

private:
  // Shares of about 64 rows: few enough that each taker's colours pay off,
  // small enough that a thread joining late still finds some.
  static constexpr int32_t kShareRows = 64;
  Mat &backdrop_;
  int32_t shares_ = std::max<int32_t>(1, backdrop_.rows() / kShareRows);
  int32_t next_share_ = 0;
};

// The boxes to draw, found in the difference's memory, which is then given
// back. `one_core_left` is called when the rest runs on this thread alone.
BoxesToDraw boxes_of(Mat difference, BoxMode mode, const std::function<void()> &one_core_left) {
  if (mode == BoxMode::all) {
    one_core_left(); // the grouping runs on this thread from the start
    return std::move(difference).change_boxes_to_draw(look::kGroupReach);
  }
  return std::move(difference).boxes_to_draw(one_core_left);
}

// The report names the canonical path with every \\?\ taken out. On Linux
// a canonical path never starts with it, so this only removes those four
// characters should a name contain them.
std::string without_verbatim_prefix(std::string path) {
  static constexpr std::string_view kPrefix = "\\\\?\\";
  for (auto at = path.find(kPrefix); at != std::string::npos; at = path.find(kPrefix, at))
    path.erase(at, kPrefix.size());
  return path;
}

} // namespace

std::vector<Rect> drawn_areas(const Mat &difference, BoxMode mode) {
  if (mode == BoxMode::all)
    return difference.change_areas(look::kGroupReach);
  return difference.drawn_areas();
}

// The backdrop is paled beside the search for the rectangles, on a spare
// core: the two read different images and share nothing, and the search,
// when it is done first (a small change), helps with the paling. The paling
// starts only when the search goes on with one core: Canny's first pass
// runs on all of them, and the hysteresis and the contour search that
// follow on one (the search on more when its edge map splits), so sharing
// the cores with the paling in that first pass only put off the part that
// the run then waits on. Failures are reported as if the rectangles came
// first. The difference's memory holds the search and is given back once
// the boxes are known; the backdrop is paled and then blended with the
// boxes in its own, a few canvas rows at a time, so the drawing adds no
// full image to the two the run holds, and leaves one.
PictureWithBoxes draw_difference_image(Mat backdrop, Mat difference, BoxMode mode) {
  std::optional<BoxesToDraw> boxes;
  Paling paling(backdrop);
  Gate one_core_left;
  run_both(
      [&] {
        {
          const OpensOnExit opens(one_core_left);
          boxes.emplace(
              boxes_of(std::move(difference), mode, [&one_core_left] { one_core_left.open(); }));
        }
        paling.take_shares();
      },
      [&] {
        one_core_left.wait();
        paling.take_shares();
      });
  std::vector<Rect> areas = boxes->drawn_areas();
  return {std::move(backdrop).blend_boxes(*boxes, look::kBoxesWeight, look::kPictureWeight),
          std::move(areas)};
}

Result<std::string> write_difference_image(Mat picture, const OutputTarget &output) {
  std::string written_path;
  {
    const Mat blend = std::move(picture);
    auto written = write_atomically(blend, output);
    if (!written)
      return written.error();
    written_path = std::move(written).value();
  }
  auto canonical = canonicalize(written_path);
  if (!canonical)
    stop(messages::cannot_resolve_written(written_path, canonical.error().text()));
  if (!is_valid_utf8(canonical.value()))
    stop(std::string(messages::kWrittenPathNotUtf8));
  return without_verbatim_prefix(std::move(canonical).value());
}

} // namespace tovarel
