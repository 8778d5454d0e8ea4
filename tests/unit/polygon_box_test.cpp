// The box of a contour's simplified polygon against cv::approxPolyDP(closed)
// and cv::boundingRect: hand-made contours that reach each branch (one point,
// all alike, straight lines, turns back, points far enough apart for
// OpenCV's 32-bit products to wrap), seeded random walks and point clouds
// at several epsilons, and the contours of random edge maps.
#include "native/ports/polygon_box.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tovarel {
namespace {

cv::Rect opencv_polygon_box(const std::vector<cv::Point> &contour, double epsilon) {
  std::vector<cv::Point> polygon;
  cv::approxPolyDP(contour, polygon, epsilon, true);
  return cv::boundingRect(polygon);
}

// The same box for each contour, with one object's working memory reused
// across all of them as the search reuses it.
void expect_same_boxes(const std::vector<std::vector<cv::Point>> &contours, double epsilon,
                       cv::Size image, const std::string &what) {
  PolygonBoxes polygon_box(epsilon, image);
  for (size_t i = 0; i < contours.size(); ++i) {
    const cv::Rect expected = opencv_polygon_box(contours[i], epsilon);
    const cv::Rect found = polygon_box(contours[i]);
    if (found != expected) {
      ADD_FAILURE() << what << ", epsilon " << epsilon << ": contour " << i << " of "
                    << contours[i].size() << " points gives " << found << " instead of "
                    << expected;
      return;
    }
  }
}

constexpr double kEpsilons[] = {0.0, 0.5, 1.0, 3.0, 7.25};
const cv::Size kLarge(1 << 24, 1 << 24);

TEST(PolygonBox, HandMadeContours) {
  const int far = (1 << 24) - 1;
  const std::vector<std::vector<cv::Point>> contours = {
      {{5, 7}},
      {{5, 7}, {9, 7}},
      {{3, 3}, {3, 3}, {3, 3}},
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {2, 0}, {1, 0}},
      {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
      {{0, 0}, {4, 1}, {8, 0}, {12, 1}, {16, 0}, {16, 5}, {0, 5}},
      {{0, 0}, {20, 0}, {20, 1}, {1, 1}, {1, 20}, {0, 20}},
      {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {4, 4}, {2, 2}},
      {{0, 0}, {far, 0}, {far, far}, {0, far}},
      {{0, 0}, {60000, 1}, {120000, 3}, {60000, 90000}, {2, 180000}},
      {{far, far}, {far - 70000, far - 3}, {far - 140000, far}, {far - 70000, far - 80000}},
      // Points on almost straight lines whose sides are long enough for
      // OpenCV's 32-bit inner product in the clean-up to wrap, which
      // changes what is kept.
      {{38764, 38767},
       {5154, 5154},
       {25746, 25746},
       {56909, 56907},
       {50892, 50894},
       {25933, 25931},
       {52532, 52533}},
      {{13342, 26684},
       {31888, 63778},
       {31887, 63768},
       {2000, 4002},
       {24319, 48635},
       {12466, 24931},
       {11227, 22449},
       {12095, 24190},
       {30264, 60528}},
      {{31457, 94365},
       {23671, 71004},
       {25359, 76079},
       {9262, 27785},
       {24932, 74788},
       {36119, 108360},
       {20346, 61039},
       {34689, 104056}},
      {{22595, 67787},
       {5211, 15638},
       {45457, 136366},
       {25396, 76179},
       {41040, 123118},
       {12213, 36630},
       {26211, 78624},
       {26728, 80177},
       {21544, 64636}},
  };
  for (const double epsilon : kEpsilons)
    expect_same_boxes(contours, epsilon, kLarge, "hand-made");
}

// Closed walks of 8-connected steps that turn now and then, as a contour
// search gives them, and clouds of arbitrary points.
TEST(PolygonBox, RandomWalksAndClouds) {
  std::mt19937 random(20261216);
  constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  constexpr int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  std::vector<std::vector<cv::Point>> walks;
  std::vector<std::vector<cv::Point>> clouds;
  for (int n = 0; n < 3000; ++n) {
    const int points = 1 + int(random() % (n % 10 == 0 ? 2000 : 60));
    std::vector<cv::Point> walk;
    cv::Point at(int(random() % 4000), int(random() % 4000));
    int direction = int(random() % 8);
    for (int i = 0; i < points; ++i) {
      walk.push_back(at);
      if (random() % 4 == 0)
        direction = (direction + int(random() % 3) + 7) % 8;
      at.x = std::max(0, at.x + kStepX[direction] * int(1 + random() % 3));
      at.y = std::max(0, at.y + kStepY[direction] * int(1 + random() % 3));
    }
    walks.push_back(walk);
    std::vector<cv::Point> cloud;
    const int spread = n % 3 == 0 ? 8 : 5000;
    for (int i = 0; i < points; ++i)
      cloud.emplace_back(int(random() % spread), int(random() % spread));
    clouds.push_back(cloud);
  }
  for (const double epsilon : kEpsilons) {
    expect_same_boxes(walks, epsilon, cv::Size(5000, 5000), "walks");
    expect_same_boxes(clouds, epsilon, cv::Size(5000, 5000), "clouds");
  }
}

// The contours of random edge maps, sparse to dense, as the difference
// image's search finds them.
TEST(PolygonBox, ContoursOfRandomEdgeMaps) {
  cv::RNG random(1216);
  for (const double density : {0.02, 0.2, 0.5, 0.8}) {
    cv::Mat noise(120, 160, CV_32F);
    random.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    const cv::Mat edges = noise < density;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    expect_same_boxes(contours, 3.0, edges.size(), "density " + std::to_string(density));
  }
}

// Beyond the sides where the integer arithmetic is exact the OpenCV calls
// give the box; an epsilon OpenCV refuses is refused with its error.
TEST(PolygonBox, LargeImagesAndBadEpsilons) {
  const std::vector<std::vector<cv::Point>> contours = {
      {{0, 0}, {1 << 25, 3}, {1 << 26, 0}, {1 << 25, 1 << 25}}};
  expect_same_boxes(contours, 3.0, cv::Size(1 << 27, 1 << 27), "past 2^24");
  for (const double epsilon : {-1.0, 1e30, std::numeric_limits<double>::quiet_NaN()}) {
    PolygonBoxes polygon_box(epsilon, cv::Size(100, 100));
    EXPECT_THROW(opencv_polygon_box(contours[0], epsilon), cv::Exception);
    EXPECT_THROW(polygon_box(contours[0]), cv::Exception) << epsilon;
  }
}

} // namespace
} // namespace tovarel
