#include "src/read_images.h"

#include "imaging/cstring.h"
#include "src/parallel.h"
#include "src/paths.h"
#include "src/stderr_capture.h"
#include "src/stop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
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

// A file opened for reading without blocking (a FIFO's open would wait for
// a writer), closed when done.
class OpenedFile {
public:
  explicit OpenedFile(const std::string &path) {
    do
      fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
  }
  OpenedFile(const OpenedFile &) = delete;
  OpenedFile &operator=(const OpenedFile &) = delete;
  ~OpenedFile() {
    if (fd_ >= 0)
      close(fd_);
  }
  // Its status when it is a regular file.
  [[nodiscard]] std::optional<struct stat> regular() const {
    struct stat status {};
    if (fd_ < 0 || fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))
      return std::nullopt;
    return status;
  }
  // Up to `count` bytes at `offset`; fewer only at the end or on an error.
  [[nodiscard]] size_t read_at(char *to, size_t count, off_t offset) const {
    size_t done = 0;
    while (done < count) {
      const ssize_t got = pread(fd_, to + done, count - done, offset + off_t(done));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      done += size_t(got);
    }
    return done;
  }

private:
  int fd_ = -1;
};

// Whether two paths hold the same bytes: regular files of one size whose
// contents compare equal, each opened once and read through its descriptor
// (a name swapped meanwhile for a FIFO cannot block this). Anything unusual
// answers no, and the inputs are then decoded each on its own.
bool same_file_bytes(const std::string &first, const std::string &second) {
  const OpenedFile left(first);
  const OpenedFile right(second);
  const auto a = left.regular();
  const auto b = right.regular();
  if (!a || !b || a->st_size != b->st_size)
    return false;
  if (a->st_dev == b->st_dev && a->st_ino == b->st_ino)
    return true;
  constexpr size_t kChunk = size_t{1} << 16;
  std::vector<char> left_bytes(kChunk);
  std::vector<char> right_bytes(kChunk);
  for (off_t at = 0; at < a->st_size; at += off_t(kChunk)) {
    const size_t want = size_t(std::min<off_t>(off_t(kChunk), a->st_size - at));
    if (left.read_at(left_bytes.data(), want, at) != want ||
        right.read_at(right_bytes.data(), want, at) != want ||
        std::memcmp(left_bytes.data(), right_bytes.data(), want) != 0)
      return false;
  }
  return true;
}

// Two inputs with the same bytes decode to the same image: one decode stands
// for both, the same samples taking the second's place (a copy would cost a
// fresh image's memory and a comparison of every byte). In a single run only
// when the decoder said nothing on standard error; otherwise (and whenever
// this cannot tell) the inputs are loaded as usual, so that its messages come
// out as they always have, once per input.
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
  Mat same = image.value().share();
  return Result<Inputs>(Inputs{std::move(image).value(), std::move(same)});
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
