// Kernels checked against plain loops or the plain OpenCV calls where the
// other kernel tests leave gaps: every band of byte bounds, the block-wise
// alpha scan at every kind of position, a mask smaller than the overlaid
// image, the blend on views, the rectangles of sparse and dense
// differences, and the boxes blended into a picture without their canvas.
#include "imaging/records.h"
#include "native/cv_abi.h"
#include "native/kernels/kernels.h"
#include "tests/support/images.h"
#include "tests/support/native_checks.h"
#include "tests/support/owned_mat.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovarel {
namespace {

using testing::random_image;
using testing::same_image;

using testing::Owned;
using testing::row_view;

// Every pair of bounds from 0 to 255 against the definition: each sample v
// becomes v * (upper - lower) / 255.0 + lower, truncated. The 258 samples
// hold every value, in all three channel positions.
TEST(ColourBandKernel, EveryBandOfByteBoundsMatchesTheDefinition) {
  cv::Mat source(1, 86, CV_8UC3);
  for (int i = 0; i < 258; ++i)
    source.data[i] = static_cast<uchar>(i % 256);
  int mismatches = 0;
  for (int lower = 0; lower < 256; ++lower)
    for (int upper = 0; upper < 256; ++upper) {
      const Owned result(cv_mat_narrow_colour_band(&source, lower, upper));
      for (int i = 0; i < 258; ++i) {
        const double sum = source.data[i] * static_cast<double>(upper - lower) / 255.0 + lower;
        if (result->data[i] != static_cast<int>(std::trunc(sum)) && ++mismatches <= 5)
          ADD_FAILURE() << "band " << lower << ".." << upper << ", sample " << int{source.data[i]}
                        << ": " << int{result->data[i]} << " instead of " << std::trunc(sum);
      }
    }
  EXPECT_EQ(mismatches, 0);
}

int32_t reference_alpha_equal(const cv::Mat &image) {
  const int width = image.channels();
  if (image.empty())
    return 1;
  const uchar first = image.ptr<uchar>(0)[width - 1];
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c)
      if (image.ptr<uchar>(r)[width * c + width - 1] != first)
        return 0;
  return 1;
}

// Wide views with random colours and a flat alpha; then one alpha byte
// changed at the first pixel, inside and at the end of a run of sixteen
// pixels, and in the ragged end of a row, up and down by one.
TEST(AlphaChannelEqualKernel, MatchesAPlainScanAtEveryKindOfPosition) {
  const std::vector<cv::Size> sizes = {{16, 1}, {17, 3}, {37, 5}, {53, 2}, {129, 4}};
  unsigned seed = 300;
  for (const int type : {CV_8UC4, CV_8UC1})
    for (const cv::Size &size : sizes) {
      cv::Mat view = row_view(size.height, size.width, type, ++seed);
      const int width = view.channels();
      for (int r = 0; r < view.rows; ++r)
        for (int c = 0; c < view.cols; ++c)
          view.ptr<uchar>(r)[width * c + width - 1] = 128;
      ASSERT_EQ(cv_alpha_channel_equal(&view), 1);
      const std::vector<int> columns = {0, 5, 15, size.width / 2, size.width - 1};
      for (const int column : columns)
        for (const int change : {-1, 1}) {
          SCOPED_TRACE(::testing::Message()
                       << size.width << "x" << size.height << ", " << width << " channels, column "
                       << column << ", change " << change);
          const int row = size.height - 1;
          uchar &alpha = view.ptr<uchar>(row)[width * column + width - 1];
          alpha = static_cast<uchar>(128 + change);
          EXPECT_EQ(reference_alpha_equal(view), 0);
          EXPECT_EQ(cv_alpha_channel_equal(&view), 0);
          alpha = 128;
        }
    }
}

// A mask smaller than the image: inside it the colour is ORed where the
// mask's bytes sum above the threshold; outside it the result stays 0.
TEST(AddMaskToDiffKernel, ASmallerMaskMatchesThePlainLoop) {
  const std::vector<cv::Size> sizes = {{2, 1}, {19, 7}, {64, 3}, {101, 9}};
  unsigned seed = 400;
  for (const cv::Size &size : sizes)
    for (const int threshold : {-1, 0, 382, 765}) {
      SCOPED_TRACE(::testing::Message()
                   << size.width << "x" << size.height << ", threshold " << threshold);
      const cv::Mat orig = row_view(size.height + 2, size.width + 3, CV_8UC3, ++seed);
      const cv::Mat mask = row_view(size.height, size.width, CV_8UC3, ++seed);
      const cv::Vec3b colour(0x81, 0x18, 0x42);
      const Owned result(cv_mat_add_mask_to_diff(orig.rows, orig.cols, CV_8UC3, &orig, &mask,
                                                 {0x81, 0x18, 0x42, 9}, threshold));
      cv::Mat expected = cv::Mat::zeros(orig.size(), CV_8UC3);
      for (int r = 0; r < mask.rows; ++r)
        for (int c = 0; c < mask.cols; ++c) {
          const cv::Vec3b m = mask.at<cv::Vec3b>(r, c);
          const bool marked = m[0] + m[1] + m[2] > threshold;
          for (int k = 0; k < 3; ++k)
            expected.at<cv::Vec3b>(r, c)[k] =
                orig.at<cv::Vec3b>(r, c)[k] | (marked ? colour[k] : 0);
        }
      EXPECT_TRUE(same_image(*result, expected));
    }
}

// The blend is OpenCV's: views of odd sizes give what cv::addWeighted gives
// into a fresh matrix, whatever type the result was first made with.
TEST(AddWeightedKernel, MatchesOpenCVsBlendOnViews) {
  const std::vector<cv::Size> sizes = {{1, 1}, {31, 7}, {97, 5}};
  unsigned seed = 500;
  for (const int type : {CV_8UC3, CV_8UC1, CV_8UC4})
    for (const cv::Size &size : sizes)
      for (const int made_as : {type, CV_16UC1}) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << ", type " << type
                                          << ", made as " << made_as);
        const cv::Mat first = row_view(size.height, size.width, type, ++seed);
        const cv::Mat second = row_view(size.height, size.width, type, ++seed);
        cv::Mat expected;
        cv::addWeighted(first, 0.3, second, 0.7, 0.0, expected, -1);
        const Owned result(cv_mat_add_weighted(&first, 0.3, &second, 0.7, made_as));
        EXPECT_TRUE(same_image(*result, expected));
      }
}

// The blend left in the second matrix: over its own samples when it alone
// owns them, otherwise in a new matrix, leaving what it shared untouched.
TEST(AddWeightedKernel, BlendIntoTheSecondMatchesOpenCVsBlend) {
  unsigned seed = 550;
  for (const int type : {CV_8UC3, CV_8UC1, CV_8UC4})
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(97, 5), cv::Size(640, 3)}) {
      SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << ", type " << type);
      const cv::Mat first = row_view(size.height, size.width, type, ++seed);
      const cv::Mat second = row_view(size.height, size.width, type, ++seed);
      cv::Mat expected;
      cv::addWeighted(first, 0.3, second, 0.7, 0.0, expected, -1);

      cv::Mat alone = second.clone();
      const uchar *memory = alone.data;
      cv_mat_add_weighted_into(&first, 0.3, &alone, 0.7);
      EXPECT_TRUE(same_image(alone, expected));
      EXPECT_EQ(alone.data, memory);

      cv::Mat view = second; // shares the parent of the row view
      cv_mat_add_weighted_into(&first, 0.3, &view, 0.7);
      EXPECT_TRUE(same_image(view, expected));
      EXPECT_NE(view.data, second.data);
      cv::Mat unchanged;
      cv::addWeighted(first, 0.3, second, 0.7, 0.0, unchanged, -1);
      EXPECT_TRUE(same_image(unchanged, expected)) << "the shared samples were written";
    }
}

// A first image black but for boxes of random values, as a picture of boxes
// is, with lone samples on the first and last sample of a block of 128 and
// on the image's last sample.
cv::Mat boxes_on_black(cv::Size size, int type, unsigned seed) {
  cv::Mat image = cv::Mat::zeros(size, type);
  cv::RNG rng(seed);
  for (int box = 0; box < 30; ++box) {
    const cv::Point corner(rng.uniform(0, size.width), rng.uniform(0, size.height));
    const cv::Rect area = cv::Rect(corner, cv::Size(rng.uniform(1, 90), rng.uniform(1, 40))) &
                          cv::Rect(cv::Point(), size);
    image(area).setTo(cv::Scalar::all(rng.uniform(1, 256)));
  }
  const size_t samples = image.total() * size_t(image.channels());
  for (const size_t at : {size_t{128} * 700, size_t{128} * 900 - 1, samples - 1})
    image.data[at % samples] = 1;
  return image;
}

// Images large enough to be blended in shares on every core give the one
// call's bytes, whatever is left over past the last whole share and
// whatever the weights, written into a new image or over the second. Where
// a block of the first image is all zero, as on most of a picture of boxes,
// the blend is made without OpenCV: still the one call's bytes, with blocks
// zero or not up to their first and last samples and to the image's end,
// for weights that round, tie and saturate.
TEST(AddWeightedKernel, BlendInSharesMatchesTheOneCall) {
  struct Case {
    cv::Size size;
    int type;
    double alpha, beta;
    bool boxes; // the first image boxes on black, otherwise noise
  };
  const Case cases[] = {
      {{1920, 1080}, CV_8UC3, 0.3, 0.7, false},
      {{1001, 353}, CV_8UC3, 0.3, 0.7, false},
      {{4099, 257}, CV_8UC4, 0.55, 0.45, false},
      {{1111, 997}, CV_8UC1, 0.3, 0.7, false},
      {{1023, 1021}, CV_8UC3, 1.0 / 3.0, 2.0 / 3.0, false},
      {{1920, 1080}, CV_8UC3, 0.3, 0.7, true},
      {{1001, 353}, CV_8UC3, 0.3, 0.7, true},
      {{4099, 257}, CV_8UC4, 0.55, 0.45, true},
      {{1111, 997}, CV_8UC1, 0.3, 0.7, true},
      {{1023, 1021}, CV_8UC3, 1.0 / 3.0, 2.0 / 3.0, true},
      {{777, 555}, CV_8UC3, 0.5, 0.5, true},
      {{777, 555}, CV_8UC3, 0.2, 1.7, true},
      {{777, 555}, CV_8UC3, 0.2, -0.3, true},
  };
  unsigned seed = 580;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.size.width << "x" << c.size.height << ", type " << c.type << ", weights "
                 << c.alpha << " " << c.beta << (c.boxes ? ", boxes on black" : ", noise"));
    const cv::Mat first = c.boxes ? boxes_on_black(c.size, c.type, ++seed)
                                  : random_image(c.size.height, c.size.width, c.type, ++seed);
    const cv::Mat second = random_image(c.size.height, c.size.width, c.type, ++seed);
    cv::Mat expected;
    cv::addWeighted(first, c.alpha, second, c.beta, 0.0, expected, -1);
    const Owned made(cv_mat_add_weighted(&first, c.alpha, &second, c.beta, c.type));
    EXPECT_TRUE(same_image(*made, expected));
    cv::Mat over = second.clone();
    cv_mat_add_weighted_into(&first, c.alpha, &over, c.beta);
    EXPECT_TRUE(same_image(over, expected));
  }
}

// The blend of the difference image's weights does take that way where the
// processor has AVX2, so the test above tries it.
TEST(AddWeightedKernel, TheLooksWeightsBlendZeroBlocksWithoutOpenCV) {
  if (!__builtin_cpu_supports("avx2"))
    GTEST_SKIP() << "the blend of zero blocks needs AVX2";
  EXPECT_TRUE(blend_scales_zero_blocks(0.3, 0.7));
}

// The difference made in the first image's memory from images large enough
// to go in shares is cv::bitwise_xor's, whatever is left over past the last
// whole share; a view goes to the one call.
TEST(XorKernel, XorInSharesMatchesTheOneCall) {
  unsigned seed = 590;
  for (const auto &[size, type] : std::vector<std::pair<cv::Size, int>>{
           {{1920, 1080}, CV_8UC3}, {{1001, 353}, CV_8UC3}, {{4099, 257}, CV_8UC4}}) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << ", type " << type);
    const cv::Mat first = random_image(size.height, size.width, type, ++seed);
    const cv::Mat second = random_image(size.height, size.width, type, ++seed);
    cv::Mat expected;
    cv::bitwise_xor(first, second, expected);
    cv::Mat in_place = first.clone();
    cv_mat_bitwise_xor(&in_place, &second, &in_place);
    EXPECT_TRUE(same_image(in_place, expected));
    const cv::Rect inner(1, 1, size.width - 2, size.height - 2);
    cv::Mat parent = first.clone();
    cv::Mat view = parent(inner);
    const cv::Mat second_view = second(inner);
    cv_mat_bitwise_xor(&view, &second_view, &view);
    EXPECT_TRUE(same_image(view, expected(inner)));
  }
}

// The rectangles as the whole-image calls draw them: Canny over every pixel,
// every contour, the box of each simplified polygon, outline then fill.
cv::Mat reference_rectangles(const cv::Mat &source) {
  cv::Mat edges;
  cv::Canny(source, edges, 100, 200, 3, false);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
  cv::Mat canvas = cv::Mat::zeros(edges.size(), source.type());
  for (const auto &contour : contours) {
    std::vector<cv::Point> polygon;
    cv::approxPolyDP(contour, polygon, 3.0, true);
    const cv::Rect box = cv::boundingRect(polygon);
    cv::rectangle(canvas, box.tl(), box.br(), cv::Scalar(255, 0, 255, 0), 2, cv::LINE_8, 0);
    cv::rectangle(canvas, box.tl(), box.br(), cv::Scalar(150, 0, 150, 0), cv::FILLED, cv::LINE_8,
                  0);
  }
  return canvas;
}

// The boxes found in the difference's own memory, as a run finds them (the
// difference is spent), blended into a copy of `backdrop` with the look's
// weights without their canvas; `told` counts the calls saying the search
// goes on with one core.
cv::Mat boxes_blended_in_place(cv::Mat difference, const cv::Mat &backdrop,
                               std::atomic<int> *told = nullptr) {
  const int rows = difference.rows, cols = difference.cols, type = difference.type();
  CVec<Rect> record{nullptr, 0};
  const auto count = [](void *context) { ++*static_cast<std::atomic<int> *>(context); };
  cv_mat_difference_boxes_in_place(&difference, &record, told != nullptr ? +count : nullptr, told);
  const DisposableVec<Rect> boxes(record);
  cv::Mat picture = backdrop.clone();
  cv_blend_boxes_into(boxes.record().array, boxes.record().size, rows, cols, type, 0.3, &picture,
                      0.7);
  return picture;
}

// The run's picture as it was made before: the canvas of boxes blended
// with the backdrop by OpenCV.
cv::Mat canvas_blended(const cv::Mat &canvas, const cv::Mat &backdrop) {
  cv::Mat blend;
  cv::addWeighted(canvas, 0.3, backdrop, 0.7, 0.0, blend, -1);
  return blend;
}

// The boxes blended into a picture without their canvas, against the
// canvas drawn by cv::rectangle and blended by cv::addWeighted: pictures of
// one share and of many (rows that do not start on a whole block, a block
// of samples that spans rows), every channel count, no boxes, thousands of
// small ones and large ones across shares and the parts each share draws,
// at the image's edges, at several weights; and, drawn on a canvas first,
// boxes reaching past the canvas and 16-bit pictures.
TEST(BlendBoxesKernel, MatchesTheCanvasBlendedByOpenCV) {
  struct Case {
    int cols, rows, type, boxes, largest;
    bool past_edges = false;
  };
  const Case cases[] = {
      {1, 1, CV_8UC3, 1, 1},           {7, 5, CV_8UC3, 3, 7},
      {33, 17, CV_8UC1, 20, 10},       {640, 480, CV_8UC3, 300, 200},
      {1500, 1000, CV_8UC3, 4000, 40}, {1500, 1000, CV_8UC3, 40, 1500},
      {1001, 777, CV_8UC3, 2000, 300}, {999, 1200, CV_8UC1, 3000, 500},
      {700, 900, CV_8UC4, 1000, 700},  {333, 2000, CV_8UC2, 500, 2000},
      {640, 480, CV_8UC3, 0, 1},       {300, 200, CV_8UC3, 50, 300, true},
      {300, 200, CV_16UC3, 50, 100},
  };
  const std::pair<double, double> weights[] = {{0.3, 0.7}, {1.0, 0.0}, {0.5, 0.5}, {0.25, 0.8}};
  cv::RNG rng(1218);
  for (const Case &c : cases) {
    std::vector<Rect> boxes;
    cv::Mat canvas = cv::Mat::zeros(c.rows, c.cols, c.type);
    for (int i = 0; i < c.boxes; ++i) {
      Rect box{};
      box.x = rng.uniform(0, c.cols);
      box.y = rng.uniform(0, c.rows);
      box.width = rng.uniform(0, std::min(c.largest, c.cols - box.x) + 1);
      box.height = rng.uniform(0, std::min(c.largest, c.rows - box.y) + 1);
      if (c.past_edges && i % 5 == 0) {
        box.width += 3;
        box.x -= 1;
      }
      if (i % 17 == 0) { // into a corner
        box.x = i % 2 == 0 ? 0 : c.cols - box.width;
        box.y = i % 3 == 0 ? 0 : c.rows - box.height;
      }
      boxes.push_back(box);
      const cv::Rect r(box.x, box.y, box.width, box.height);
      cv::rectangle(canvas, r.tl(), r.br(), cv::Scalar(255, 0, 255, 0), 2, cv::LINE_8, 0);
      cv::rectangle(canvas, r.tl(), r.br(), cv::Scalar(150, 0, 150, 0), cv::FILLED, cv::LINE_8, 0);
    }
    cv::Mat backdrop(c.rows, c.cols, c.type);
    rng.fill(backdrop, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(c.type) == CV_8U ? 256 : 65536);
    for (const auto &[boxes_weight, picture_weight] : weights) {
      SCOPED_TRACE(::testing::Message()
                   << c.cols << "x" << c.rows << ", type " << c.type << ", " << c.boxes
                   << " boxes, weights " << boxes_weight << " and " << picture_weight);
      cv::Mat expected;
      cv::addWeighted(canvas, boxes_weight, backdrop, picture_weight, 0.0, expected, -1);
      cv::Mat picture = backdrop.clone();
      const uchar *memory = picture.data;
      cv_blend_boxes_into(boxes.data(), boxes.size(), c.rows, c.cols, c.type, boxes_weight,
                          &picture, picture_weight);
      EXPECT_TRUE(same_image(picture, expected));
      EXPECT_EQ(picture.data, memory) << "not blended in the picture's own memory";
    }
  }
}

// Differences that are zero but for a few patches (flat, noisy, text,
// single pixels), placed anywhere: in the middle, one pixel from a border,
// on a border, in a corner. The rectangles must be those of the whole-image
// calls, also for views, all-zero images and images that are all patch.
TEST(BoundedRectsKernel, SparseDifferencesGiveTheWholeImageRectangles) {
  cv::RNG rng(600);
  cv::RNG backdrop_rng(601);
  for (int round = 0; round < 120; ++round) {
    const int type = round % 3 == 0 ? CV_8UC1 : CV_8UC3;
    const cv::Size size(rng.uniform(1, 160), rng.uniform(1, 120));
    cv::Mat source = cv::Mat::zeros(size, type);
    const int patches = round % 10 == 0 ? 0 : rng.uniform(1, 5);
    for (int p = 0; p < patches; ++p) {
      const int width = rng.uniform(1, std::max(2, size.width / 3));
      const int height = rng.uniform(1, std::max(2, size.height / 3));
      // Every fourth patch is pushed against a border or into a corner.
      int x = rng.uniform(0, size.width - width + 1);
      int y = rng.uniform(0, size.height - height + 1);
      if (p % 4 == 1)
        x = rng.uniform(0, 2) == 0 ? 0 : size.width - width;
      if (p % 4 == 3)
        y = rng.uniform(0, 2) == 0 ? std::min(1, size.height - height) : size.height - height;
      cv::Mat patch = source(cv::Rect(x, y, width, height));
      switch (rng.uniform(0, 4)) {
      case 0:
        patch.setTo(cv::Scalar::all(rng.uniform(1, 256)));
        break;
      case 1:
        rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
        break;
      case 2:
        cv::putText(source, "diff", {x, y + height}, cv::FONT_HERSHEY_SIMPLEX, 0.4,
                    cv::Scalar::all(255), 1, cv::LINE_AA);
        break;
      default:
        patch.at<uchar>(0, 0) = 255;
        break;
      }
    }
    if (round == 7)
      rng.fill(source, cv::RNG::UNIFORM, 0, 256);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << size.width << "x"
                                      << size.height << ", " << patches << " patches");
    const cv::Mat before = source.clone();
    const Owned result(cv_mat_boxes_picture(&source));
    EXPECT_TRUE(same_image(*result, reference_rectangles(source)));
    EXPECT_TRUE(same_image(source, before));
    // In place, where the contour search keeps its map in the difference's
    // memory once the edges are found, and blended into a backdrop. The
    // search tells once, when it goes on with one core (the caller's paling
    // waits for that), whenever there are edges to search.
    cv::Mat backdrop(size, type);
    backdrop_rng.fill(backdrop, cv::RNG::UNIFORM, 0, 256);
    std::atomic<int> told{0};
    EXPECT_TRUE(same_image(boxes_blended_in_place(source.clone(), backdrop, &told),
                           canvas_blended(*result, backdrop)));
    EXPECT_EQ(told.load(), cv::countNonZero(source.reshape(1)) > 0 ? 1 : 0);

    // A view whose neighbours outside it are not zero.
    if (size.width > 4 && size.height > 4) {
      cv::Mat parent(size.height + 6, size.width + 6, type);
      rng.fill(parent, cv::RNG::UNIFORM, 0, 256);
      const cv::Mat view = parent(cv::Rect(3, 3, size.width, size.height));
      source.copyTo(view);
      const Owned in_view(cv_mat_boxes_picture(&view));
      EXPECT_TRUE(same_image(*in_view, reference_rectangles(view)));
    }
  }
}

// Differences over most of the image: random blobs one to six pixels across
// at every density, so the edges break into many contours (17,000 in the
// last round) whose boxes touch, nest and overlap and the drawing order
// decides pixels. Four channels take the whole-image path. The last rounds
// are larger, with long rows and boxes up to the whole image.
TEST(BoundedRectsKernel, DenseDifferencesGiveTheWholeImageRectangles) {
  cv::RNG rng(610);
  const int types[] = {CV_8UC3, CV_8UC1, CV_8UC4};
  constexpr int kRounds = 33;
  for (int round = 0; round < kRounds; ++round) {
    const int type = types[round % 3];
    const cv::Size size = round < kRounds - 3
                              ? cv::Size(rng.uniform(20, 260), rng.uniform(10, 200))
                              : cv::Size(rng.uniform(600, 800), rng.uniform(400, 600));
    const int blob = rng.uniform(1, 7);
    const double density = rng.uniform(0.02, 0.9);
    const cv::Size cells((size.width + blob - 1) / blob, (size.height + blob - 1) / blob);
    cv::Mat chance(cells, CV_32FC1);
    rng.fill(chance, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat values(cells, type);
    rng.fill(values, cv::RNG::UNIFORM, 0, 256);
    cv::Mat coarse = cv::Mat::zeros(cells, type);
    values.copyTo(coarse, chance < density);
    cv::Mat source;
    cv::resize(coarse, source, {}, blob, blob, cv::INTER_NEAREST);
    source = source(cv::Rect({0, 0}, size)).clone();
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ", " << size.width << "x" << size.height << ", "
                 << source.channels() << " channels, blobs of " << blob << ", density " << density);
    const Owned result(cv_mat_boxes_picture(&source));
    EXPECT_TRUE(same_image(*result, reference_rectangles(source)));

    // In place, blended into a backdrop: the search in the image's own
    // memory when it alone owns it, otherwise (memory shared with another
    // matrix, a view) leaving what it shares untouched; the blend in the
    // backdrop's own memory without the canvas, or, for a backdrop that
    // shares its memory, in a new matrix.
    cv::Mat backdrop(size, type);
    rng.fill(backdrop, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat expected_blend = canvas_blended(*result, backdrop);
    EXPECT_TRUE(same_image(boxes_blended_in_place(source.clone(), backdrop), expected_blend));
    cv::Mat shared = source.clone();
    const cv::Mat other_holder = shared;
    EXPECT_TRUE(same_image(boxes_blended_in_place(shared, backdrop), expected_blend));
    EXPECT_TRUE(same_image(other_holder, source));
    cv::Mat parent(size.height + 2, size.width + 2, type, cv::Scalar::all(0));
    cv::Mat view = parent(cv::Rect(1, 1, size.width, size.height));
    source.copyTo(view);
    EXPECT_TRUE(same_image(boxes_blended_in_place(view, backdrop), expected_blend));
    EXPECT_TRUE(same_image(parent(cv::Rect(1, 1, size.width, size.height)), source));
    cv::Mat picture = backdrop.clone();
    const cv::Mat picture_holder = picture;
    const std::vector<Rect> none;
    cv_blend_boxes_into(none.data(), 0, size.height, size.width, type, 0.3, &picture, 0.7);
    EXPECT_TRUE(same_image(picture, canvas_blended(cv::Mat::zeros(size, type), backdrop)));
    EXPECT_TRUE(same_image(picture_holder, backdrop)) << "a shared picture was written";
  }
}

} // namespace
} // namespace tovarel

namespace tovarel {
namespace {

// The count skips runs of zero bytes: every channel count, widths that leave
// a tail after the last whole run, lone bytes in every channel and at both
// ends of a run, and views whose rows are not contiguous.
TEST(CountNonzeroPixelsKernel, MatchesAPlainCountOfPixels) {
  const auto plain_count = [](const cv::Mat &mat) {
    uint64_t count = 0;
    for (int r = 0; r < mat.rows; ++r)
      for (int c = 0; c < mat.cols; ++c) {
        bool any = false;
        for (int k = 0; k < mat.channels(); ++k)
          any = any || mat.ptr<uchar>(r)[c * mat.channels() + k] != 0;
        count += any ? 1 : 0;
      }
    return count;
  };
  for (const int channels : {1, 2, 3, 4}) {
    for (const int cols : {1, 15, 16, 17, 33, 100}) {
      SCOPED_TRACE(::testing::Message() << channels << " channels, " << cols << " columns");
      cv::Mat sparse(7, cols, CV_8UC(channels), cv::Scalar::all(0));
      unsigned state = unsigned(channels * 131 + cols);
      for (int i = 0; i < 9; ++i) {
        state = state * 1103515245u + 12345u;
        const int at = int((state >> 8) % unsigned(sparse.total() * size_t(channels)));
        sparse.data[at] = uchar(1 + (state >> 20) % 255);
      }
      sparse.ptr<uchar>(0)[0] = 1;
      sparse.ptr<uchar>(6)[cols * channels - 1] = 2;
      EXPECT_EQ(cv_mat_count_nonzero_pixels(&sparse), plain_count(sparse));
      const cv::Mat dense = testing::random_image(5, cols, CV_8UC(channels), 3);
      EXPECT_EQ(cv_mat_count_nonzero_pixels(&dense), plain_count(dense));
      if (cols > 2) {
        const cv::Mat view = sparse(cv::Rect(1, 1, cols - 2, 5));
        EXPECT_EQ(cv_mat_count_nonzero_pixels(&view), plain_count(view));
      }
    }
  }
}

} // namespace
} // namespace tovarel
