#include "src/difference_image.h"

#include "imaging/utf8.h"
#include "native/difference_look.h"
#include "src/messages.h"
#include "src/parallel.h"
#include "src/paths.h"
#include "src/stop.h"

#include <optional>
#include <utility>

namespace tovarel {
namespace {

// The backdrop squeezed into the look's band and desaturated. Each step
// replaces the image before it, so only one intermediate lives at a time.
Mat paled(Mat backdrop) {
  Mat picture = backdrop.narrow_colour_band(look::kBandLower, look::kBandUpper);
  discard(backdrop);
  picture = picture.cvt_color(look::kToHsv);
  picture.change_hsv_values(look::kSaturationShift);
  picture = picture.cvt_color(look::kFromHsv);
  return picture;
}

// The canvas of boxes in the difference's place and memory, with the boxes
// listed when asked for.
Mat boxes_canvas(Mat difference, std::vector<Rect> *drawn, BoxMode mode) {
  if (mode == BoxMode::all) {
    std::vector<Rect> boxes = difference_boxes(difference, mode);
    Mat canvas = std::move(difference).draw_boxes(boxes);
    if (drawn != nullptr)
      *drawn = std::move(boxes);
    return canvas;
  }
  if (drawn != nullptr)
    return std::move(difference).bounded_rects(*drawn);
  return std::move(difference).bounded_rects();
}

// The report's path is the canonical path with every \\?\ taken out, a form
// fixed since the first version. On Linux a canonical path never starts with
// it, so this only removes those four characters should a name contain them;
// it stays so that such a name is reported as it always was.
std::string without_verbatim_prefix(std::string path) {
  static constexpr std::string_view kPrefix = "\\\\?\\";
  for (auto at = path.find(kPrefix); at != std::string::npos; at = path.find(kPrefix, at))
    path.erase(at, kPrefix.size());
  return path;
}

} // namespace

std::vector<Rect> difference_boxes(const Mat &difference, BoxMode mode) {
  if (mode == BoxMode::all)
    return difference.change_boxes(look::kGroupReach);
  return difference.difference_boxes();
}

// The backdrop is paled beside the search for the rectangles, on a spare
// core: the two read different images and share nothing. Failures are
// reported as if the rectangles came first. The canvas is made in the
// difference's memory, and each of the backdrop's forms is released as
// soon as the next has replaced it, so at most three full images live at
// once.
Mat draw_difference_image(Mat backdrop, Mat difference, std::vector<Rect> *drawn, BoxMode mode) {
  std::optional<Mat> rectangles;
  std::optional<Mat> picture;
  run_both([&] { rectangles.emplace(boxes_canvas(std::move(difference), drawn, mode)); },
           [&] { picture.emplace(paled(std::move(backdrop))); });
  return rectangles->add_weighted(look::kBoxesWeight, *picture, look::kPictureWeight);
}

Result<std::string> write_difference_image(Mat backdrop, Mat difference, const OutputTarget &output,
                                           std::vector<Rect> *drawn, BoxMode mode) {
  std::string written_path;
  {
    const Mat blend =
        draw_difference_image(std::move(backdrop), std::move(difference), drawn, mode);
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
