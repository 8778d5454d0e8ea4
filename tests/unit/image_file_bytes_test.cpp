// The bytes a write puts on disk are made in memory first: they must be the
// bytes cv::imwrite writes, format by format, and whatever cv::imwrite
// refuses must be refused alike, in its own words, with nothing written.
#include "native/cv_abi.h"
#include "tests/support/images.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tovarel::testing {
namespace {

struct Encoded {
  bool status;
  std::string bytes;
};

Encoded encode_for(const std::string &path, const cv::Mat &image, std::vector<int32_t> params) {
  EncodedImage out{false, {nullptr, 0}};
  cv_imwrite_encode(path.c_str(), &image, params.data(), params.size(), &out);
  Encoded encoded{out.status, std::string(reinterpret_cast<const char *>(out.buffer.array),
                                          size_t(out.buffer.size))};
  CVec<void> buffer{out.buffer.array, out.buffer.size};
  cv_vec_drop(&buffer, 1);
  return encoded;
}

// The lines that cv::imwrite says of a writer's failure; OpenCV's log lines
// around them carry the time.
std::string writer_complaints(const std::string &said) {
  std::istringstream lines(said);
  std::string complaints;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("imwrite_("))
      complaints += line + "\n";
  return complaints;
}

TEST(ImageFileBytes, AreTheBytesImwriteWritesInEveryFormat) {
  const TempDir dir;
  const cv::Mat colour = random_image(17, 23, CV_8UC3, 5);
  cv::Mat grey;
  cv::extractChannel(colour, grey, 1);
  cv::Mat with_alpha;
  cv::cvtColor(colour, with_alpha, cv::COLOR_BGR2BGRA);
  struct Case {
    std::string name;
    const cv::Mat *image;
    std::vector<int32_t> params;
  };
  const std::vector<Case> images = {
      {"colour", &colour, {}},
      {"grey", &grey, {}},
      {"with alpha", &with_alpha, {}},
      {"colour, quality 40", &colour, {cv::IMWRITE_JPEG_QUALITY, 40}},
  };
  const auto extensions = writer_extensions();
  ASSERT_GE(extensions.size(), 10u);
  for (const auto &ext : extensions)
    for (const auto &c : images) {
      // The program's own PNG writer has bytes of its own (its own tests).
      if (ext == "png" && c.image == &colour && c.params.empty())
        continue;
      SCOPED_TRACE(ext + ", " + c.name);
      const std::string path = dir.file("out." + ext);
      std::filesystem::remove(path);
      const std::vector<int> params(c.params.begin(), c.params.end());
      ::testing::internal::CaptureStderr();
      const bool written = cv::imwrite(path, *c.image, params);
      const std::string imwrite_said = ::testing::internal::GetCapturedStderr();
      ::testing::internal::CaptureStderr();
      const Encoded encoded = encode_for(path, *c.image, c.params);
      const std::string encode_said = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(encoded.status, written);
      EXPECT_EQ(writer_complaints(encode_said), writer_complaints(imwrite_said));
      if (written) {
        EXPECT_TRUE(encoded.bytes == read_bytes(path))
            << encoded.bytes.size() << " bytes against " << read_bytes(path).size();
      }
    }
}

// Refusals that cv::imwrite raises before it opens the file are raised with
// its exact text, and no file is made.
TEST(ImageFileBytes, AreRefusedAsImwriteRefusesThem) {
  const TempDir dir;
  const cv::Mat colour = random_image(4, 5, CV_8UC3, 6);
  const cv::Mat empty;
  const cv::Mat two_channels(4, 5, CV_8UC2, cv::Scalar(1, 2));
  const std::vector<int32_t> too_many(2 * 600, 0);
  struct Case {
    std::string name;
    std::string file;
    const cv::Mat *image;
    std::vector<int32_t> params;
  };
  const std::vector<Case> cases = {
      {"no extension", "out", &colour, {}},
      {"unknown extension", "out.unknownext", &colour, {}},
      {"empty image", "out.png", &empty, {}},
      {"two channels", "out.bmp", &two_channels, {}},
      {"too many parameters", "out.jpg", &colour, too_many},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.file);
    std::string expected;
    try {
      cv::imwrite(path, *c.image, std::vector<int>(c.params.begin(), c.params.end()));
      ADD_FAILURE() << "cv::imwrite raised nothing";
    } catch (const cv::Exception &e) {
      expected = e.what();
    }
    try {
      encode_for(path, *c.image, c.params);
      ADD_FAILURE() << "nothing raised";
    } catch (const cv::Exception &e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

} // namespace
} // namespace tovarel::testing
