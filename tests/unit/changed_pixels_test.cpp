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
  // A 64 x 40 difference of one channel; tiles are 16 x 16.
  const std::vector<Case> cases = {
      {"nothing changed", {}, {}},
      // One level in one pixel: the boxed difference image draws nothing for it.
      {"one pixel is one box of one pixel", {{37, 5}}, {{37, 5, 1, 1}}},
      {"pixels in one tile share the box of their bounds", {{1, 2}, {9, 14}}, {{1, 2, 9, 13}}},
      {"pixels in touching tiles are one group", {{15, 15}, {16, 16}}, {{15, 15, 2, 2}}},
      {"diagonal tiles touch too", {{15, 15}, {31, 31}}, {{15, 15, 17, 17}}},
      {"a tile between keeps groups apart, top to bottom then left to right",
       {{63, 39}, {0, 0}, {40, 0}},
       {{0, 0, 1, 1}, {40, 0, 1, 1}, {63, 39, 1, 1}}},
      {"the last partial tile", {{63, 32}, {63, 39}}, {{63, 32, 1, 8}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> difference(64 * 40, 0);
    for (const auto &[x, y] : c.changed)
      difference[size_t(y) * 64 + size_t(x)] = 1;
    EXPECT_EQ(changed_regions(difference, 40, 64, 1), c.regions);
  }
}

TEST(ChangedPixels, AChangeInAnyChannelCounts) {
  // Three channels; the second pixel differs in its red sample only.
  const std::vector<uint8_t> difference = {0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(changed_regions(difference, 1, 3, 3), (std::vector<Region>{{1, 0, 1, 1}}));
}

// The picture against its definition, pixel by pixel: widths that are no
// multiple of the runs the painter skips by, changes in every channel and in
// runs, on differences of one and of three channels.
TEST(ChangedPixels, PictureMarksEveryChangedPixelOverTheDimmedSecondImage) {
  const testing::TempDir dir;
  for (const int channels : {1, 3}) {
    for (const int cols : {1, 15, 16, 17, 53}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(cols) + " columns");
      const int rows = 7;
      cv::Mat backdrop = testing::random_image(rows, cols, CV_8UC3, unsigned(cols));
      cv::Mat difference = cv::Mat::zeros(rows, cols, CV_8UC(channels));
      const cv::Mat noise = testing::random_image(rows, cols, CV_8UC(channels), unsigned(cols + 9));
      // About one sample in eight changed, and a whole row.
      difference.setTo(1, noise < 32);
      difference.row(rows / 2).setTo(cv::Scalar::all(2));

      ChangedPixels changed{dir.file("changed.png"), std::nullopt, {}};
      write_changed_pixels(
          Mat::from_buffer(rows, cols, CV_8UC(channels),
                           {difference.data, difference.total() * difference.elemSize()}),
          Mat::from_buffer(rows, cols, CV_8UC3,
                           {backdrop.data, backdrop.total() * backdrop.elemSize()}),
          changed);
      ASSERT_FALSE(changed.error) << *changed.error;
      const cv::Mat picture = cv::imread(changed.path, cv::IMREAD_UNCHANGED);
      ASSERT_EQ(picture.type(), CV_8UC3);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          bool marked = false;
          for (int c = 0; c < channels; ++c)
            marked = marked || difference.ptr<uchar>(y)[x * channels + c] != 0;
          const cv::Vec3b under = backdrop.at<cv::Vec3b>(y, x);
          const cv::Vec3b want = marked
                                     ? cv::Vec3b(255, 0, 255)
                                     : cv::Vec3b(uchar(under[0] / 3 + 40), uchar(under[1] / 3 + 40),
                                                 uchar(under[2] / 3 + 40));
          ASSERT_EQ(picture.at<cv::Vec3b>(y, x), want) << "at " << x << ", " << y;
        }
    }
  }
}

} // namespace
} // namespace tovarel
