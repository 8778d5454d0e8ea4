#include "src/run.h"

#include "imaging/errors.h"
#include "imaging/mat.h"
#include "src/difference_image.h"
#include "src/mask_stage.h"
#include "src/paths.h"
#include "src/settings.h"
#include "src/stop.h"

#include <cstring>
#include <exception>
#include <optional>

namespace tovarel {
namespace {

// Reads one image in colour mode. A path that cannot be resolved ends the
// run with the OS error; a path the imaging layer refuses stops the program.
// A file that exists but does not decode also ends the run: reporting two
// undecodable files as matching would be a failure reported as success.
Result<Mat> load_image(const std::string &path_as_given) {
  auto canonical = canonicalize(path_as_given);
  if (!canonical)
    return canonical.error();
  auto image = Mat::from_path(canonical.value(), kImreadColor);
  if (!image)
    stop("Failed to read " + debug_form(path_as_given) +
         " from path: " + image.error().diagnostic());
  if (!image.value().is_valid())
    return Error("the input " + debug_form(path_as_given) + " could not be decoded as an image");
  return std::move(image).value();
}

void check_equal(const char *what, int32_t left, int32_t right) {
  if (left != right)
    stop(std::string("assertion `left == right` failed: the images differ in ") + what +
         "\n  left: " + std::to_string(left) + "\n right: " + std::to_string(right));
}

// Equal bytes are exactly an all-zero XOR, without building the XOR.
// Releases an image that the run no longer needs, ahead of its scope's end.
void discard(Mat &image) { Mat released = std::move(image); }

bool same_pixels(const Mat &first, const Mat &second) {
  const auto a = first.data();
  const auto b = second.data();
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

Result<MatchResult> run_steps(const CommandLine &line) {
  const std::string &first_path = line.input.at(0);
  const std::string &second_path = line.input.at(1);

  auto first = load_image(first_path);
  if (!first)
    return first.error();
  auto second = load_image(second_path);
  if (!second)
    return second.error();

  check_equal("row count", first.value().rows, second.value().rows);
  check_equal("column count", first.value().cols, second.value().cols);

  const std::string output_path = line.output ? *line.output : default_output_path();
  validate_tolerance(line.tolerance);

  // The difference image is drawn on the second input as decoded, never
  // masked: without a mask that is the second image itself, with one it is
  // the unmasked form that masking replaces. Either way the file is decoded
  // once.
  Mat compared_first = std::move(first).value();
  Mat compared_second = std::move(second).value();
  std::optional<Mat> unmasked_second;
  if (line.mask && !line.mask->empty()) {
    auto pair = mask_inputs(*line.mask, std::move(compared_first), compared_second);
    if (!pair)
      return pair.error();
    compared_first = std::move(pair.value().first);
    unmasked_second = std::move(compared_second);
    compared_second = std::move(pair.value().second);
  }

  if (same_pixels(compared_first, compared_second))
    return MatchResult{true, ""};

  Mat difference = compared_first ^ compared_second;
  discard(compared_first);
  if (unmasked_second)
    discard(compared_second);
  const Mat &backdrop = unmasked_second ? *unmasked_second : compared_second;
  auto written = write_difference_image(backdrop, difference, output_path);
  if (!written)
    return written.error();
  return MatchResult{false, std::move(written).value()};
}

std::string trim_trailing_space(std::string text) {
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

} // namespace

Result<MatchResult> run_comparison(const CommandLine &line) {
  try {
    return run_steps(line);
  } catch (const std::exception &e) {
    // An OpenCV error (a failed precondition, a writer refusing an extension)
    // ends the run with a report rather than a crash.
    return Error(trim_trailing_space(e.what()));
  }
}

} // namespace tovarel
