// The row-streamed Canny against cv::Canny(src, edges, low, high, 3, false),
// byte for byte: tiny and flat images, steps and lines whose magnitudes sit
// on the thresholds, gradients either side of the 22.5 and 67.5 degree
// direction bounds in every quadrant, channels that tie, lone samples by the
// borders of the tiles the gradient is worked out in, weak chains grown
// across the whole image from one strong pixel (across the middle rows,
// where the bands of both implementations meet), seeded random images of
// every kind and views at every border of a larger image.
#include "native/ports/canny_edges.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Compares both edge maps and names the first pixel that differs; the input
// must come back untouched.
void expect_same_edges(const cv::Mat &image, int low = 100, int high = 200) {
  const cv::Mat before = image.clone();
  cv::Mat expected;
  cv::Canny(image, expected, low, high, 3, false);
  cv::Mat found;
  canny_edges(image, found, low, high);
  ASSERT_EQ(found.size(), expected.size());
  ASSERT_EQ(found.type(), CV_8UC1);
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0) << "the input was changed";
  if (expected.empty())
    return;
  cv::Mat differ;
  cv::compare(found, expected, differ, cv::CMP_NE);
  std::vector<cv::Point> where;
  cv::findNonZero(differ, where);
  if (!where.empty())
    ADD_FAILURE() << where.size() << " pixels differ, the first at " << where[0] << ": "
                  << int{found.at<uchar>(where[0])} << " instead of "
                  << int{expected.at<uchar>(where[0])} << " (thresholds " << low << ", " << high
                  << ")";
}

cv::Mat blank(int rows, int cols, int channels = 1) {
  return cv::Mat::zeros(rows, cols, CV_8UC(channels));
}

cv::Mat noise(int rows, int cols, int channels, unsigned seed) {
  cv::Mat image(rows, cols, CV_8UC(channels));
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// A soft step whose gradient points at the given angle: the magnitude
// peaks along the middle of the step, so the suppression keeps a ridge that
// depends on which neighbours each pixel's direction picks, and rounding
// scatters the directions either side of the angle.
cv::Mat soft_step(int size, double degrees, double offset) {
  const double nx = std::cos(degrees * CV_PI / 180.0);
  const double ny = std::sin(degrees * CV_PI / 180.0);
  cv::Mat image(size, size, CV_8UC1);
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) {
      const double t =
          std::clamp((nx * (c - size / 2) + ny * (r - size / 2) + offset) / 6.0 + 0.5, 0.0, 1.0);
      image.at<uchar>(r, c) = cv::saturate_cast<uchar>(std::lround(255 * t * t * (3 - 2 * t)));
    }
  return image;
}

// A one-pixel line of `weak` from one end of the image to the other, with
// one pixel of `strong` at its end: only the hysteresis carries the edge
// along it.
cv::Mat weak_line(int rows, int cols, cv::Point from, cv::Point to, int weak, int strong) {
  cv::Mat image = blank(rows, cols);
  cv::line(image, from, to, weak, 1, cv::LINE_8);
  image.at<uchar>(to) = static_cast<uchar>(strong);
  return image;
}

// A square spiral of weak line with a strong pixel at its centre: the edge
// must turn every way to reach its outer end.
cv::Mat weak_spiral(int size, int weak, int strong) {
  cv::Mat image = blank(size, size);
  cv::Point at(size / 2, size / 2);
  const cv::Point centre = at;
  const cv::Point turns[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int leg = 0, length = 4; length < size; ++leg, length += (leg % 2 == 0) ? 4 : 0) {
    const cv::Point next = at + turns[leg % 4] * length;
    if (next.x < 1 || next.y < 1 || next.x >= size - 1 || next.y >= size - 1)
      break;
    cv::line(image, at, next, weak);
    at = next;
  }
  image.at<uchar>(centre) = static_cast<uchar>(strong);
  return image;
}

cv::Mat merged(const std::vector<cv::Mat> &channels) {
  cv::Mat image;
  cv::merge(channels, image);
  return image;
}

struct Case {
  std::string name;
  std::function<cv::Mat()> make;
};

TEST(CannyEdges, StructuredImagesMatchOpenCV) {
  std::vector<Case> cases = {
      {"one pixel", [] { return cv::Mat(1, 1, CV_8UC1, cv::Scalar(200)); }},
      {"one row", [] { return noise(1, 37, 1, 1); }},
      {"one row, 3 channels", [] { return noise(1, 37, 3, 2); }},
      {"one column", [] { return noise(41, 1, 1, 3); }},
      {"one column, 3 channels", [] { return noise(41, 1, 3, 4); }},
      {"2 x 2", [] { return noise(2, 2, 1, 5); }},
      {"2 x 2, 3 channels", [] { return noise(2, 2, 3, 6); }},
      {"3 x 3", [] { return noise(3, 3, 1, 7); }},
      {"3 x 3, 4 channels", [] { return noise(3, 3, 4, 8); }},
      {"2 channels", [] { return noise(19, 23, 2, 9); }},
      {"flat", [] { return cv::Mat(20, 30, CV_8UC3, cv::Scalar(90, 180, 255)); }},
      {"vertical step",
       [] {
         cv::Mat image = blank(12, 12);
         image.colRange(6, 12).setTo(255);
         return image;
       }},
      {"horizontal step",
       [] {
         cv::Mat image = blank(12, 12);
         image.rowRange(6, 12).setTo(255);
         return image;
       }},
      {"steps down and right",
       [] {
         cv::Mat image(12, 12, CV_8UC1, cv::Scalar(255));
         image(cv::Rect(4, 4, 8, 8)).setTo(0);
         return image;
       }},
      {"diagonal step, falling",
       [] {
         cv::Mat image = blank(16, 16);
         for (int r = 0; r < 16; ++r)
           image.row(r).colRange(r, 16).setTo(200);
         return image;
       }},
      {"diagonal step, rising",
       [] {
         cv::Mat image = blank(16, 16);
         for (int r = 0; r < 16; ++r)
           image.row(r).colRange(15 - r, 16).setTo(200);
         return image;
       }},
      {"steps at the image's edges",
       [] {
         cv::Mat image = blank(10, 14);
         image.row(0).setTo(255);
         image.col(13).setTo(120);
         image.at<uchar>(9, 0) = 255;
         return image;
       }},
      {"a step on every row of a column",
       [] {
         cv::Mat image = blank(64, 3);
         image.col(1).setTo(255);
         return image;
       }},
  };
  // Single dots and one-pixel lines of each orientation: around a dot of v
  // the magnitudes are 2v, around a line 4v; a single channel's L1
  // magnitudes are always even, so these reach 98 to 102 and 198 to 202.
  for (const int v : {49, 50, 51, 99, 100, 101}) {
    cases.push_back({"dots of " + std::to_string(v), [v] {
                       cv::Mat image = blank(9, 15);
                       image.at<uchar>(4, 3) = image.at<uchar>(2, 9) = static_cast<uchar>(v);
                       image.at<uchar>(0, 14) = static_cast<uchar>(v);
                       return image;
                     }});
  }
  for (const int v : {24, 25, 26, 49, 50, 51}) {
    cases.push_back({"lines of " + std::to_string(v), [v] {
                       cv::Mat image = blank(24, 24);
                       cv::line(image, {2, 1}, {2, 22}, v);
                       cv::line(image, {5, 4}, {22, 4}, v);
                       cv::line(image, {5, 7}, {20, 22}, v);
                       cv::line(image, {22, 8}, {8, 22}, v);
                       return image;
                     }});
  }
  // Gradients just either side of 22.5 and 67.5 degrees, in all four
  // quadrants, so both the direction bounds and the sign of dx * dy count.
  for (const double degrees : {22.0, 22.4, 22.5, 22.6, 23.0, 67.0, 67.4, 67.5, 67.6, 68.0})
    for (const int quadrant : {0, 90, 180, 270})
      for (const double offset : {0.0, 0.25, 0.5}) {
        const double angle = quadrant + (quadrant % 180 == 0 ? degrees : 90.0 - degrees);
        cases.push_back(
            {"soft step at " + std::to_string(angle) + " degrees, offset " + std::to_string(offset),
             [angle, offset] { return soft_step(48, angle, offset); }});
      }
  // Channels with equal magnitudes in different directions: the first of
  // the greatest gives the pixel's direction.
  cases.push_back({"crossing lines in three channels", [] {
                     cv::Mat vertical = blank(21, 21), horizontal = blank(21, 21),
                             diagonal = blank(21, 21);
                     cv::line(vertical, {10, 0}, {10, 20}, 40);
                     cv::line(horizontal, {0, 10}, {20, 10}, 40);
                     cv::line(diagonal, {0, 0}, {20, 20}, 40);
                     return merged({vertical, horizontal, diagonal});
                   }});
  cases.push_back({"crossing lines, channels reversed", [] {
                     cv::Mat vertical = blank(21, 21), horizontal = blank(21, 21),
                             diagonal = blank(21, 21);
                     cv::line(vertical, {10, 0}, {10, 20}, 40);
                     cv::line(horizontal, {0, 10}, {20, 10}, 40);
                     cv::line(diagonal, {0, 0}, {20, 20}, 40);
                     return merged({diagonal, horizontal, vertical});
                   }});
  cases.push_back({"a pattern and its mirror and transpose", [] {
                     const cv::Mat base = noise(32, 32, 1, 11) > 128;
                     cv::Mat mirror, transposed;
                     cv::flip(base, mirror, 1);
                     cv::transpose(base, transposed);
                     return merged({base, mirror, transposed});
                   }});
  // Weak chains that only a strong pixel at one end makes edges, across the
  // whole image and across its middle rows, up and down again from either
  // end; and one with no strong pixel.
  for (const int rows : {64, 65, 200, 201}) {
    const int middle = rows / 2;
    cases.push_back(
        {"weak column, strong at the bottom, " + std::to_string(rows) + " rows", [rows] {
           return weak_line(rows, 20, {9, 0}, {9, rows - 1}, 30, 90);
         }});
    cases.push_back({"weak column, strong at the top, " + std::to_string(rows) + " rows", [rows] {
                       return weak_line(rows, 20, {9, rows - 1}, {9, 0}, 30, 90);
                     }});
    for (const int row : {middle - 1, middle, middle + 1})
      cases.push_back(
          {"weak row " + std::to_string(row) + " of " + std::to_string(rows), [rows, row] {
             return weak_line(rows, 150, {0, row}, {149, row}, 30, 90);
           }});
    cases.push_back({"weak diagonal across " + std::to_string(rows) + " rows", [rows] {
                       return weak_line(rows, rows, {0, 0}, {rows - 1, rows - 1}, 40, 90);
                     }});
    cases.push_back(
        {"weak zigzag across the middle of " + std::to_string(rows) + " rows", [rows, middle] {
           cv::Mat image = blank(rows, 120);
           for (int c = 0; c + 8 < 120; c += 8)
             cv::line(image, {c, middle - 3 + (c / 8 % 2) * 6},
                      {c + 8, middle + 3 - (c / 8 % 2) * 6}, 35);
           image.at<uchar>(middle - 3, 0) = 90;
           return image;
         }});
    cases.push_back({"weak zigzag from a strong pixel far below the middle of " +
                         std::to_string(rows) + " rows",
                     [rows, middle] {
                       cv::Mat image = blank(rows, 120);
                       for (int c = 0; c + 8 < 120; c += 8)
                         cv::line(image, {c, middle - 3 + (c / 8 % 2) * 6},
                                  {c + 8, middle + 3 - (c / 8 % 2) * 6}, 35);
                       cv::line(image, {112, middle - 3}, {116, middle - 3}, 35);
                       cv::line(image, {116, middle - 3}, {116, rows - 2}, 35);
                       image.at<uchar>(rows - 2, 116) = 90;
                       return image;
                     }});
  }
  cases.push_back({"weak spiral", [] { return weak_spiral(121, 30, 90); }});
  // The edge below a grown line ends at the right edge two rows above the
  // start of another weak edge: the growth must not wrap from one row's end
  // to the next row's start.
  cases.push_back({"weak edges that meet only across the right edge", [] {
                     cv::Mat image = weak_line(20, 30, {0, 6}, {29, 6}, 30, 90);
                     cv::line(image, {0, 10}, {10, 10}, 30);
                     return image;
                   }});
  cases.push_back({"weak line without a strong pixel", [] {
                     return weak_line(100, 100, {0, 50}, {99, 50}, 30, 30);
                   }});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_edges(c.make());
  }
}

// Thresholds other than 100 and 200, odd ones between the even magnitudes
// of one channel, and swapped ones, which cv::Canny puts in order.
TEST(CannyEdges, OtherThresholdsMatchOpenCV) {
  const struct {
    int low, high;
  } thresholds[] = {{0, 0}, {1, 1}, {99, 101}, {101, 201}, {200, 100}, {50, 400}, {300, 2100}};
  const cv::Mat images[] = {noise(40, 50, 1, 21), noise(40, 50, 3, 22), weak_spiral(61, 30, 90),
                            soft_step(40, 112.5, 0.3)};
  for (const auto &t : thresholds)
    for (const cv::Mat &image : images) {
      SCOPED_TRACE(::testing::Message()
                   << t.low << ", " << t.high << ", " << image.channels() << " channels");
      expect_same_edges(image, t.low, t.high);
    }
}

// An image of one of several kinds, drawn from the seed.
cv::Mat random_case(cv::RNG &rng, std::string &kind) {
  const int rows = rng.uniform(1, 200);
  const int cols = rng.uniform(1, 200);
  const int channels_of[] = {1, 3, 3, 4};
  const int channels = channels_of[rng.uniform(0, 4)];
  const int type = CV_8UC(channels);
  const auto colour = [&rng] {
    return cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256),
                      rng.uniform(0, 256));
  };
  cv::Mat image(rows, cols, type);
  switch (rng.uniform(0, 6)) {
  case 0:
    kind = "noise";
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    break;
  case 1:
    kind = "low-contrast noise";
    rng.fill(image, cv::RNG::UNIFORM, 100, 100 + rng.uniform(10, 80));
    break;
  case 2:
    kind = "blocks";
    image.setTo(colour());
    for (int i = rng.uniform(1, 12); i > 0; --i)
      image(cv::Rect(rng.uniform(0, cols), rng.uniform(0, rows), rng.uniform(1, 60),
                     rng.uniform(1, 60)) &
            cv::Rect(0, 0, cols, rows))
          .setTo(colour());
    break;
  case 3:
    kind = "text and shapes";
    image.setTo(colour());
    for (int i = rng.uniform(1, 6); i > 0; --i) {
      const cv::Point at(rng.uniform(-10, cols + 10), rng.uniform(-10, rows + 10));
      cv::putText(image, "Tovarel 0123", at, rng.uniform(0, 8), rng.uniform(0.3, 2.0), colour(),
                  rng.uniform(1, 3), rng.uniform(0, 2) ? cv::LINE_AA : cv::LINE_8);
      cv::circle(image, at, rng.uniform(1, 40), colour(), rng.uniform(-1, 4), cv::LINE_AA);
      cv::line(image, at, {rng.uniform(0, cols), rng.uniform(0, rows)}, colour(), 1);
    }
    break;
  default: {
    // The XOR of an image and a changed copy: mostly zero with sparse or
    // dense changes, as the program's difference images are.
    const bool dense = rng.uniform(0, 2) != 0;
    kind = dense ? "dense difference" : "sparse difference";
    cv::Mat base(rows, cols, type), changed;
    rng.fill(base, cv::RNG::UNIFORM, 0, 256);
    changed = base.clone();
    for (int i = rng.uniform(1, dense ? 40 : 4); i > 0; --i) {
      const cv::Point at(rng.uniform(0, cols), rng.uniform(0, rows));
      if (rng.uniform(0, 2))
        cv::putText(changed, "ab", at, cv::FONT_HERSHEY_SIMPLEX, 0.5, colour(), 1, cv::LINE_AA);
      else
        cv::rectangle(changed, cv::Rect(at, cv::Size(rng.uniform(1, 30), rng.uniform(1, 30))),
                      colour(), rng.uniform(-1, 3));
    }
    cv::bitwise_xor(base, changed, image);
    break;
  }
  }
  return image;
}

TEST(CannyEdges, SeededRandomImagesMatchOpenCV) {
  cv::RNG rng(20240611);
  for (int i = 0; i < 400; ++i) {
    std::string kind;
    const cv::Mat image = random_case(rng, kind);
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << kind << ", " << image.cols << " x "
                                      << image.rows << " x " << image.channels());
    expect_same_edges(image);
  }
}

// The gradient is worked out only over tiles with a non-zero sample in
// reach: a lone sample in any channel just either side of a tile's border,
// at the image's edges and at a last tile cut short, still gives
// cv::Canny's edges, at thresholds it crosses by far and by little.
TEST(CannyEdges, LoneSamplesAtTileBordersMatchOpenCV) {
  for (const int channels : {1, 3, 4})
    for (const int cols : {1, 31, 32, 33, 64, 65, 97})
      for (const int col : {0, 30, 31, 32, 33, 34, 63, 64, 65, 96})
        for (const int row : {0, 1, 5, 10}) {
          if (col >= cols)
            continue;
          cv::Mat image = blank(11, cols, channels);
          const int channel = (col + row) % channels;
          image.ptr<uchar>(row)[col * channels + channel] = 200;
          SCOPED_TRACE(::testing::Message() << channels << " channels, " << cols
                                            << " columns, sample at " << col << "," << row);
          expect_same_edges(image, 100, 200);
          expect_same_edges(image, 10, 700);
          image.ptr<uchar>(row)[col * channels + channel] = 3;
          expect_same_edges(image, 2, 5);
        }
}

// Views at each corner and edge of a larger image, the whole of it and thin
// strips: the Sobel replicates the view's own edge pixels, as cv::Canny's
// does, and never reads the parent's pixels beyond them.
TEST(CannyEdges, ViewsAtEveryBorderMatchOpenCV) {
  for (const int channels : {1, 3, 4}) {
    const cv::Mat parent = noise(90, 110, channels, unsigned(channels));
    cv::Mat smooth;
    cv::GaussianBlur(parent, smooth, {7, 7}, 2.0);
    for (const cv::Mat &image : {parent, smooth}) {
      const int w = image.cols, h = image.rows;
      const cv::Rect views[] = {
          {0, 0, 40, 30},         {w - 40, 0, 40, 30},
          {0, h - 30, 40, 30},    {w - 40, h - 30, 40, 30},
          {20, 0, 50, 30},        {20, h - 30, 50, 30},
          {0, 20, 40, 50},        {w - 40, 20, 40, 50},
          {5, 7, w - 11, h - 13}, {0, 0, w, h},
          {3, 0, 1, h},           {0, 44, w, 1},
          {w - 2, 10, 2, 2},      {0, 0, w, h / 2 + 1},
      };
      for (const cv::Rect &view : views) {
        SCOPED_TRACE(::testing::Message() << channels << " channels, view " << view);
        expect_same_edges(image(view));
      }
    }
  }
}

// The states live in the result until its last pass: a result that is a
// view of the right size is written where it lies, and one that shares the
// source's memory must not overwrite pixels still to be read.
TEST(CannyEdges, WritesIntoAGivenViewAndOverItsOwnSource) {
  const cv::Mat image = weak_spiral(61, 30, 90);
  cv::Mat expected;
  cv::Canny(image, expected, 100, 200, 3, false);

  cv::Mat canvas(80, 90, CV_8UC1, cv::Scalar(7));
  cv::Mat view = canvas(cv::Rect(5, 6, 61, 61));
  const uchar *where = view.data;
  canny_edges(image, view, 100, 200);
  EXPECT_EQ(view.data, where) << "the view was replaced";
  EXPECT_EQ(cv::norm(view, expected, cv::NORM_INF), 0);
  EXPECT_EQ(canvas.at<uchar>(5, 4), 7) << "written outside the view";

  // Tall enough for bands of rows that meet, where one band's rows are read
  // by the other.
  cv::Mat source = noise(240, 200, 1, 31);
  cv::Canny(source, expected, 100, 200, 3, false);
  cv::Mat shared = source;
  canny_edges(source, shared, 100, 200);
  EXPECT_EQ(cv::norm(shared, expected, cv::NORM_INF), 0) << "a result sharing the source";
}

// The edges of a part of an image made in the image's own memory, from its
// first byte on, over source rows already read: the same edges as
// cv::Canny's of the part, in one band and in bands that meet (whose rows
// are laid over rows the band above still reads), for parts touching every
// border, the whole image and thin strips; and nothing written where the
// image's lines are too narrow to keep the rows made clear of those to be
// read.
TEST(CannyEdges, MadeOverTheirOwnSource) {
  struct PartCase {
    std::string name;
    cv::Mat image;
    cv::Rect part;
  };
  cv::RNG rng(20261216);
  std::vector<PartCase> cases;
  for (const int channels : {1, 3, 4}) {
    const cv::Mat tall = noise(300, 120, channels, unsigned(40 + channels));
    const int w = tall.cols, h = tall.rows;
    const cv::Rect parts[] = {{0, 0, w, h},
                              {0, 0, w - 3, h},
                              {3, 0, w - 3, h},
                              {0, 0, 60, 150},
                              {w - 60, h - 150, 60, 150},
                              {10, 1, 90, 298},
                              {0, 2, w, 200},
                              {5, 70, 1, 200},
                              {0, 100, w - 1, 1},
                              {7, 9, 40, 3}};
    for (const cv::Rect &part : parts)
      cases.push_back({std::to_string(channels) + " channels, part " + std::to_string(part.x) +
                           "," + std::to_string(part.y) + " " + std::to_string(part.width) + "x" +
                           std::to_string(part.height),
                       tall, part});
  }
  for (int i = 0; i < 150; ++i) {
    std::string kind;
    const cv::Mat image = random_case(rng, kind);
    const int x = rng.uniform(0, image.cols), y = rng.uniform(0, image.rows);
    const cv::Rect part(x, y, rng.uniform(1, image.cols - x + 1),
                        rng.uniform(1, image.rows - y + 1));
    cases.push_back({"random " + std::to_string(i) + ": " + kind, image,
                     rng.uniform(0, 3) == 0 ? cv::Rect({}, image.size()) : part});
  }

  const int threads = cv::getNumThreads();
  for (const int use : {1, threads}) {
    cv::setNumThreads(use);
    for (const PartCase &c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << " of " << c.image.cols << " x " << c.image.rows << " x "
                   << c.image.channels() << ", " << use << " threads");
      cv::Mat expected;
      cv::Canny(c.image(c.part), expected, 100, 200, 3, false);
      cv::Mat memory = c.image.clone();
      const cv::Mat framed = canny_edges_over_source(memory, c.part, 100, 200);
      if (framed.empty()) {
        // Only lines too narrow to keep the rows made clear of the rows to
        // be read: one channel, or a part of a few pixels.
        EXPECT_TRUE(c.image.channels() == 1 || c.part.width < 8) << "refused";
        EXPECT_EQ(cv::norm(memory, c.image, cv::NORM_INF), 0) << "written though refused";
        continue;
      }
      EXPECT_EQ(framed.data, memory.data) << "not from the first byte of the memory";
      EXPECT_EQ(framed.step[0], size_t(c.part.width) + 2);
      ASSERT_EQ(framed.size(), c.part.size() + cv::Size(2, 2));
      const cv::Mat inside = framed(cv::Rect(1, 1, c.part.width, c.part.height));
      cv::Mat differ;
      cv::compare(inside, expected, differ, cv::CMP_NE);
      std::vector<cv::Point> where;
      cv::findNonZero(differ, where);
      if (!where.empty())
        ADD_FAILURE() << where.size() << " pixels differ, the first at " << where[0];
    }
  }
  cv::setNumThreads(threads);
}

} // namespace
