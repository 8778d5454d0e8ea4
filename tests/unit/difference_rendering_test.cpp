// The difference-rendering kernels: colour band narrowing, saturation shift,
// colour conversion, difference rectangles and the weighted blend.
#include "imaging/mat.h"
#include "native/cv_abi.h"
#include "tests/support/images.h"
#include "tests/support/native_checks.h"
#include "tests/support/owned_mat.h"
#include "tests/support/reference_pipeline.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tovarel {
namespace {

using testing::random_image;
using testing::same_image;

using testing::expect_assertion;
using testing::MatInsides;
using testing::Owned;
using testing::raised_by;

Owned narrowed(const cv::Mat &source, int32_t lower, int32_t upper) {
  return Owned(cv_mat_narrow_colour_band(&source, lower, upper));
}

// A one-row 3-channel image holding `samples` in order (a multiple of three).
cv::Mat row_of(std::vector<uchar> samples) {
  return cv::Mat(1, static_cast<int>(samples.size() / 3), CV_8UC3, samples.data()).clone();
}

std::vector<uchar> samples_of(const cv::Mat &image) {
  const cv::Mat flat = image.clone().reshape(1, 1);
  return {flat.begin<uchar>(), flat.end<uchar>()};
}

// ---- Colour band narrowing ---------------------------------------------------

// The driver's band: v * 120 / 255 + 80, truncated. 3 -> 1.41 -> 81,
// 64 -> 30.12 -> 110, 127 -> 59.76 -> 139, 128 -> 60.24 -> 140,
// 254 -> 119.53 -> 199, 255 -> 120 -> 200. The nine samples fill three pixels,
// so every channel position is met.
TEST(ColourBand, MapsTheDriversBand) {
  const Owned result = narrowed(row_of({0, 1, 2, 3, 64, 127, 128, 254, 255}), 80, 200);
  EXPECT_EQ(samples_of(*result), (std::vector<uchar>{80, 80, 80, 81, 110, 139, 140, 199, 200}));
  EXPECT_EQ(result->type(), CV_8UC3);
}

TEST(ColourBand, BandsOfEveryShape) {
  struct Case {
    const char *name;
    int32_t lower;
    int32_t upper;
    std::vector<uchar> in;
    std::vector<uchar> out;
  };
  const Case cases[] = {
      {"equal bounds give one value", 77, 77, {0, 1, 128, 200, 254, 255}, {77, 77, 77, 77, 77, 77}},
      // v * -120 / 255 + 200: 1 -> 199.53, 64 -> 169.88, 128 -> 139.76,
      // 254 -> 80.47.
      {"reversed bounds fall", 200, 80, {0, 1, 64, 128, 254, 255}, {200, 199, 169, 139, 80, 80}},
      // v * 200 / 255 - 100: 64 -> -49.8 and 127 -> -0.39 store 0,
      // 128 -> 0.39, 200 -> 56.86.
      {"sums below 0 store 0", -100, 100, {0, 64, 127, 128, 200, 255}, {0, 0, 0, 0, 56, 100}},
      // v * 300 / 255 + 100: 128 -> 250.59, 129 -> 251.76, 133 -> 256.47.
      {"sums above 255 store 255",
       100,
       400,
       {0, 128, 129, 133, 200, 255},
       {100, 250, 251, 255, 255, 255}},
      // The span 2^32 - 1 is 16843009 per level: 127 -> -8421505,
      // 128 -> 8421504, 255 -> INT_MAX. A 32-bit span would overflow.
      {"extreme bounds do not overflow",
       INT_MIN,
       INT_MAX,
       {0, 1, 127, 128, 254, 255},
       {0, 0, 0, 255, 255, 255}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(samples_of(*narrowed(row_of(c.in), c.lower, c.upper)), c.out);
  }
}

TEST(ColourBand, FullBandIsACopy) {
  const cv::Mat source = random_image(37, 53, CV_8UC3, 1);
  EXPECT_TRUE(same_image(*narrowed(source, 0, 255), source));
}

// A 5x7 window at (3, 2) of a 10x20 image: its rows lie 60 bytes apart, of
// which 21 are its own. Under the copy band the result must be the window.
TEST(ColourBand, ReadsAViewThroughItsOwnRowStride) {
  const cv::Mat parent = random_image(10, 20, CV_8UC3, 2);
  const cv::Mat before = parent.clone();
  const cv::Mat view = parent(cv::Rect(3, 2, 7, 5));

  const Owned result = narrowed(view, 0, 255);
  EXPECT_TRUE(result->isContinuous());
  EXPECT_TRUE(same_image(*result, view));
  EXPECT_TRUE(same_image(parent, before));
}

// Shapes without samples; the last is a header over real memory whose rows
// have no columns, so a stray write would show in that memory.
struct EmptyShape {
  const char *name;
  cv::Mat image;
};

std::vector<EmptyShape> empty_shapes(cv::Mat &backing) {
  return {{"no rows", cv::Mat(0, 4, CV_8UC3)},
          {"no columns", cv::Mat(3, 0, CV_8UC3)},
          {"nothing", cv::Mat(0, 0, CV_8UC3)},
          {"no columns over memory", cv::Mat(3, 0, CV_8UC3, backing.data, backing.step)}};
}

TEST(ColourBand, EmptyShapesGiveEmptyResultsOfTheSameType) {
  cv::Mat backing = random_image(3, 4, CV_8UC3, 3);
  const cv::Mat before = backing.clone();
  for (const EmptyShape &shape : empty_shapes(backing)) {
    SCOPED_TRACE(shape.name);
    const Owned result = narrowed(shape.image, 80, 200);
    EXPECT_EQ(result->rows, shape.image.rows);
    EXPECT_EQ(result->cols, shape.image.cols);
    EXPECT_EQ(result->type(), CV_8UC3);
    EXPECT_TRUE(result->empty());
  }
  EXPECT_TRUE(same_image(backing, before));
}

// Both kernels of the backdrop walk three bytes per pixel: any other matrix
// is refused before a byte is read or written.
TEST(ColourBand, RefusesSourcesThatAreNot8BitThreeChannel) {
  struct Case {
    const char *name;
    cv::Mat source;
    const char *condition;
  };
  const Case cases[] = {
      {"one channel", cv::Mat::zeros(2, 2, CV_8UC1), "mat->channels() == 3"},
      {"four channels", cv::Mat::zeros(2, 2, CV_8UC4), "mat->channels() == 3"},
      {"empty matrix (one channel)", cv::Mat(), "mat->channels() == 3"},
      {"16-bit", cv::Mat::zeros(2, 2, CV_16UC3), "mat->depth() == 0"},
      {"floating point", cv::Mat::zeros(2, 2, CV_32FC3), "mat->depth() == 0"},
      {"16-bit one channel: depth first", cv::Mat::zeros(2, 2, CV_16UC1), "mat->depth() == 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_assertion(raised_by([&] { narrowed(c.source, 80, 200); }), c.condition,
                     "cv_mat_narrow_colour_band");
    cv::Mat shifted = c.source.clone();
    expect_assertion(raised_by([&] { cv_mat_change_hsv_values(&shifted, 100); }), c.condition,
                     "cv_mat_change_hsv_values");
    EXPECT_TRUE(same_image(shifted, c.source));
    cv::Mat paled = c.source.clone();
    expect_assertion(raised_by([&] {
                       cv_mat_pale_in_place(&paled, 80, 200, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR,
                                            -10);
                     }),
                     c.condition, "cv_mat_pale_in_place");
    EXPECT_TRUE(same_image(paled, c.source));
  }
}

// ---- Paling by colour ----------------------------------------------------------

// The four steps one after the other over the whole image, as the driver
// took them before the paling by colour.
cv::Mat paled_by_steps(const cv::Mat &source, int to_hsv, int from_hsv, int32_t shift) {
  const Owned band = narrowed(source, 80, 200);
  cv::Mat hsv;
  cv_cvt_color(band.get(), &hsv, to_hsv);
  cv_mat_change_hsv_values(&hsv, shift);
  cv::Mat back;
  cv_cvt_color(&hsv, &back, from_hsv);
  return back;
}

cv::Mat paled_by_colour(const cv::Mat &source, int to_hsv, int from_hsv, int32_t shift) {
  cv::Mat paled = source.clone();
  cv_mat_pale_in_place(&paled, 80, 200, to_hsv, from_hsv, shift);
  return paled;
}

// Every one of the 2^24 colours, in an image 4093 pixels wide, so that
// colours fall both where OpenCV converts a row in vectors and in the
// columns at each row's end that it converts one by one, gives the bytes of
// the four steps, with the driver's look and with the others.
TEST(PaleByColour, EveryColourAsTheFourSteps) {
  constexpr int kCols = 4093;
  constexpr uint32_t kColours = 1u << 24;
  cv::Mat every((kColours + kCols - 1) / kCols, kCols, CV_8UC3);
  uint32_t colour = 0;
  for (int r = 0; r < every.rows; ++r) {
    uchar *p = every.ptr<uchar>(r);
    for (int c = 0; c < every.cols; ++c, p += 3, colour = (colour + 1) % kColours) {
      p[0] = uchar(colour);
      p[1] = uchar(colour >> 8);
      p[2] = uchar(colour >> 16);
    }
  }
  struct Case {
    int to_hsv, from_hsv;
    int32_t shift;
  };
  const Case cases[] = {{cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10},
                        {cv::COLOR_RGB2HSV_FULL, cv::COLOR_HSV2RGB_FULL, 37}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.to_hsv) + " " + std::to_string(c.shift));
    EXPECT_TRUE(same_image(paled_by_colour(every, c.to_hsv, c.from_hsv, c.shift),
                           paled_by_steps(every, c.to_hsv, c.from_hsv, c.shift)));
  }
}

// Views, which the paling writes into a new matrix and leaves their parent
// as it was, odd widths, runs of one colour and rows of many, runs that end
// exactly where a block of 16 pixels does or a pixel either side of it,
// rows that repeat the row above and rows that differ from it only in their
// first or last pixel: the bytes of the four steps each time.
TEST(PaleByColour, ViewsRunsAndNoiseAsTheFourSteps) {
  cv::Mat screen(61, 97, CV_8UC3, cv::Scalar(250, 250, 250));
  screen(cv::Rect(5, 7, 40, 9)).setTo(cv::Scalar(30, 90, 200));
  for (int y = 20; y < 26; ++y) {
    const int length = 15 + (y - 20) % 3; // 15, 16, 17, then again shifted
    const int start = (y - 20) / 3 * 3;
    screen(cv::Rect(start, y, length, 1)).setTo(cv::Scalar(10, 20, 30));
    screen(cv::Rect(start + length, y, 2 * length + 1, 1)).setTo(cv::Scalar(40, 50, 60));
  }
  screen.row(30).setTo(cv::Scalar(0, 0, 0));
  screen.at<cv::Vec3b>(40, 96) = cv::Vec3b(1, 2, 3);
  screen.at<cv::Vec3b>(41, 0) = cv::Vec3b(4, 5, 6);
  screen.at<cv::Vec3b>(52, 93) = cv::Vec3b(7, 8, 9);
  const cv::Mat noise = random_image(33, 131, CV_8UC3, 5);
  for (const cv::Mat &source : {screen, noise}) {
    EXPECT_TRUE(same_image(paled_by_colour(source, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10),
                           paled_by_steps(source, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10)));
    const cv::Mat parent = source.clone();
    cv::Mat view = parent(cv::Rect(3, 2, source.cols - 7, source.rows - 5));
    const cv::Mat expected = paled_by_steps(view, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10);
    cv_mat_pale_in_place(&view, 80, 200, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10);
    EXPECT_TRUE(same_image(view, expected));
    EXPECT_TRUE(same_image(parent, source));
  }
}

// A photograph in part of the picture: blocks of 64 pixels where most
// colours are new are converted as they stand once two looks in a row find
// them so, and looked up again every few rows. A patch of noise that starts
// and ends inside blocks, above rows that repeat a noise row, and flat
// colour and text-like rows around it, whose first row misses the cache and
// whose next rows find it: the bytes of the four steps, paled in place and
// in shares by two threads.
TEST(PaleByColour, PhotographsConvertedAsTheyStandAsTheFourSteps) {
  cv::Mat picture(90, 333, CV_8UC3, cv::Scalar(240, 238, 236));
  random_image(40, 150, CV_8UC3, 21).copyTo(picture(cv::Rect(70, 10, 150, 40)));
  for (int y = 50; y < 60; ++y)
    picture(cv::Rect(70, 10, 150, 1)).copyTo(picture(cv::Rect(70, y, 150, 1)));
  for (int y = 65; y < 80; ++y)
    for (int x = 0; x < picture.cols; ++x) {
      const int shade = (x * 7 + y * 3) % 48;
      picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(200 - shade), uchar(190 - shade), 180);
    }
  random_image(3, 333, CV_8UC3, 22).copyTo(picture(cv::Rect(0, 85, 333, 3)));
  const cv::Mat expected = paled_by_steps(picture, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10);
  EXPECT_TRUE(
      same_image(paled_by_colour(picture, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10), expected));
  cv::Mat image = picture.clone();
  int32_t next = 0;
  const auto take = [&] {
    cv_mat_pale_shares(&image, &next, 4, 80, 200, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10);
  };
  std::thread other(take);
  take();
  other.join();
  EXPECT_TRUE(same_image(image, expected));
}

// Paled in shares of rows by two threads at once, each with its colours
// of its own, or by one: the bytes of the four steps, also for a view,
// which is first given memory of its own and leaves its parent as it was.
TEST(PaleByColour, SharesPaledByTwoThreadsAsTheFourSteps) {
  cv::Mat screen(300, 257, CV_8UC3, cv::Scalar(250, 250, 250));
  screen(cv::Rect(5, 7, 140, 90)).setTo(cv::Scalar(30, 90, 200));
  random_image(120, 257, CV_8UC3, 9).copyTo(screen(cv::Rect(0, 150, 257, 120)));
  const cv::Mat expected = paled_by_steps(screen, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10);
  for (const int shares : {1, 7, 300}) {
    SCOPED_TRACE(shares);
    cv::Mat image = screen.clone();
    int32_t next = 0;
    const auto take = [&] {
      cv_mat_pale_shares(&image, &next, shares, 80, 200, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10);
    };
    std::thread other(take);
    take();
    other.join();
    EXPECT_TRUE(same_image(image, expected));
  }
  const cv::Mat parent = screen.clone();
  cv::Mat view = parent(cv::Rect(0, 0, screen.cols, screen.rows - 1));
  cv_mat_own_memory(&view);
  EXPECT_NE(view.data, parent.data);
  int32_t next = 0;
  cv_mat_pale_shares(&view, &next, 5, 80, 200, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, -10);
  EXPECT_TRUE(same_image(view, expected(cv::Rect(0, 0, screen.cols, screen.rows - 1))));
  EXPECT_TRUE(same_image(parent, screen));
}

// Conversions that are not to HSV and back are refused.
TEST(PaleByColour, RefusesOtherConversions) {
  cv::Mat image = cv::Mat::zeros(2, 2, CV_8UC3);
  expect_assertion(raised_by([&] {
                     cv_mat_pale_in_place(&image, 80, 200, cv::COLOR_BGR2Lab, cv::COLOR_HSV2BGR,
                                          -10);
                   }),
                   "converts_to_hsv(to_hsv)", "cv_mat_pale_in_place");
  expect_assertion(raised_by([&] {
                     cv_mat_pale_in_place(&image, 80, 200, cv::COLOR_BGR2HSV, cv::COLOR_BGR2GRAY,
                                          -10);
                   }),
                   "converts_from_hsv(from_hsv)", "cv_mat_pale_in_place");
}

// ---- Saturation shift --------------------------------------------------------

// One HSV pixel (hue 37, saturation `before`, value 211) after the shift.
TEST(SaturationShift, MovesOnlySaturationByTruncatedPercentClamped) {
  struct Case {
    int32_t amount;
    uchar before;
    uchar after;
  };
  const Case cases[] = {
      // delta = trunc(amount * 2.55), read off saturation 255 or 0;
      // 2.55 * 100 lies just below 255, so +-100 moves 254 levels.
      {-100, 255, 1},
      {-10, 255, 230},
      {-1, 255, 253},
      {0, 255, 255},
      {1, 0, 2},
      {10, 0, 25},
      {100, 0, 254},
      // The sum stops at 0 and 255.
      {-10, 100, 75},
      {-10, 20, 0},
      {-10, 0, 0},
      {10, 250, 255},
      {0, 123, 123},
      // 12851 * 2.55 = 32770.05 does not fit 16 bits (its low 16 bits would
      // read -32766); the shift saturates in the amount's direction instead.
      {12851, 0, 255},
      {-12851, 255, 0},
      {INT_MAX, 7, 255},
      {INT_MIN, 7, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "amount " << c.amount << ", saturation " << int{c.before});
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(37, c.before, 211));
    cv_mat_change_hsv_values(&pixel, c.amount);
    EXPECT_EQ(pixel.at<cv::Vec3b>(0, 0), cv::Vec3b(37, c.after, 211));
  }
}

// A 6x5 window at (2, 1) of a 9x12 image, shifted by +25 levels: inside it
// only saturation rises; every byte outside it stays.
TEST(SaturationShift, ChangesOnlyTheViewsPixels) {
  cv::Mat parent = random_image(9, 12, CV_8UC3, 4);
  const cv::Mat before = parent.clone();
  const cv::Rect window(2, 1, 5, 6);
  cv::Mat view = parent(window);
  cv_mat_change_hsv_values(&view, 10);

  cv::Mat expected = before.clone();
  for (int r = window.y; r < window.br().y; ++r)
    for (int c = window.x; c < window.br().x; ++c) {
      uchar &saturation = expected.at<cv::Vec3b>(r, c)[1];
      saturation = static_cast<uchar>(std::min(saturation + 25, 255));
    }
  EXPECT_TRUE(same_image(parent, expected));
}

TEST(SaturationShift, EmptyShapesAreLeftAlone) {
  cv::Mat backing = random_image(3, 4, CV_8UC3, 5);
  const cv::Mat before = backing.clone();
  for (EmptyShape &shape : empty_shapes(backing)) {
    SCOPED_TRACE(shape.name);
    cv_mat_change_hsv_values(&shape.image, 100);
    EXPECT_TRUE(shape.image.empty());
  }
  EXPECT_TRUE(same_image(backing, before));
}

// ---- Fast kernels against the definitions ------------------------------------

// Colour band narrowing as defined, sample by sample: v * span / 255.0 +
// lower in doubles, truncated toward zero (then saturated).
cv::Mat reference_band(const cv::Mat &source, int32_t lower, int32_t upper) {
  cv::Mat result(source.size(), CV_8UC3);
  const int32_t span = upper - lower;
  for (int r = 0; r < source.rows; ++r)
    for (int c = 0; c < source.cols; ++c)
      for (int k = 0; k < 3; ++k) {
        const double sum = source.at<cv::Vec3b>(r, c)[k] * static_cast<double>(span) / 255.0 +
                           static_cast<double>(lower);
        result.at<cv::Vec3b>(r, c)[k] =
            static_cast<uchar>(std::clamp(static_cast<int>(sum), 0, 255));
      }
  return result;
}

// The saturation shift as defined: trunc(amount * 2.55) levels, a delta past
// +-255 meaning "all the way", the sum clamped.
void reference_shift(cv::Mat &hsv, int32_t amount) {
  const int delta = static_cast<int>(std::clamp(std::trunc(amount * 2.55), -255.0, 255.0));
  for (int r = 0; r < hsv.rows; ++r)
    for (int c = 0; c < hsv.cols; ++c) {
      uchar &saturation = hsv.at<cv::Vec3b>(r, c)[1];
      saturation = static_cast<uchar>(std::clamp(saturation + delta, 0, 255));
    }
}

// Odd sizes leave vector-loop tails; windows of wider parents have row strides
// of an odd number of bytes (parent columns x 3).
struct Shape {
  int rows;
  int cols;
  int parent_cols;
  int x;
  int y;
};
constexpr Shape kShapes[] = {
    {1, 1, 1, 0, 0},    {7, 13, 13, 0, 0}, {33, 65, 65, 0, 0},
    {13, 17, 41, 5, 3}, {9, 31, 45, 7, 2}, {3, 129, 131, 1, 1},
};

cv::Mat parent_for(const Shape &shape, unsigned seed) {
  return random_image(shape.rows + shape.y + 1, shape.parent_cols, CV_8UC3, seed);
}

cv::Rect window_of(const Shape &shape) { return {shape.x, shape.y, shape.cols, shape.rows}; }

TEST(KernelsAgainstDefinitions, ColourBand) {
  const std::pair<int32_t, int32_t> bands[] = {
      {80, 200}, {200, 80}, {0, 255}, {13, 14}, {-40, 300}};
  unsigned seed = 10;
  for (const Shape &shape : kShapes)
    for (const auto &[lower, upper] : bands) {
      SCOPED_TRACE(::testing::Message()
                   << shape.rows << "x" << shape.cols << " in " << shape.parent_cols
                   << " columns, band " << lower << ".." << upper);
      const cv::Mat parent = parent_for(shape, ++seed);
      const cv::Mat view = parent(window_of(shape));
      EXPECT_TRUE(same_image(*narrowed(view, lower, upper), reference_band(view, lower, upper)));
    }
}

TEST(KernelsAgainstDefinitions, SaturationShift) {
  // 12851 * 2.55 is past 16 bits: the shift saturates rather than wraps.
  const int32_t amounts[] = {-100, -10, -1, 1, 37, 100, 12851, -12851, INT_MAX};
  unsigned seed = 100;
  for (const Shape &shape : kShapes)
    for (const int32_t amount : amounts) {
      SCOPED_TRACE(::testing::Message() << shape.rows << "x" << shape.cols << " in "
                                        << shape.parent_cols << " columns, amount " << amount);
      cv::Mat fast = parent_for(shape, ++seed);
      cv::Mat reference = fast.clone();
      cv::Mat fast_view = fast(window_of(shape));
      cv::Mat reference_view = reference(window_of(shape));
      cv_mat_change_hsv_values(&fast_view, amount);
      reference_shift(reference_view, amount);
      EXPECT_TRUE(same_image(fast, reference));
    }
}

// ---- Colour conversion --------------------------------------------------------

TEST(ColourConversion, ConvertsBetweenBgrAndHsv) {
  struct Case {
    const char *name;
    cv::Vec3b bgr;
    cv::Vec3b hsv;
  };
  // OpenCV's 8-bit HSV: hue in half degrees, saturation and value 0..255.
  const Case cases[] = {
      {"red", {0, 0, 255}, {0, 255, 255}},
      {"green", {0, 255, 0}, {60, 255, 255}},
      {"blue", {255, 0, 0}, {120, 255, 255}},
      {"grey", {128, 128, 128}, {0, 0, 128}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Mat bgr =
        Mat::adopt(new cv::Mat(1, 1, CV_8UC3, cv::Scalar(c.bgr[0], c.bgr[1], c.bgr[2])));
    const Mat hsv = bgr.cvt_color(kColorBgr2Hsv);
    EXPECT_EQ(hsv.channels(), 3);
    EXPECT_EQ(MatInsides::inner(hsv)->at<cv::Vec3b>(0, 0), c.hsv);
    EXPECT_EQ(MatInsides::inner(hsv.cvt_color(kColorHsv2Bgr))->at<cv::Vec3b>(0, 0), c.bgr);
    EXPECT_EQ(MatInsides::inner(bgr)->at<cv::Vec3b>(0, 0), c.bgr);
  }
}

// ---- Difference rectangles ------------------------------------------------------

Owned rectangles_of(const cv::Mat &source) { return Owned(cv_mat_boxes_picture(&source)); }

TEST(DifferenceRectangles, NoEdgeGivesABlackCanvas) {
  cv::Mat one_level = cv::Mat::zeros(20, 30, CV_8UC3);
  one_level.at<cv::Vec3b>(7, 11)[1] = 1;
  // Rising by one level a column: the gradient is 8, far below 200.
  cv::Mat ramp(20, 30, CV_8UC3);
  for (int c = 0; c < ramp.cols; ++c)
    ramp.col(c).setTo(cv::Scalar::all(c));
  // A block 33 levels deep: along its sides the Sobel gradient is 4 x 33,
  // at its corners 3 x 33 in x plus 3 x 33 in y = 198 (L1), just under 200.
  cv::Mat shallow = cv::Mat::zeros(40, 40, CV_8UC1);
  shallow(cv::Rect(10, 10, 10, 10)).setTo(33);
  struct Case {
    const char *name;
    cv::Mat source;
  };
  const Case cases[] = {
      {"all zero", cv::Mat::zeros(20, 30, CV_8UC3)},
      {"all zero, one channel", cv::Mat::zeros(20, 30, CV_8UC1)},
      {"one sample one level", one_level},
      {"gentle ramp", ramp},
      {"block 33 levels deep", shallow},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Owned canvas = rectangles_of(c.source);
    EXPECT_EQ(canvas->size(), c.source.size());
    EXPECT_EQ(canvas->type(), c.source.type());
    EXPECT_EQ(cv::countNonZero(canvas->reshape(1)), 0);
  }
}

// The canvas of one box whose fill spans rows and columns first..last of a
// size x size image: 150 inside; 255 where its outline (two pixels wide,
// centred on the box's edge) shows outside the fill, a one-pixel border
// without its four diagonal corners; 0 elsewhere. The image edge cuts it.
cv::Mat one_box_canvas(int size, int first, int last) {
  cv::Mat canvas = cv::Mat::zeros(size, size, CV_8UC1);
  const auto inside = [&](int v) { return v >= first && v <= last; };
  const auto border = [&](int v) { return v == first - 1 || v == last + 1; };
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) {
      if (inside(r) && inside(c))
        canvas.at<uchar>(r, c) = 150;
      else if ((inside(r) && border(c)) || (border(r) && inside(c)))
        canvas.at<uchar>(r, c) = 255;
    }
  return canvas;
}

// A 10x10 block of differing pixels at (10, 10) in a 40x40 difference. Canny
// keeps one pixel of each two-pixel-wide step: its closed loop runs on rows
// and columns 9 and 19. The loop's outer boundary and its hole both bound
// (9, 9, 11 x 11), so both boxes fill 9..20 (the far corner lies one pixel
// beyond the rectangle) and leave the outline visible on rows and columns
// 8 and 21. A block in the corner at (30, 30) gives an open L-shaped edge
// bounded by (29, 29, 11 x 11): the fill runs to 40, past the border, so only
// the top and left outline show. A block only 34 levels deep reaches 204 at
// its corners in the L1 norm (the L2 norm would give 144: no edge), enough to
// start the same loop.
TEST(DifferenceRectangles, BoxesEachEdgeRegionInMagenta) {
  struct Case {
    const char *name;
    int type;
    cv::Scalar difference;
    cv::Rect block;
    int first;
    int last;
  };
  const Case cases[] = {
      {"closed loop, red only", CV_8UC3, {0, 0, 255}, {10, 10, 10, 10}, 9, 20},
      {"closed loop, one channel", CV_8UC1, {255}, {10, 10, 10, 10}, 9, 20},
      {"closed loop 34 levels deep", CV_8UC1, {34}, {10, 10, 10, 10}, 9, 20},
      {"at the bottom-right corner", CV_8UC3, {255, 255, 255}, {30, 30, 10, 10}, 29, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat source = cv::Mat::zeros(40, 40, c.type);
    source(c.block).setTo(c.difference);
    const cv::Mat before = source.clone();

    const Owned canvas = rectangles_of(source);
    const cv::Mat box = one_box_canvas(40, c.first, c.last);
    if (c.type == CV_8UC1) {
      EXPECT_TRUE(same_image(*canvas, box));
    } else {
      // Magenta: channels 0 and 2 carry the box, channel 1 stays 0.
      cv::Mat expected;
      cv::merge(std::vector<cv::Mat>{box, cv::Mat::zeros(40, 40, CV_8UC1), box}, expected);
      EXPECT_TRUE(same_image(*canvas, expected));
    }
    EXPECT_TRUE(same_image(source, before));
  }
}

// A 4x4 block at (5, 5): Canny's loop is the 5x5 square at (4, 4). Its outer
// boundary simplifies (epsilon 3) to a polygon bounded by (4, 4, 5 x 5), its
// hole to one bounded only by (6, 4, 2 x 5): narrower than the raw contour.
// The hole's box is drawn last, on top: its outline paints column 5 and
// column 9 over the first fill, its fill 6..8 keeps 150.
TEST(DifferenceRectangles, BoxesTheSimplifiedPolygonsLastOnTop) {
  cv::Mat source = cv::Mat::zeros(16, 16, CV_8UC1);
  source(cv::Rect(5, 5, 4, 4)).setTo(255);
  const Owned canvas = rectangles_of(source);

  cv::Mat expected = cv::Mat::zeros(16, 16, CV_8UC1);
  const std::vector<uchar> top_and_bottom{0, 255, 255, 255, 255, 255, 255, 0};
  const std::vector<uchar> middle{255, 150, 255, 150, 150, 150, 255, 255};
  for (int r = 3; r <= 10; ++r) {
    const auto &values = (r == 3 || r == 10) ? top_and_bottom : middle;
    std::copy(values.begin(), values.end(), expected.ptr<uchar>(r) + 3);
  }
  EXPECT_TRUE(same_image(*canvas, expected));
}

// A difference large enough to be searched for its non-zero part in bands
// of rows on every core gives the whole-image calls' boxes wherever its
// changes lie: far apart in different bands (the leftmost, rightmost,
// highest and lowest in different bands each time), across the bands'
// border, at the image's edges and corners, or in one band alone.
TEST(DifferenceRectangles, ChangesInBandsOfALargeDifferenceAsTheReference) {
  const cv::Size size(1920, 1080);
  struct Case {
    const char *name;
    std::vector<cv::Rect> blocks;
  };
  const Case cases[] = {
      {"top right, bottom left", {{1700, 40, 30, 20}, {60, 1000, 25, 30}}},
      {"top left, bottom right", {{50, 30, 40, 10}, {1800, 900, 20, 40}}},
      {"across the middle", {{900, 520, 60, 40}}},
      {"bottom band alone, at the left edge", {{0, 700, 30, 30}}},
      {"the four corners", {{0, 0, 3, 3}, {1917, 0, 3, 3}, {0, 1077, 3, 3}, {1917, 1077, 3, 3}}},
  };
  const cv::Mat backdrop = cv::Mat::zeros(size, CV_8UC3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat source = cv::Mat::zeros(size, CV_8UC3);
    for (const cv::Rect &block : c.blocks)
      source(block).setTo(cv::Scalar(255, 0, 255));
    const Owned canvas = rectangles_of(source);
    EXPECT_TRUE(
        same_image(*canvas, testing::reference_difference_image(backdrop, source).rectangles));
  }
}

TEST(DifferenceRectangles, OpenCVRefusesA16BitSource) {
  const cv::Mat source = cv::Mat::zeros(8, 8, CV_16UC3);
  const cv::Exception e = raised_by([&] { rectangles_of(source); });
  EXPECT_EQ(e.code, cv::Error::StsAssert);
  EXPECT_EQ(e.err, "_src.depth() == CV_8U");
  EXPECT_EQ(e.func, "Canny");
}

// ---- Weighted blend ----------------------------------------------------------------

Owned blended(const cv::Mat &mat1, double alpha, const cv::Mat &mat2, double beta, int32_t type) {
  return Owned(cv_mat_add_weighted(&mat1, alpha, &mat2, beta, type));
}

TEST(WeightedBlend, WeighsAndSaturatesEachSample) {
  struct Case {
    const char *name;
    double alpha;
    double beta;
    cv::Scalar first;
    cv::Scalar second;
    cv::Scalar expected;
  };
  const Case cases[] = {
      {"copy of the first", 1.0, 0.0, {10, 200, 33}, {250, 3, 77}, {10, 200, 33}},
      {"copy of the second", 0.0, 1.0, {10, 200, 33}, {250, 3, 77}, {250, 3, 77}},
      // 0.7 * 200 + 0.7 * 200 = 280.
      {"sum above 255 saturates", 0.7, 0.7, {200, 200, 200}, {200, 200, 200}, {255, 255, 255}},
      // -100 + 50 = -50.
      {"negative sum gives 0", -1.0, 0.5, {100, 100, 100}, {100, 100, 100}, {0, 0, 0}},
      // A box (150, 0, 150) over the picture: 45 + 70, 0 + 140.7, 45 + 7.
      {"the driver's weights", 0.3, 0.7, {150, 0, 150}, {100, 201, 10}, {115, 141, 52}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat first(3, 5, CV_8UC3, c.first);
    const cv::Mat second(3, 5, CV_8UC3, c.second);
    const Owned result = blended(first, c.alpha, second, c.beta, CV_8UC3);
    EXPECT_TRUE(same_image(*result, cv::Mat(3, 5, CV_8UC3, c.expected)));
  }
}

TEST(WeightedBlend, ResultTakesTheInputsTypeWhateverTypeSays) {
  const cv::Mat image(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
  const Owned result = blended(image, 1.0, image, 1.0, CV_8UC1);
  EXPECT_TRUE(same_image(*result, cv::Mat(2, 3, CV_8UC3, cv::Scalar(2, 4, 6))));
}

TEST(WeightedBlend, RefusesInputsOfDifferentSizeOrType) {
  struct Case {
    const char *name;
    cv::Mat first;
    cv::Mat second;
    const char *condition;
  };
  const Case cases[] = {
      {"sizes differ", cv::Mat::zeros(3, 4, CV_8UC3), cv::Mat::zeros(4, 4, CV_8UC3),
       "mat1->size() == mat2->size()"},
      {"size and type differ: size first", cv::Mat::zeros(3, 4, CV_8UC3),
       cv::Mat::zeros(3, 5, CV_8UC4), "mat1->size() == mat2->size()"},
      {"three channels with four", cv::Mat::zeros(3, 4, CV_8UC3), cv::Mat::zeros(3, 4, CV_8UC4),
       "mat1->type() == mat2->type()"},
      {"depths differ", cv::Mat::zeros(3, 4, CV_8UC1), cv::Mat::zeros(3, 4, CV_16UC1),
       "mat1->type() == mat2->type()"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_assertion(raised_by([&] { blended(c.first, 0.3, c.second, 0.7, c.first.type()); }),
                     c.condition, "cv_mat_add_weighted");
  }
}

// ---- Errors through the handle -----------------------------------------------------

// An assertion raised inside a native function passes the C boundary and the
// handle's method untouched, its text intact.
TEST(NativeErrors, ReachTheCallerOfTheHandleMethodWithTheirText) {
  const Mat grey = Mat::zeros(2, 2, kCV_8UC1);
  const cv::Exception band =
      raised_by([&] { static_cast<void>(grey.narrow_colour_band(80, 200)); });
  expect_assertion(band, "mat->channels() == 3", "cv_mat_narrow_colour_band");
  EXPECT_NE(std::string_view(band.what())
                .find("(-215:Assertion failed) mat->channels() == 3 in function "
                      "'cv_mat_narrow_colour_band'"),
            std::string_view::npos)
      << band.what();

  const Mat colour = Mat::zeros(2, 2, kCV_8UC3);
  const Mat with_alpha = Mat::zeros(2, 2, kCV_8UC4);
  expect_assertion(raised_by([&] { static_cast<void>(colour.add_weighted(0.3, with_alpha, 0.7)); }),
                   "mat1->type() == mat2->type()", "cv_mat_add_weighted");

  // OpenCV's own refusal travels the same way.
  const cv::Exception conversion =
      raised_by([&] { static_cast<void>(grey.cvt_color(kColorBgr2Hsv)); });
  EXPECT_NE(conversion.err.find("Invalid number of channels in input image"), std::string::npos)
      << conversion.err;
}

} // namespace
} // namespace tovarel
