/*
 * Gives tests scratch directories, files and matrices to work on. A TempDir owns its directory
 * from construction to destruction; the free functions take plain paths, such as those its file()
 * builds, and move either OpenCV images or raw bytes. Unreadable input yields an empty result, not
 * an exception.
 */
#include "tests/support/images.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace tovarel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovarel-test-XXXXXX").string();
  // mkdtemp overwrites the trailing X's in place, so path_ can only be set afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &name) const { return (path_ / name).string(); }

void write_image(const std::string &path, const cv::Mat &image) {
  // A fatal assertion returns from this function only; the caller carries on.
  ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

cv::Mat read_image(const std::string &path) { return cv::imread(path, cv::IMREAD_UNCHANGED); }

std::string read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

cv::Mat random_image(int rows, int cols, int type, unsigned seed) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(seed);
  // The upper bound is exclusive, so 8-bit samples span 0 to 255.
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

bool same_image(const cv::Mat &a, const cv::Mat &b) {
  if (a.size() != b.size() || a.type() != b.type())
    return false;
  if (a.empty())
    return true;
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  // countNonZero accepts one channel only; reshape(1) turns 2x2 pixels of 3 channels into 2x6
  // samples.
  return cv::countNonZero(difference.reshape(1)) == 0;
}

std::vector<std::string> writer_extensions() {
  std::vector<std::string> found;
  for (const std::string ext :
       {"png", "jpg", "jpeg", "jpe",  "bmp", "dib",  "ppm", "pgm", "pbm", "pnm", "pam",
        "pfm", "sr",  "ras",  "tiff", "tif", "webp", "jp2", "hdr", "pic", "exr"}) {
    // OpenEXR writes only floating-point pictures: the program's 8-bit
    // difference image is refused before any file is opened.
    if (ext == "exr")
      continue;
    try {
      if (cv::haveImageWriter("x." + ext))
        found.push_back(ext);
    } catch (const cv::Exception &) {
      // A codec that is built but switched off writes nothing.
    }
  }
  return found;
}

} // namespace tovarel::testing
