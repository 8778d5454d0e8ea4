#include "src/run.h"

#include "imaging/mat.h"
#include "src/difference_image.h"
#include "src/mask_stage.h"
#include "src/messages.h"
#include "src/read_images.h"
#include "src/regions.h"
#include "src/settings.h"
#include "src/stop.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovarel {
namespace {

void check_equal(std::string_view what, int32_t left, int32_t right) {
  if (left != right)
    stop(messages::images_differ_in(what, left, right));
}

// Equal bytes are exactly an all-zero XOR, without building the XOR.
bool same_pixels(const Mat &first, const Mat &second) {
  const auto a = first.data();
  const auto b = second.data();
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// What --details says of a pair before its regions are known; a matching
// pair has no difference to count. The count is taken from the difference
// before the drawing takes its memory; the regions come later, from the
// boxes drawn.
Details details_of(const Mat &image, uint64_t different_pixels) {
  return {different_pixels, uint64_t(image.rows) * uint64_t(image.cols), {}};
}

// The two images as compared, and the second as decoded when masking or
// ignored rectangles replaced it.
struct ComparedPair {
  Mat first;
  Mat second;
  std::optional<Mat> unmasked_second;
};

// Blanks what the mask and the ignored rectangles leave out, in both images.
// The difference image is drawn on the second input as decoded, never
// masked: without a mask that is the second image itself, with one it is the
// unmasked form that masking replaces. Either way the file is decoded once.
Status leave_out(const CommandLine &line, ComparedPair &pair) {
  if (line.mask && !line.mask->empty()) {
    auto masked = mask_inputs(*line.mask, std::move(pair.first), pair.second);
    if (!masked)
      return masked.error();
    pair.first = std::move(masked.value().first);
    pair.unmasked_second = std::move(pair.second);
    pair.second = std::move(masked.value().second);
  }
  // Ignored rectangles are blanked as a black mask would blank them; the
  // second image is copied first unless masking already made it a copy.
  if (!line.ignore.empty()) {
    if (!pair.unmasked_second) {
      pair.unmasked_second = std::move(pair.second);
      pair.second = pair.unmasked_second->deep_copy();
    }
    pair.first.blank_rects(line.ignore);
    pair.second.blank_rects(line.ignore);
  }
  return success();
}

// The answer for images that differ: the details asked for, and the
// difference image unless --no-image.
Result<MatchResult> describe_difference(const CommandLine &line, ComparedPair pair,
                                        const std::optional<OutputTarget> &output,
                                        ChangedPixels *changed) {
  const int32_t rows = pair.first.rows;
  const int32_t cols = pair.first.cols;
  // The difference takes the first image's place, in its memory.
  pair.first ^= pair.second;
  Mat difference = std::move(pair.first);
  if (changed)
    write_changed_pixels(difference, pair.unmasked_second ? *pair.unmasked_second : pair.second,
                         *changed);
  if (pair.unmasked_second || line.no_image)
    discard(pair.second);
  std::optional<Details> details;
  if (line.details)
    details = details_of(difference, difference.count_nonzero_pixels());
  if (line.no_image) {
    if (details)
      details->regions = outermost_regions(difference.difference_boxes(), cols, rows);
    return MatchResult{false, "", std::move(details)};
  }

  Mat backdrop = pair.unmasked_second ? std::move(*pair.unmasked_second) : std::move(pair.second);
  std::vector<Rect> drawn;
  auto written = write_difference_image(std::move(backdrop), std::move(difference), *output,
                                        details ? &drawn : nullptr);
  if (!written)
    return written.error();
  if (details)
    details->regions = outermost_regions(drawn, cols, rows);
  return MatchResult{false, std::move(written).value(), std::move(details)};
}

Result<MatchResult> run_steps(const CommandLine &line, ChangedPixels *changed) {
  auto inputs = load_inputs(line.input.at(0), line.input.at(1));
  if (!inputs)
    return inputs.error();
  ComparedPair pair{std::move(inputs.value().first), std::move(inputs.value().second),
                    std::nullopt};

  check_equal("row count", pair.first.rows, pair.second.rows);
  check_equal("column count", pair.first.cols, pair.second.cols);

  // Nothing will be written with --no-image: no name is settled for it.
  std::optional<OutputTarget> output;
  if (!line.no_image)
    output =
        line.output ? OutputTarget{*line.output, true} : OutputTarget{default_output_path(), false};
  validate_tolerance(line.tolerance);

  if (Status left_out = leave_out(line, pair); !left_out)
    return left_out.error();
  if (same_pixels(pair.first, pair.second)) {
    MatchResult match{true, "", std::nullopt};
    if (line.details)
      match.details = details_of(pair.first, 0);
    return match;
  }
  // Without a picture or details the verdict is all there is to give.
  if (line.no_image && !line.details && !changed)
    return MatchResult{false, "", std::nullopt};
  return describe_difference(line, std::move(pair), output, changed);
}

std::string trim_trailing_space(std::string text) {
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

} // namespace

Result<MatchResult> run_comparison(const CommandLine &line, ChangedPixels *changed) {
  try {
    return run_steps(line, changed);
  } catch (const std::exception &e) {
    // An OpenCV error (a failed precondition, a writer refusing an extension)
    // ends the run with a report rather than a crash.
    return Error(trim_trailing_space(e.what()));
  }
}

} // namespace tovarel
