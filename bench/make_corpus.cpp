// Writes the screenshot-like PNG files that bench/compare-peers times the
// tools on: for each size a plain picture, a byte-for-byte copy of it, one
// with a single word changed and one with about a third of the pixels changed.
//
//   tovarel_make_corpus FOLDER [1080p] [4k] [8k]
#include "bench/screen.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Size {
  const char *name;
  int width;
  int height;
};
constexpr Size kSizes[] = {{"1080p", 1920, 1080}, {"4k", 3840, 2160}, {"8k", 7680, 4320}};

// Zlib's usual level, as screenshot tools write, rather than OpenCV's fast
// default, so that decoding costs what it does on real screenshots.
bool write_png(const std::filesystem::path &path, const cv::Mat &image) {
  // Written under another name and renamed, so that an interrupted run
  // leaves no truncated picture behind; the writer goes by the extension.
  std::filesystem::path partial = path;
  partial.replace_extension(".partial.png");
  if (!cv::imwrite(partial.string(), image, {cv::IMWRITE_PNG_COMPRESSION, 6}))
    return false;
  std::filesystem::rename(partial, path);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [1080p] [4k] [8k]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::vector<std::string> wanted(argv + 2, argv + argc);
  if (wanted.empty())
    wanted = {"1080p", "4k", "8k"};
  using tovarel::bench::Change;
  for (const std::string &name : wanted) {
    const Size *size = nullptr;
    for (const Size &candidate : kSizes)
      if (name == candidate.name)
        size = &candidate;
    if (size == nullptr) {
      std::fprintf(stderr, "unknown size %s (1080p, 4k or 8k)\n", name.c_str());
      return 2;
    }
    const cv::Mat plain = tovarel::bench::draw_screen(size->width, size->height, Change::none);
    const struct {
      const char *suffix;
      cv::Mat image;
    } files[] = {
        {"base", plain},
        {"identical", plain},
        {"small", tovarel::bench::draw_screen(size->width, size->height, Change::small)},
        {"large", tovarel::bench::draw_screen(size->width, size->height, Change::large)},
    };
    for (const auto &file : files) {
      const auto path = folder / (std::string(size->name) + "-" + file.suffix + ".png");
      if (!write_png(path, file.image)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
