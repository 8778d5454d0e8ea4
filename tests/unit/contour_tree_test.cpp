// The linear-time contour tree against cv::findContours(RETR_TREE,
// CHAIN_APPROX_SIMPLE): the same contours, point for point, in the same
// order, on shapes picked to reach every branch of OpenCV's scan (borders at
// the image edge, single pixels, thin lines shared by several borders, deep
// nesting, labels that wrap past 127 and nested borders that share a label),
// on every binary image of 4 x 4, 5 x 3 and 3 x 5 pixels, and on seeded
// random images of every density.
#include "native/ports/contour_tree.h"
#include "tests/support/images.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tovarel {
namespace {

using Contours = std::vector<std::vector<cv::Point>>;

// The contours the framed search hands on, put in the order it gives for
// them. The search's map lives in spare memory full of stale bytes, or in
// its own; it may be split into `pieces` at rows without edges, however few
// edges there are. `searched_in`, when set, is set to the number of pieces
// that found a contour.
Contours framed_contours(const cv::Mat &image, cv::Point offset, bool in_spare, int pieces = 1,
                         int *searched_in = nullptr) {
  cv::Mat framed(image.rows + 2, image.cols + 2, CV_8UC1);
  clear_frame(framed);
  image.copyTo(framed(cv::Rect(1, 1, image.cols, image.rows)));
  // Room for the map in blocks of 64 x 32 pixels of four bytes.
  const size_t blocks = size_t((framed.rows + 31) / 32) * size_t((framed.cols + 63) / 64);
  std::vector<uint8_t> spare(in_spare ? blocks * 64 * 32 * 4 : 0, 0xa5);
  std::vector<Contours> handed(static_cast<size_t>(pieces));
  const std::vector<ContourPlace> order = find_framed_contours(
      framed, offset, spare, {pieces, 0}, [&handed](int piece, std::vector<cv::Point> &points) {
        handed.at(size_t(piece)).push_back(std::move(points));
      });
  Contours ordered;
  for (const ContourPlace found : order)
    ordered.push_back(handed.at(size_t(found.piece)).at(size_t(found.index)));
  size_t count = 0;
  int used = 0;
  for (const Contours &piece : handed) {
    count += piece.size();
    used += piece.empty() ? 0 : 1;
  }
  EXPECT_EQ(ordered.size(), count) << "every contour has a place";
  if (searched_in != nullptr)
    *searched_in = used;
  return ordered;
}

// Compares the results and, on a difference, names the first contour that
// differs; the input must come back untouched. The framed search, which
// hands each contour on as it is found, must give the same contours in the
// same order.
void expect_same_contours(const cv::Mat &image, cv::Point offset) {
  const cv::Mat before = image.clone();
  Contours expected;
  cv::findContours(image, expected, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE, offset);
  const Contours found = find_contour_tree(image, offset);
  if (!image.empty()) {
    EXPECT_TRUE(testing::same_image(image, before)) << "the input was changed";
  }
  if (!image.empty() && image.depth() == CV_8U && image.channels() == 1) {
    // The framed search takes edges as Canny gives them: 0 or 255.
    const cv::Mat edges = image != 0;
    EXPECT_TRUE(framed_contours(edges, offset, true) == expected) << "framed, map in spare memory";
    EXPECT_TRUE(framed_contours(edges, offset, false) == expected) << "framed, map of its own";
    for (const int pieces : {2, 3, 7})
      EXPECT_TRUE(framed_contours(edges, offset, true, pieces) == expected)
          << "framed, split into up to " << pieces << " pieces";
  }
  ASSERT_EQ(found.size(), expected.size()) << "number of contours";
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i] == expected[i])
      continue;
    ::testing::Message points;
    points << "contour " << i << " of " << found.size() << ": " << found[i].size()
           << " points from " << (found[i].empty() ? cv::Point() : found[i][0]) << " instead of "
           << expected[i].size() << " from "
           << (expected[i].empty() ? cv::Point() : expected[i][0]);
    ADD_FAILURE() << points;
    return;
  }
}

cv::Mat blank(int rows, int cols) { return cv::Mat::zeros(rows, cols, CV_8UC1); }

// Concentric one-pixel rings `gap` pixels apart, as deep as the image allows.
cv::Mat nested_rings(int rows, int cols, int gap) {
  cv::Mat image = blank(rows, cols);
  for (int inset = 0; 2 * inset < std::min(rows, cols); inset += gap)
    cv::rectangle(image, cv::Rect(inset, inset, cols - 2 * inset, rows - 2 * inset), 255, 1);
  return image;
}

// Nested rings with `dots` single pixels in the band between each ring's top
// and the next ring's: with 123 dots every ring's outer border takes the
// label of the ring around it 125 contours later, and so does every hole, so
// the 7-bit labels of a whole nest of borders coincide.
cv::Mat rings_sharing_labels(int dots) {
  const int rows = 120;
  const int cols = 2 * dots + 140;
  cv::Mat image = blank(rows, cols);
  for (int inset = 0; 2 * inset + 4 < rows; inset += 4) {
    cv::rectangle(image, cv::Rect(inset, inset, cols - 2 * inset, rows - 2 * inset), 255, 1);
    for (int i = 0; i < dots; ++i)
      image.at<uchar>(inset + 2, inset + 3 + 2 * i) = 255;
  }
  return image;
}

// A one-pixel ring with a pixel inside, and `dots` single pixels to its
// right along its top row: with 124 the ring's hole is found 125 contours
// after its outer border and takes the same label, over the same pixels.
cv::Mat ring_then_dots(int dots) {
  cv::Mat image = blank(10, 12 + 2 * dots);
  cv::rectangle(image, cv::Rect(0, 0, 10, 10), 255, 1);
  image.at<uchar>(5, 5) = 255;
  for (int i = 0; i < dots; ++i)
    image.at<uchar>(0, 12 + 2 * i) = 255;
  return image;
}

// Filled squares with square holes, alternating, each inside the last.
cv::Mat holes_in_holes(int size, int depth) {
  cv::Mat image = blank(size, size);
  for (int level = 0; level < depth; ++level) {
    const int inset = 3 * level + 1;
    if (2 * inset >= size)
      break;
    image(cv::Rect(inset, inset, size - 2 * inset, size - 2 * inset))
        .setTo(level % 2 == 0 ? 255 : 0);
  }
  return image;
}

// Single pixels every `pitch` pixels in both directions.
cv::Mat dots(int rows, int cols, int pitch) {
  cv::Mat image = blank(rows, cols);
  for (int r = 1; r < rows; r += pitch)
    for (int c = 1; c < cols; c += pitch)
      image.at<uchar>(r, c) = 255;
  return image;
}

cv::Mat checkerboard(int rows, int cols, int cell) {
  cv::Mat image = blank(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      image.at<uchar>(r, c) = (r / cell + c / cell) % 2 == 0 ? 255 : 0;
  return image;
}

// One-pixel lines every `pitch` pixels: a lattice of small holes whose
// borders share every pixel of the lines.
cv::Mat lattice(int rows, int cols, int pitch) {
  cv::Mat image = blank(rows, cols);
  for (int r = 0; r < rows; r += pitch)
    image.row(r).setTo(255);
  for (int c = 0; c < cols; c += pitch)
    image.col(c).setTo(255);
  return image;
}

// The images one below another, each widened with background to the widest.
cv::Mat stacked(const std::vector<cv::Mat> &images) {
  int cols = 0;
  for (const cv::Mat &image : images)
    cols = std::max(cols, image.cols);
  std::vector<cv::Mat> widened;
  for (const cv::Mat &image : images) {
    cv::Mat wide = blank(image.rows, cols);
    image.copyTo(wide(cv::Rect(0, 0, image.cols, image.rows)));
    widened.push_back(wide);
  }
  cv::Mat image;
  cv::vconcat(widened, image);
  return image;
}

struct Case {
  std::string name;
  std::function<cv::Mat()> make;
};

TEST(ContourTree, StructuredImagesMatchOpenCV) {
  const std::vector<Case> cases = {
      {"empty", [] { return cv::Mat(); }},
      {"no rows", [] { return blank(0, 4); }},
      {"all background", [] { return blank(5, 7); }},
      {"one pixel image", [] { return cv::Mat(1, 1, CV_8UC1, cv::Scalar(255)); }},
      {"one pixel inside",
       [] {
         cv::Mat image = blank(5, 5);
         image.at<uchar>(2, 2) = 1;
         return image;
       }},
      {"a pixel in every corner",
       [] {
         cv::Mat image = blank(4, 6);
         image.at<uchar>(0, 0) = image.at<uchar>(0, 5) = image.at<uchar>(3, 0) =
             image.at<uchar>(3, 5) = 255;
         return image;
       }},
      {"all foreground", [] { return cv::Mat(9, 13, CV_8UC1, cv::Scalar(255)); }},
      {"any non-zero value is foreground",
       [] {
         cv::Mat image = blank(6, 8);
         const uchar values[] = {1, 2, 127, 128, 129, 200, 254, 255};
         for (int c = 0; c < 8; ++c)
           image.at<uchar>(2 + c % 2, c) = values[c];
         return image;
       }},
      {"single row",
       [] {
         cv::Mat image = blank(1, 12);
         image.colRange(2, 5).setTo(255);
         image.at<uchar>(0, 7) = image.at<uchar>(0, 11) = 255;
         return image;
       }},
      {"single column",
       [] {
         cv::Mat image = blank(12, 1);
         image.rowRange(0, 3).setTo(255);
         image.at<uchar>(6, 0) = 255;
         return image;
       }},
      {"thin lines",
       [] {
         cv::Mat image = blank(30, 40);
         cv::line(image, {2, 3}, {35, 3}, 255);
         cv::line(image, {5, 6}, {5, 27}, 255);
         cv::line(image, {8, 8}, {30, 27}, 255);
         cv::line(image, {30, 8}, {10, 26}, 255, 1, cv::LINE_4);
         cv::line(image, {12, 20}, {38, 14}, 255);
         return image;
       }},
      {"frames along the image edge",
       [] {
         cv::Mat image = blank(20, 24);
         cv::rectangle(image, cv::Rect(0, 0, 24, 20), 255, 1);
         cv::rectangle(image, cv::Rect(0, 5, 10, 8), 255, 1);
         image(cv::Rect(18, 14, 6, 6)).setTo(255);
         return image;
       }},
      {"shapes cut by the image edge",
       [] {
         cv::Mat image = blank(25, 25);
         cv::circle(image, {0, 0}, 8, 255, 2);
         cv::circle(image, {24, 12}, 9, 255, 1);
         cv::circle(image, {12, 24}, 6, 255, -1);
         cv::ellipse(image, {6, 20}, {10, 4}, 30, 0, 360, 255, 1);
         return image;
       }},
      {"nested rings one pixel apart", [] { return nested_rings(40, 50, 2); }},
      {"nested rings two pixels apart", [] { return nested_rings(61, 47, 3); }},
      {"holes in holes", [] { return holes_in_holes(40, 12); }},
      {"checkerboard of pixels", [] { return checkerboard(17, 23, 1); }},
      {"checkerboard of blocks", [] { return checkerboard(30, 31, 3); }},
      {"lattice", [] { return lattice(41, 61, 2); }},
      {"lattice of wider cells", [] { return lattice(50, 50, 4); }},
      {"150 dots: labels wrap once", [] { return dots(30, 50, 3); }},
      {"600 dots: labels wrap several times", [] { return dots(60, 60, 2); }},
      {"150 nested rings", [] { return nested_rings(600, 620, 2); }},
      {"nested borders sharing labels", [] { return rings_sharing_labels(123); }},
      {"nested borders sharing labels two rounds apart", [] { return rings_sharing_labels(248); }},
      {"nested borders one label apart", [] { return rings_sharing_labels(122); }},
      // Blank rows between them: a split search goes through each in a
      // piece of its own, on the labels the whole search reaches there.
      {"nests sharing labels, one below another",
       [] {
         return stacked({dots(9, 372, 3), blank(2, 1), rings_sharing_labels(116), blank(1, 1),
                         rings_sharing_labels(123), blank(3, 1), rings_sharing_labels(122)});
       }},
      {"below a band of dots, a ring that shares its label with its hole",
       [] {
         return stacked({dots(3, 262, 2), blank(1, 1), ring_then_dots(124)});
       }},
      {"a blank top, then bands of dots",
       [] {
         return stacked({blank(20, 90), dots(40, 90, 2), blank(1, 90), dots(31, 90, 3),
                         blank(5, 90), lattice(20, 90, 3)});
       }},
      {"rings in a lattice of holes",
       [] {
         cv::Mat image = lattice(200, 200, 3);
         cv::Mat rings = nested_rings(120, 120, 2);
         rings.copyTo(image(cv::Rect(40, 40, 120, 120)));
         return image;
       }},
      // More than 4 million foreground pixels: the map of label rounds is
      // 32 bits wide.
      {"large foreground with holes",
       [] {
         cv::Mat image(2100, 2100, CV_8UC1, cv::Scalar(255));
         for (int i = 0; i < 40; ++i)
           cv::circle(image, {50 + 50 * i, 1000 + (i % 7) * 60}, 5 + i % 9, 0, i % 3 == 0 ? -1 : 2);
         cv::rectangle(image, cv::Rect(300, 300, 1500, 200), 0, 3);
         return image;
       }},
  };
  const std::vector<cv::Point> offsets = {{0, 0}, {7, -3}};
  for (const Case &c : cases)
    for (const cv::Point offset : offsets) {
      SCOPED_TRACE(::testing::Message() << c.name << ", offset " << offset);
      expect_same_contours(c.make(), offset);
    }
}

// Every binary image of 4 x 4, 3 x 5 and 5 x 3 pixels: each neighbourhood a
// border can turn through, at the image edge and inside it.
TEST(ContourTree, EverySmallImageMatchesOpenCV) {
  for (const cv::Size size : {cv::Size(4, 4), cv::Size(5, 3), cv::Size(3, 5)}) {
    cv::Mat image(size, CV_8UC1);
    const int pixels = size.area();
    int mismatches = 0;
    for (int bits = 0; bits < (1 << pixels); ++bits) {
      for (int i = 0; i < pixels; ++i)
        image.data[i] = (bits >> i & 1) != 0 ? 255 : 0;
      Contours expected;
      cv::findContours(image, expected, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
      if (find_contour_tree(image, {0, 0}) != expected && ++mismatches <= 3)
        ADD_FAILURE() << size << " image with pixels " << std::hex << bits << " set";
    }
    EXPECT_EQ(mismatches, 0) << size;
  }
}

// The search splits where it can: pieces separated by a row without edges
// are searched apart, each on its own labels, and together give
// cv::findContours' order. The split only happens above the caller's least
// number of edges.
TEST(ContourTree, SplitSearchUsesEveryPiece) {
  const cv::Mat image = stacked({rings_sharing_labels(123), blank(1, 1), rings_sharing_labels(123),
                                 blank(1, 1), rings_sharing_labels(124)});
  Contours expected;
  cv::findContours(image, expected, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  int used = 0;
  EXPECT_TRUE(framed_contours(image, {0, 0}, true, 3, &used) == expected);
  EXPECT_EQ(used, 3);
  EXPECT_TRUE(framed_contours(image, {0, 0}, false, 8, &used) == expected);
  EXPECT_EQ(used, 3) << "only rows without edges cut";

  cv::Mat framed(image.rows + 2, image.cols + 2, CV_8UC1);
  clear_frame(framed);
  image.copyTo(framed(cv::Rect(1, 1, image.cols, image.rows)));
  std::vector<int> pieces_seen;
  const size_t edges = size_t(cv::countNonZero(image));
  find_framed_contours(framed, {0, 0}, {}, {3, edges + 1},
                       [&](int piece, std::vector<cv::Point> &) { pieces_seen.push_back(piece); });
  EXPECT_TRUE(std::all_of(pieces_seen.begin(), pieces_seen.end(), [](int p) { return p == 0; }))
      << "fewer edges than the least to split for";
}

// A view into a larger image: rows lie further apart than its width, and
// the foreground around it must not leak in.
TEST(ContourTree, ViewsMatchOpenCV) {
  cv::Mat parent(60, 80, CV_8UC1);
  cv::RNG rng(71);
  rng.fill(parent, cv::RNG::UNIFORM, 0, 2);
  parent *= 255;
  for (const cv::Rect window :
       {cv::Rect(3, 5, 40, 30), cv::Rect(0, 0, 1, 60), cv::Rect(79, 10, 1, 3)}) {
    SCOPED_TRACE(::testing::Message() << "window " << window);
    expect_same_contours(parent(window), {2, 1});
  }
}

// A random image of one of several kinds, `rows` x `cols`.
cv::Mat random_binary(cv::RNG &rng, int kind, int rows, int cols) {
  cv::Mat image = blank(rows, cols);
  switch (kind) {
  case 0: { // independent pixels, from sparse to nearly full
    const double density = std::pow(rng.uniform(0.0, 1.0), 2.0);
    cv::Mat uniform(rows, cols, CV_32F);
    rng.fill(uniform, cv::RNG::UNIFORM, 0.0, 1.0);
    image = uniform < density;
    break;
  }
  case 1: { // blocks of noise
    const int scale = rng.uniform(2, 6);
    cv::Mat coarse(std::max(1, rows / scale), std::max(1, cols / scale), CV_32F);
    rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::resize(coarse, coarse, image.size(), 0, 0, cv::INTER_NEAREST);
    image = coarse < rng.uniform(0.2, 0.8);
    break;
  }
  case 2: { // overlapping outlines and filled shapes, some erased again
    const int shapes = rng.uniform(1, 60);
    for (int i = 0; i < shapes; ++i) {
      const cv::Point centre(rng.uniform(-3, cols + 3), rng.uniform(-3, rows + 3));
      const int radius = rng.uniform(0, std::max(2, std::min(rows, cols) / 2));
      const int thickness = rng.uniform(0, 4) == 0 ? cv::FILLED : rng.uniform(1, 3);
      const int value = rng.uniform(0, 4) == 0 ? 0 : 255;
      switch (rng.uniform(0, 3)) {
      case 0:
        cv::circle(image, centre, radius, value, thickness);
        break;
      case 1:
        cv::rectangle(image, cv::Rect(centre.x, centre.y, radius + 1, rng.uniform(1, radius + 2)),
                      value, thickness);
        break;
      default:
        cv::line(image, centre, {rng.uniform(0, cols), rng.uniform(0, rows)}, value,
                 rng.uniform(1, 3), rng.uniform(0, 2) == 0 ? cv::LINE_8 : cv::LINE_4);
        break;
      }
    }
    break;
  }
  default: { // the program's own case: Canny of a sparse difference image
    cv::Mat difference = cv::Mat::zeros(rows, cols, CV_8UC3);
    const int patches = rng.uniform(1, 12);
    for (int i = 0; i < patches; ++i) {
      const int width = rng.uniform(1, std::max(2, cols / 2));
      const int height = rng.uniform(1, std::max(2, rows / 2));
      cv::Mat patch = difference(cv::Rect(rng.uniform(0, cols - width + 1),
                                          rng.uniform(0, rows - height + 1), width, height));
      if (rng.uniform(0, 2) == 0)
        rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
      else
        patch.setTo(cv::Scalar::all(rng.uniform(1, 256)));
    }
    if (rng.uniform(0, 3) == 0)
      cv::putText(difference, "Diff 42", {rng.uniform(0, cols), rng.uniform(0, rows)},
                  cv::FONT_HERSHEY_SIMPLEX, rng.uniform(0.3, 1.5), cv::Scalar::all(255), 1,
                  cv::LINE_AA);
    cv::Canny(difference, image, 100, 200, 3, false);
    break;
  }
  }
  return image;
}

TEST(ContourTree, SeededRandomImagesMatchOpenCV) {
  cv::RNG rng(20240611);
  int wrapped_twice = 0;
  for (int round = 0; round < 600; ++round) {
    // Mostly small images; every fifth is large enough for a few hundred
    // contours, so the labels wrap.
    const int most = round % 5 == 0 ? 300 : 80;
    const int rows = rng.uniform(1, most + 1);
    const int cols = rng.uniform(1, most + 1);
    const int kind = round % 4;
    const cv::Point offset =
        round % 3 == 0 ? cv::Point(rng.uniform(-5, 6), rng.uniform(-5, 6)) : cv::Point(0, 0);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", kind " << kind << ", " << cols
                                      << "x" << rows << ", offset " << offset);
    const cv::Mat image = random_binary(rng, kind, rows, cols);
    expect_same_contours(image, offset);
    wrapped_twice += find_contour_tree(image, offset).size() > 2 * 125 + 1 ? 1 : 0;
  }
  // The set is only worth as much as its share of images whose labels wrap.
  EXPECT_GE(wrapped_twice, 30);
}

} // namespace
} // namespace tovarel
