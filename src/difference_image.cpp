#include "src/difference_image.h"

#include "imaging/utf8.h"
#include "src/paths.h"
#include "src/stop.h"

#include <utility>

namespace tovarel {
namespace {

constexpr int32_t kBandLower = 80;
constexpr int32_t kBandUpper = 200;
constexpr int32_t kSaturationShift = -10; // per cent: 25 levels
constexpr double kRectanglesWeight = 0.3;
constexpr double kPictureWeight = 0.7;

// Releases an image ahead of its scope's end.
void discard(Mat &image) { Mat released = std::move(image); }

// The backdrop squeezed into the band 80..200 and desaturated. Each step
// replaces the image before it, so only one intermediate lives at a time.
Mat paled(Mat backdrop) {
  Mat picture = backdrop.narrow_colour_band(kBandLower, kBandUpper);
  discard(backdrop);
  picture = picture.cvt_color(kColorBgr2Hsv);
  picture.change_hsv_values(kSaturationShift);
  picture = picture.cvt_color(kColorHsv2Bgr);
  return picture;
}

// Windows puts \\?\ in front of canonical paths; the report shows the path
// without it.
std::string without_verbatim_prefix(std::string path) {
  static constexpr std::string_view kPrefix = "\\\\?\\";
  for (auto at = path.find(kPrefix); at != std::string::npos; at = path.find(kPrefix, at))
    path.erase(at, kPrefix.size());
  return path;
}

} // namespace

// The rectangles come first so that the difference is gone before the
// backdrop's intermediates are made: no more than three full images live at
// once.
Mat draw_difference_image(Mat backdrop, Mat difference) {
  const Mat rectangles = difference.bounded_rects();
  discard(difference);
  const Mat picture = paled(std::move(backdrop));
  return rectangles.add_weighted(kRectanglesWeight, picture, kPictureWeight);
}

Result<std::string> write_difference_image(Mat backdrop, Mat difference,
                                           std::string_view output_path) {
  {
    const Mat blend = draw_difference_image(std::move(backdrop), std::move(difference));
    if (Status written = blend.write_to_file(output_path, {}); !written)
      return written.error();
  }
  auto canonical = canonicalize(output_path);
  if (!canonical)
    stop("cannot resolve the written difference image " + std::string(output_path) + ": " +
         canonical.error().text());
  if (!is_valid_utf8(canonical.value()))
    stop("the path of the written difference image is not valid UTF-8");
  return without_verbatim_prefix(std::move(canonical).value());
}

} // namespace tovarel
