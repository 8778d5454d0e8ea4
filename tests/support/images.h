// Fixtures shared by the tests: temporary directories and image files.
#ifndef TOVAREL_TESTS_SUPPORT_IMAGES_H
#define TOVAREL_TESTS_SUPPORT_IMAGES_H

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tovarel::testing {

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  [[nodiscard]] const std::filesystem::path &path() const { return path_; }
  // The path of a file inside the directory, as text.
  [[nodiscard]] std::string file(const std::string &name) const;

private:
  std::filesystem::path path_;
};

// Writes an image with OpenCV; fails the test when the writer refuses.
void write_image(const std::string &path, const cv::Mat &image);
// Reads an image as stored (alpha and depth kept).
cv::Mat read_image(const std::string &path);

std::string read_bytes(const std::string &path);
void write_bytes(const std::string &path, const std::string &bytes);

// A 3-channel 8-bit image filled with a deterministic pseudo-random pattern.
cv::Mat random_image(int rows, int cols, int type, unsigned seed);

// The extensions that name the writer formats of this OpenCV build, one or
// more per format ("png", "jpg", "jpeg", ...).
std::vector<std::string> writer_extensions();

// True when both images have the same size and type and equal samples.
bool same_image(const cv::Mat &a, const cv::Mat &b);

} // namespace tovarel::testing

#endif
