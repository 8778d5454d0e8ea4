// The PNG fast writer: what it writes must decode, with OpenCV's libpng
// reader and with the fast reader, to exactly the image it was given, and
// stay within a tenth of cv::imencode's size on screenshot-like pictures.
// cv_imwrite must send exactly the writes cv::imwrite would give to its PNG
// writer with default settings through it, and report failures as
// cv::imwrite does.
#include "native/cv_abi.h"
#include "native/png/png_fast_decode.h"
#include "native/png/png_fast_encode.h"
#include "tests/support/images.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace tovarel::testing {
namespace {

// A page of text lines, buttons and a photo-like block, the kind of picture
// a difference image of a screenshot is.
cv::Mat screenshot_like(int rows, int cols, unsigned seed) {
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(250, 248, 245));
  cv::RNG rng(seed);
  for (int y = 40; y + 20 < rows; y += 26) {
    const int indent = 30 + rng.uniform(0, 40);
    cv::putText(image, "The quick brown fox " + std::to_string(rng.uniform(0, 100000)),
                cv::Point(indent, y), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                cv::Scalar(rng.uniform(0, 80), rng.uniform(0, 80), rng.uniform(0, 80)), 1,
                cv::LINE_AA);
  }
  for (int i = 0; i < 6; ++i) {
    const cv::Point corner(rng.uniform(0, cols - 120), rng.uniform(0, rows - 40));
    cv::rectangle(image, cv::Rect(corner, cv::Size(110, 32)),
                  cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)),
                  cv::FILLED);
  }
  cv::Mat photo = image(cv::Rect(cols / 2, rows / 3, cols / 4, rows / 4));
  cv::GaussianBlur(random_image(photo.rows, photo.cols, CV_8UC3, seed), photo, cv::Size(9, 9), 3);
  return image;
}

cv::Mat decoded(const PngBytes &png) {
  return cv::imdecode(cv::Mat(1, int(png.size()), CV_8UC1, png.data()), cv::IMREAD_UNCHANGED);
}

// The data of every IDAT chunk, joined: the zlib stream.
std::vector<uint8_t> zlib_stream(const PngBytes &png) {
  std::vector<uint8_t> stream;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint8_t *chunk = png.data() + at;
    const size_t length =
        size_t(chunk[0]) << 24 | size_t(chunk[1]) << 16 | size_t(chunk[2]) << 8 | size_t(chunk[3]);
    if (std::string(reinterpret_cast<const char *>(chunk + 4), 4) == "IDAT")
      stream.insert(stream.end(), chunk + 8, chunk + 8 + length);
    at += 12 + length;
  }
  return stream;
}

TEST(PngFastEncode, RoundTripsThroughBothReaders) {
  cv::Mat wide = random_image(30, 50, CV_8UC3, 9);
  struct Case {
    std::string name;
    cv::Mat image;
  };
  std::vector<Case> cases = {
      {"one pixel", random_image(1, 1, CV_8UC3, 1)},
      {"one row", random_image(1, 257, CV_8UC3, 2)},
      {"one column", random_image(123, 1, CV_8UC3, 3)},
      {"random, odd sizes", random_image(97, 131, CV_8UC3, 4)},
      {"random, more than one band of rows", random_image(700, 333, CV_8UC3, 5)},
      {"flat", cv::Mat(200, 300, CV_8UC3, cv::Scalar(0, 0, 255))},
      {"every byte value in every channel",
       [] {
         cv::Mat image(256, 256, CV_8UC3);
         for (int y = 0; y < 256; ++y)
           for (int x = 0; x < 256; ++x)
             image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), uchar(x ^ y));
         return image;
       }()},
      {"screenshot-like", screenshot_like(480, 640, 6)},
      {"a view into a wider image", wide(cv::Rect(7, 3, 21, 17))},
  };
  // Rows are filtered five pixels a step after the first, the last few one
  // by one: widths on each side of where the steps end.
  for (const int cols : {2, 6, 7, 11, 12, 16, 17, 21, 22})
    cases.push_back(
        {"width " + std::to_string(cols), random_image(3, cols, CV_8UC3, unsigned(cols))});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const PngBytes png = png_fast_encode(c.image);
    EXPECT_TRUE(same_image(decoded(png), c.image)) << "libpng reads other pixels";
    cv::Mat fast;
    ASSERT_TRUE(png_fast_decode(png.data(), png.size(), fast)) << "the fast reader declines";
    EXPECT_TRUE(same_image(fast, c.image));
  }
}

// Large pictures are deflated in shares of about a megabyte on every core,
// joined into one zlib stream: zlib itself must read it whole, with its
// checksum, and so must both readers, also where an IDAT chunk of 1 MiB
// spans the end of one share and the start of the next (noise hardly
// shrinks).
TEST(PngFastEncode, PicturesDeflatedInSharesReadBackWhole) {
  for (const auto &[rows, cols, noise] :
       std::vector<std::tuple<int, int, bool>>{{1000, 1500, true}, {2200, 1200, false}}) {
    SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
    const cv::Mat image =
        noise ? random_image(rows, cols, CV_8UC3, 11) : screenshot_like(rows, cols, 12);
    const PngBytes png = png_fast_encode(image);
    const std::vector<uint8_t> stream = zlib_stream(png);
    std::vector<uint8_t> rows_bytes(size_t(rows) * (size_t(cols) * 3 + 1) + 1);
    uLongf length = uLongf(rows_bytes.size());
    EXPECT_EQ(uncompress(rows_bytes.data(), &length, stream.data(), uLong(stream.size())), Z_OK);
    EXPECT_EQ(length, rows_bytes.size() - 1);
    EXPECT_TRUE(same_image(decoded(png), image)) << "libpng reads other pixels";
    cv::Mat fast;
    ASSERT_TRUE(png_fast_decode(png.data(), png.size(), fast)) << "the fast reader declines";
    EXPECT_TRUE(same_image(fast, image));
  }
}

TEST(PngFastEncode, StaysWithinATenthOfOpenCVsSize) {
  for (const auto &[rows, cols, seed] : std::vector<std::tuple<int, int, unsigned>>{
           {720, 1280, 1}, {1080, 1920, 2}, {300, 2000, 3}}) {
    SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
    const cv::Mat image = screenshot_like(rows, cols, seed);
    std::vector<uchar> opencv;
    ASSERT_TRUE(cv::imencode(".png", image, opencv));
    const size_t ours = png_fast_encode(image).size();
    EXPECT_LE(ours * 10, opencv.size() * 11) << ours << " bytes against " << opencv.size();
  }
}

TEST(PngFastEncode, CvImwriteRoutesOnlyDefaultThreeChannelPngWrites) {
  TempDir dir;
  const cv::Mat colour = screenshot_like(60, 90, 7);
  const cv::Mat with_alpha = random_image(60, 90, CV_8UC4, 8);
  const auto fast_bytes = [](const cv::Mat &image) {
    const PngBytes png = png_fast_encode(image);
    return std::string(png.data(), png.data() + png.size());
  };
  const auto opencv_bytes = [](const cv::Mat &image, const std::vector<int> &params) {
    std::vector<uchar> png;
    EXPECT_TRUE(cv::imencode(".png", image, png, params));
    return std::string(png.begin(), png.end());
  };
  struct Case {
    std::string name;
    std::string file;
    const cv::Mat *image;
    std::vector<int32_t> params;
    std::string expected_bytes;
  };
  const std::vector<Case> cases = {
      {"png", "a.png", &colour, {}, fast_bytes(colour)},
      {"PNG in capitals", "b.PNG", &colour, {}, fast_bytes(colour)},
      {"png and a trailing mark, as OpenCV reads extensions",
       "c.png~",
       &colour,
       {},
       fast_bytes(colour)},
      {"with parameters",
       "d.png",
       &colour,
       {cv::IMWRITE_PNG_COMPRESSION, 9},
       opencv_bytes(colour, {cv::IMWRITE_PNG_COMPRESSION, 9})},
      {"four channels", "e.png", &with_alpha, {}, opencv_bytes(with_alpha, {})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.file);
    ASSERT_TRUE(cv_imwrite(path.c_str(), c.image, c.params.data(), c.params.size()));
    EXPECT_TRUE(read_bytes(path) == c.expected_bytes);
    EXPECT_TRUE(same_image(read_image(path), *c.image));
  }
}

TEST(PngFastEncode, CvImwriteFailsWhereImwriteFails) {
  TempDir dir;
  const cv::Mat image = random_image(10, 10, CV_8UC3, 1);
  std::filesystem::create_directory(dir.file("folder.png"));
  for (const std::string &path : {dir.file("missing/out.png"), dir.file("folder.png")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(cv_imwrite(path.c_str(), &image, nullptr, 0), cv::imwrite(path, image));
    EXPECT_FALSE(cv_imwrite(path.c_str(), &image, nullptr, 0));
  }
}

} // namespace
} // namespace tovarel::testing
