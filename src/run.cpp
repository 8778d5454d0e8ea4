#include "src/run.h"

#include "imaging/mat.h"
#include "src/difference_image.h"
#include "src/mask_stage.h"
#include "src/messages.h"
#include "src/paths.h"
#include "src/read_images.h"
#include "src/regions.h"
#include "src/settings.h"
#include "src/stop.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tovarel {
namespace {

void check_equal(std::string_view what, int32_t left, int32_t right) {
  if (left != right)
    stop(messages::images_differ_in(what, left, right));
}

// Equal bytes are exactly an all-zero XOR, without building the XOR. Inputs
// with the same bytes share their samples.
bool same_pixels(const Mat &first, const Mat &second) {
  const auto a = first.data();
  const auto b = second.data();
  return a.size() == b.size() &&
         (a.empty() || a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// What --details says of a pair before its regions are known; a matching
// pair has no difference to count. The count is taken from the difference
// before the drawing takes its memory; the regions come later, from the
// boxes drawn.
Details details_of(const Mat &image, uint64_t different_pixels) {
  return {different_pixels, uint64_t(image.rows()) * uint64_t(image.cols()), {}};
}

// The two images as compared, and the second as decoded when masking or
// ignored rectangles replaced it.
struct ComparedPair {
  Mat first;
  Mat second;
  std::optional<Mat> unmasked_second;
};

// Why a path failed to load: not there, there but not to be looked at, or
// there and not an image.
std::string reason_for(const std::string &path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0)
    return "undecodable";
  return errno == ENOENT || errno == ENOTDIR ? "missing" : "unreadable";
}

// Blanks what the mask and the ignored rectangles leave out, in both images.
// The difference image is drawn on the second input as decoded, never
// masked: without a mask that is the second image itself, with one it is the
// unmasked form that masking replaces. Either way the file is decoded once.
Status leave_out(const CommandLine &line, ComparedPair &pair, Failure &failure) {
  if (line.mask && !line.mask->empty()) {
    failure = {*line.mask, "size"}; // OpenCV refuses a mask of another size
    std::optional<Result<MaskedPair>> read;
    try {
      read.emplace(mask_inputs(*line.mask, std::move(pair.first), pair.second));
    } catch (const Stop &) {
      failure = {*line.mask, reason_for(*line.mask)};
      throw;
    }
    auto &masked = *read;
    if (!masked) {
      failure = {*line.mask, "undecodable"};
      return masked.error();
    }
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
    // Inputs with the same bytes share their samples; the decoded second
    // must stay as it was.
    pair.first.own_memory();
    pair.first.blank_rects(line.ignore);
    pair.second.blank_rects(line.ignore);
  }
  return success();
}

// Whether --max-different-pixels or --max-different-ratio was given.
bool has_budget(const CommandLine &line) {
  return line.max_different_pixels || line.max_different_ratio;
}

// The answer for images that differ: the details asked for, the budget's
// verdict, and the difference image unless --no-image.
Result<MatchResult> describe_difference(const CommandLine &line, ComparedPair pair,
                                        const std::optional<OutputTarget> &output, Failure &failure,
                                        ChangedPixels *changed) {
  const int32_t rows = pair.first.rows();
  const int32_t cols = pair.first.cols();
  // The difference takes the first image's place, in its memory.
  pair.first ^= pair.second;
  Mat difference = std::move(pair.first);
  if (changed)
    write_changed_pixels(difference, *changed);
  if (pair.unmasked_second || line.no_image)
    discard(pair.second);
  std::optional<Details> details;
  std::optional<bool> budget;
  if (line.details || has_budget(line)) {
    const uint64_t different = difference.count_nonzero_pixels();
    if (line.details)
      details = details_of(difference, different);
    if (has_budget(line))
      budget = within_budget(different, uint64_t(rows) * uint64_t(cols), line.max_different_pixels,
                             line.max_different_ratio);
  }
  if (line.no_image) {
    if (details)
      details->regions = outermost_regions(drawn_areas(difference, line.boxes), cols, rows);
    return MatchResult{false, "", std::move(details), std::nullopt, budget};
  }

  failure = {output->path, "write"};
  Mat backdrop = pair.unmasked_second ? std::move(*pair.unmasked_second) : std::move(pair.second);
  PictureWithBoxes image =
      draw_difference_image(std::move(backdrop), std::move(difference), line.boxes);
  auto written = write_difference_image(std::move(image.picture), *output);
  if (!written)
    return written.error();
  if (details)
    details->regions = outermost_regions(image.areas, cols, rows);
  return MatchResult{false, std::move(written).value(), std::move(details), std::nullopt, budget};
}

// Which input a failed load concerns: the first, unless it resolved and
// decoded.
Failure input_failure(const CommandLine &line, const Error &error) {
  const std::string &first = line.input.at(0);
  const bool first_failed =
      !canonicalize(first) ||
      error.text() == messages::not_an_image(messages::ImageRole::input, first);
  const std::string &path = first_failed ? first : line.input.at(1);
  return {path, reason_for(path)};
}

// Images of different sizes under --size-change report: they differ, and
// there is no difference to draw or count.
MatchResult size_report(const CommandLine &line, const ComparedPair &pair) {
  MatchResult result{
      false, "", std::nullopt,
      Sizes{pair.first.cols(), pair.first.rows(), pair.second.cols(), pair.second.rows()}};
  if (has_budget(line))
    result.within_budget = false;
  return result;
}

// `failure` is kept saying what a failure at each step would concern, so
// that a stop thrown from deep inside a step is described too.
Result<MatchResult> run_steps(const CommandLine &line, Failure &failure, ChangedPixels *changed) {
  failure = {"", "unreadable"}; // a stop: a path the imaging layer refuses
  auto inputs = load_inputs(line.input.at(0), line.input.at(1));
  if (!inputs) {
    failure = input_failure(line, inputs.error());
    return inputs.error();
  }
  ComparedPair pair{std::move(inputs.value().first), std::move(inputs.value().second),
                    std::nullopt};

  const bool same_size =
      pair.first.rows() == pair.second.rows() && pair.first.cols() == pair.second.cols();
  if (!same_size && line.size_change_report) {
    // The settings are checked as in any run; nothing is masked or drawn.
    failure = {"", "tolerance"};
    validate_tolerance(line.tolerance);
    return size_report(line, pair);
  }
  failure = {line.input.at(1), "size"};
  check_equal("row count", pair.first.rows(), pair.second.rows());
  check_equal("column count", pair.first.cols(), pair.second.cols());

  // Nothing will be written with --no-image: no name is settled for it.
  failure = {"", "refused"};
  std::optional<OutputTarget> output;
  if (!line.no_image)
    output =
        line.output ? OutputTarget{*line.output, true} : OutputTarget{default_output_path(), false};
  failure = {"", "tolerance"};
  validate_tolerance(line.tolerance);

  if (Status left_out = leave_out(line, pair, failure); !left_out)
    return left_out.error();
  failure = {"", "refused"};
  if (same_pixels(pair.first, pair.second)) {
    MatchResult match{true, "", std::nullopt};
    if (line.details)
      match.details = details_of(pair.first, 0);
    if (has_budget(line))
      match.within_budget = true;
    return match;
  }
  // Without a picture, details or budget the verdict is all there is to give.
  if (line.no_image && !line.details && !has_budget(line) && !changed)
    return MatchResult{false, "", std::nullopt};
  return describe_difference(line, std::move(pair), output, failure, changed);
}

std::string trim_trailing_space(std::string text) {
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

} // namespace

Result<MatchResult> run_comparison(const CommandLine &line) {
  Failure unused;
  return run_comparison(line, unused);
}

Result<MatchResult> run_comparison(const CommandLine &line, Failure &failure,
                                   ChangedPixels *changed) {
  try {
    return run_steps(line, failure, changed);
  } catch (const std::bad_alloc &) {
    return Error(messages::out_of_memory_comparing(line.input.at(0), line.input.at(1)));
  } catch (const std::exception &e) {
    // An OpenCV error (a failed precondition, a writer refusing an extension)
    // ends the run with a report rather than a crash.
    return Error(trim_trailing_space(e.what()));
  }
}

} // namespace tovarel
