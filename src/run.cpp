#include "src/run.h"

#include "imaging/cstring.h"
#include "imaging/mat.h"
#include "src/difference_image.h"
#include "src/mask_stage.h"
#include "src/parallel.h"
#include "src/paths.h"
#include "src/read_image.h"
#include "src/regions.h"
#include "src/settings.h"
#include "src/stderr_capture.h"
#include "src/stop.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tovarel {
namespace {

Result<Mat> load_image(const std::string &path) {
  return read_image(path, messages::ImageRole::input);
}

using Inputs = std::pair<Mat, Mat>;

// The two images, or the first failure: `second` is not called when
// `first` fails.
template <class First, class Second> Result<Inputs> both(First first, Second second) {
  auto first_image = first();
  if (!first_image)
    return first_image.error();
  auto second_image = second();
  if (!second_image)
    return second_image.error();
  return Inputs{std::move(first_image).value(), std::move(second_image).value()};
}

Result<Inputs> load_one_after_other(const std::string &first_path,
                                    const std::string &second_path) {
  return both([&] { return load_image(first_path); }, [&] { return load_image(second_path); });
}

// How one load ended: with a result, or with what it threw (a stop, an
// OpenCV error), to be rethrown on the main thread in its turn.
struct LoadOutcome {
  std::optional<Result<Mat>> result;
  std::exception_ptr thrown;
};

LoadOutcome attempt_load(const std::string &path) {
  LoadOutcome outcome;
  try {
    outcome.result.emplace(load_image(path));
  } catch (...) {
    outcome.thrown = std::current_exception();
  }
  return outcome;
}

Result<Mat> replay(LoadOutcome &outcome) {
  if (outcome.thrown)
    std::rethrow_exception(outcome.thrown);
  return std::move(*outcome.result);
}

// Whether two paths hold the same bytes: regular files of one size whose
// contents compare equal. Anything unusual answers no, and the inputs are
// then decoded each on its own, as always.
bool same_file_bytes(const std::string &first, const std::string &second) {
  struct stat a {};
  struct stat b {};
  if (stat(first.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0 || !S_ISREG(a.st_mode) ||
      !S_ISREG(b.st_mode) || a.st_size != b.st_size)
    return false;
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return true;
  std::ifstream left(first, std::ios::binary);
  std::ifstream right(second, std::ios::binary);
  constexpr std::streamsize kChunk = 1 << 16;
  std::vector<char> left_bytes(kChunk);
  std::vector<char> right_bytes(kChunk);
  while (left && right) {
    left.read(left_bytes.data(), kChunk);
    right.read(right_bytes.data(), kChunk);
    if (left.gcount() != right.gcount() ||
        std::memcmp(left_bytes.data(), right_bytes.data(), size_t(left.gcount())) != 0)
      return false;
  }
  return left.eof() && right.eof();
}

// Two inputs with the same bytes decode to the same image: one decode stands
// for both, its copy taking the second's place. In a single run only when
// the decoder said nothing on standard error; otherwise (and whenever this
// cannot tell) the inputs are loaded as usual, so that its messages come out
// as they always have, once per input.
std::optional<Result<Inputs>> load_equal_inputs(const std::string &first_path,
                                                const std::string &second_path) {
  const auto first = canonicalize(first_path);
  const auto second = canonicalize(second_path);
  if (!first || !second || !path_to_cstring(second.value()) ||
      !same_file_bytes(first.value(), second.value()))
    return std::nullopt;
  // In a batch nothing is held back (pairs share standard error), and a
  // warning may come once for two equal inputs.
  auto capture = StderrCapture::begin();
  if (!capture && !StderrCapture::forbidden())
    return std::nullopt;
  auto image = load_image(first_path);
  if (capture && !capture->finish())
    return std::nullopt;
  if (!image)
    return Result<Inputs>(image.error());
  Mat copy = image.value().deep_copy();
  return Result<Inputs>(Inputs{std::move(image).value(), std::move(copy)});
}

// Decoding is most of a run, so the second input is decoded on a spare core
// while the first is decoded here. Everything is then reported as if
// the two had been loaded one after the other: the first input's failure
// wins. Decoders can write warnings to standard error; those are held back
// meanwhile, and if there were any, both loads are repeated one after the
// other so that the messages come out whole and in order.
Result<Inputs> load_inputs(const std::string &first_path, const std::string &second_path) {
  if (auto equal = load_equal_inputs(first_path, second_path))
    return std::move(*equal);
  // A first input that cannot be found ends the run before the second is
  // looked at; nothing is gained by starting on it.
  if (!canonicalize(first_path))
    return load_one_after_other(first_path, second_path);
  auto capture = StderrCapture::begin();
  if (!capture)
    return load_one_after_other(first_path, second_path);
  LoadOutcome first;
  LoadOutcome second;
  run_both([&] { first = attempt_load(first_path); },
           [&] { second = attempt_load(second_path); });
  if (!capture->finish()) {
    first = {};
    second = {};
    return load_one_after_other(first_path, second_path);
  }
  return both([&] { return replay(first); }, [&] { return replay(second); });
}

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

// What --details says of a pair: the count is taken from the difference
// before the drawing takes its memory; the regions come later, from the
// boxes drawn.
Details details_of(const Mat &difference) {
  return {difference.count_nonzero_pixels(),
          uint64_t(difference.rows) * uint64_t(difference.cols), {}};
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
                                        const std::optional<OutputTarget> &output) {
  const int32_t rows = pair.first.rows;
  const int32_t cols = pair.first.cols;
  // The difference takes the first image's place, in its memory.
  pair.first ^= pair.second;
  Mat difference = std::move(pair.first);
  if (pair.unmasked_second || line.no_image)
    discard(pair.second);
  std::optional<Details> details;
  if (line.details)
    details = details_of(difference);
  if (line.no_image) {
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

Result<MatchResult> run_steps(const CommandLine &line) {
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
    output = line.output ? OutputTarget{*line.output, true}
                         : OutputTarget{default_output_path(), false};
  validate_tolerance(line.tolerance);

  if (Status left_out = leave_out(line, pair); !left_out)
    return left_out.error();
  if (same_pixels(pair.first, pair.second)) {
    MatchResult match{true, "", std::nullopt};
    if (line.details)
      match.details = Details{0, uint64_t(pair.first.rows) * uint64_t(pair.first.cols), {}};
    return match;
  }
  // Without a picture or details the verdict is all there is to give.
  if (line.no_image && !line.details)
    return MatchResult{false, "", std::nullopt};
  return describe_difference(line, std::move(pair), output);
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
