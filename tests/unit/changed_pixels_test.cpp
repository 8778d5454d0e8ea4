// The groups of changed pixels that the review page lists: every changed
// pixel in exactly one box, touching tiles joined, nothing unchanged boxed
// beyond its group's bounds.
#include "src/changed_pixels.h"

#include "tests/support/images.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tovarel {
namespace {

TEST(ChangedPixels, GroupsAreTheBoundsOfTouchingTilesOfChangedPixels) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, int>> changed; // x, y of pixels with a sample not zero
    std::vector<Region> regions;
  };
  // 52 x 40 pixels, so that the last tile has one byte of bits; tiles are 16 x 16.
  const std::vector<Case> cases = {
      {"nothing changed", {}, {}},
      // One level in one pixel: the boxed difference image draws nothing for it.
      {"one pixel is one box of one pixel", {{37, 5}}, {{37, 5, 1, 1}}},
      {"pixels in one tile share the box of their bounds", {{1, 2}, {9, 14}}, {{1, 2, 9, 13}}},
      {"a row's changes in a tile span its first to its last",
       {{3, 7}, {5, 7}, {12, 7}, {6, 9}},
       {{3, 7, 10, 3}}},
      {"pixels in touching tiles are one group", {{15, 15}, {16, 16}}, {{15, 15, 2, 2}}},
      {"diagonal tiles touch too", {{15, 15}, {31, 31}}, {{15, 15, 17, 17}}},
      {"a tile between keeps groups apart, top to bottom then left to right",
       {{51, 39}, {0, 0}, {40, 0}},
       {{0, 0, 1, 1}, {40, 0, 1, 1}, {51, 39, 1, 1}}},
      {"the last partial tile", {{48, 32}, {51, 39}}, {{48, 32, 4, 8}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    constexpr size_t kStride = 7;
    std::vector<uint8_t> bits(kStride * 40, 0);
    for (const auto &[x, y] : c.changed)
      bits[size_t(y) * kStride + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    EXPECT_EQ(changed_regions(bits, 40, 52), c.regions);
  }
}

TEST(ChangedPixels, AChangeInAnyChannelCounts) {
  // Three channels; the second pixel differs in its red sample only.
  const testing::TempDir dir;
  std::vector<uint8_t> difference = {0, 0, 0, 0, 0, 1, 0, 0, 0};
  ChangedPixels changed{dir.file("changed.png"), std::nullopt, {}};
  write_changed_pixels(Mat::from_buffer(1, 3, CV_8UC3, difference), changed);
  EXPECT_EQ(changed.regions, (std::vector<Region>{{1, 0, 1, 1}}));
}

// The picture against its definition, pixel by pixel: widths that are no
// multiple of the eight pixels a byte of marks holds, changes in every
// channel and in runs, on differences of one to four channels.
TEST(ChangedPixels, PictureMarksEveryChangedPixelAndLeavesTheRestTransparent) {
  const testing::TempDir dir;
  for (const int channels : {1, 3, 4}) {
    for (const int cols : {1, 7, 8, 9, 15, 16, 17, 53}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(cols) + " columns");
      const int rows = 7;
      cv::Mat difference = cv::Mat::zeros(rows, cols, CV_8UC(channels));
      const cv::Mat noise = testing::random_image(rows, cols, CV_8UC(channels), unsigned(cols + 9));
      // About one sample in eight changed, and a whole row.
      difference.setTo(1, noise < 32);
      difference.row(rows / 2).setTo(cv::Scalar::all(2));

      ChangedPixels changed{dir.file("changed.png"), std::nullopt, {}};
      write_changed_pixels(
          Mat::from_buffer(rows, cols, CV_8UC(channels),
                           {difference.data, difference.total() * difference.elemSize()}),
          changed);
      ASSERT_FALSE(changed.error) << *changed.error;
      const cv::Mat picture = cv::imread(changed.path, cv::IMREAD_UNCHANGED);
      ASSERT_EQ(picture.type(), CV_8UC4);
      ASSERT_EQ(picture.size(), difference.size());
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          bool marked = false;
          for (int c = 0; c < channels; ++c)
            marked = marked || difference.ptr<uchar>(y)[x * channels + c] != 0;
          const cv::Vec4b pixel = picture.at<cv::Vec4b>(y, x);
          if (marked)
            ASSERT_EQ(pixel, cv::Vec4b(255, 0, 255, 255)) << "at " << x << ", " << y;
          else
            ASSERT_EQ(pixel[3], 0) << "at " << x << ", " << y;
        }
    }
  }
}

} // namespace
} // namespace tovarel
