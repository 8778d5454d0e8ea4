#include "src/read_images.h"

#include "imaging/cstring.h"
#include "src/parallel.h"
#include "src/paths.h"
#include "src/stderr_capture.h"
#include "src/stop.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tovarel {

Result<Mat> read_image(std::string_view path, messages::ImageRole role) {
  auto canonical = canonicalize(path);
  if (!canonical) {
    if (role == messages::ImageRole::mask)
      stop(messages::cannot_resolve_mask(path, canonical.error().text()));
    return canonical.error();
  }
  std::optional<Result<Mat>> image;
  try {
    image.emplace(Mat::from_path(canonical.value(), kImreadColor));
  } catch (const std::bad_alloc &) {
    // Said of this file, rather than in the allocator's words.
    return Error(messages::out_of_memory_reading(role, path));
  }
  if (!*image)
    stop(messages::failed_to_read(path, image->error().diagnostic()));
  if (!image->value().is_valid())
    return Error(messages::not_an_image(role, path));
  return std::move(*image).value();
}

namespace {

Result<Mat> load_image(const std::string &path) {
  return read_image(path, messages::ImageRole::input);
}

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

Result<Inputs> load_one_after_other(const std::string &first_path, const std::string &second_path) {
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
std::optional<Result<Inputs>> load_equal_inputs(const std::string &first_canonical,
                                                const std::string &first_path,
                                                const std::string &second_path) {
  const auto second = canonicalize(second_path);
  if (!second || !path_to_cstring(second.value()) ||
      !same_file_bytes(first_canonical, second.value()))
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

} // namespace

// Decoding is most of a run, so the second input is decoded on a spare core
// while the first is decoded here. Everything is then reported as if
// the two had been loaded one after the other: the first input's failure
// wins. Decoders can write warnings to standard error; those are held back
// meanwhile, and if there were any, both loads are repeated one after the
// other so that the messages come out whole and in order.
Result<Inputs> load_inputs(const std::string &first_path, const std::string &second_path) {
  // A first input that cannot be found ends the run before the second is
  // looked at; nothing is gained by starting on it.
  const auto first_canonical = canonicalize(first_path);
  if (!first_canonical)
    return load_one_after_other(first_path, second_path);
  if (auto equal = load_equal_inputs(first_canonical.value(), first_path, second_path))
    return std::move(*equal);
  auto capture = StderrCapture::begin();
  if (!capture)
    return load_one_after_other(first_path, second_path);
  LoadOutcome first;
  LoadOutcome second;
  run_both([&] { first = attempt_load(first_path); }, [&] { second = attempt_load(second_path); });
  if (!capture->finish()) {
    first = {};
    second = {};
    return load_one_after_other(first_path, second_path);
  }
  return both([&] { return replay(first); }, [&] { return replay(second); });
}

} // namespace tovarel
