// The groups of differing pixels that --boxes all draws, against a
// breadth-first search from pixel to pixel (tests/support).
#include "imaging/mat.h"
#include "tests/support/native_checks.h"
#include "tests/support/reference_pipeline.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tovarel {
namespace {

using testing::handle_of;

std::vector<cv::Rect> kernel_boxes(const cv::Mat &difference, int reach) {
  std::vector<cv::Rect> boxes;
  for (const Rect &box : handle_of(difference).change_boxes(reach))
    boxes.emplace_back(box.x, box.y, box.width, box.height);
  return boxes;
}

// Sets one sample of pixel (x, y) to `level`.
void touch(cv::Mat &image, int x, int y, int level = 1) {
  image.ptr<uchar>(y)[size_t(x) * image.elemSize()] = uchar(level);
}

// Scattered pixels: each of `count` at a pseudo-random place.
cv::Mat scattered(int rows, int cols, int type, int count, unsigned seed) {
  cv::Mat image = cv::Mat::zeros(rows, cols, type);
  unsigned state = seed;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const int x = int((state >> 8) % unsigned(cols));
    state = state * 1103515245u + 12345u;
    touch(image, x, int((state >> 8) % unsigned(rows)), 1 + int(state % 255));
  }
  return image;
}

TEST(ChangeGroups, AgreeWithABreadthFirstSearch) {
  struct Case {
    std::string name;
    cv::Mat difference;
    int reach;
  };
  std::vector<Case> cases;
  const auto add = [&cases](std::string name, cv::Mat image, std::vector<int> reaches) {
    for (const int reach : reaches)
      cases.push_back({name + ", reach " + std::to_string(reach), image, reach});
  };
  add("all zero", cv::Mat::zeros(20, 30, CV_8UC3), {1, 5});
  {
    // One pixel, one level, in the last channel only.
    cv::Mat faint = cv::Mat::zeros(20, 30, CV_8UC3);
    faint.at<cv::Vec3b>(7, 11)[2] = 1;
    add("one faint pixel", faint, {1, 5});
  }
  {
    cv::Mat corners = cv::Mat::zeros(20, 30, CV_8UC3);
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{0, 0}, {29, 0}, {0, 19}, {29, 19}})
      touch(corners, x, y);
    cv::Mat edges = cv::Mat::zeros(20, 30, CV_8UC3);
    edges.row(0).setTo(cv::Scalar(0, 3, 0));
    edges.col(29).setTo(cv::Scalar(0, 0, 9));
    add("the four corners", corners, {1, 5, 40});
    add("a top row and a right column", edges, {1, 5});
  }
  {
    // Gaps of exactly reach - 1, reach and reach + 1 unchanged pixels,
    // across, down and diagonally.
    cv::Mat gaps = cv::Mat::zeros(40, 60, CV_8UC3);
    for (const int x : {2, 7, 13, 20})
      touch(gaps, x, 2);
    for (const int y : {10, 15, 21, 28})
      touch(gaps, 40, y);
    for (const int d : {0, 5, 11})
      touch(gaps, 50 + d / 2, 10 + d);
    add("gaps either side of the reach", gaps, {4, 5, 6});
  }
  {
    // Glyph-like strokes two pixels apart, then a word gap of nine.
    cv::Mat word = cv::Mat::zeros(24, 80, CV_8UC3);
    for (const int x : {3, 8, 13, 18, 35, 40})
      word(cv::Rect(x, 6, 3, 11)).setTo(cv::Scalar(0, 40, 0));
    word(cv::Rect(8, 3, 3, 2)).setTo(cv::Scalar(0, 40, 0)); // a dot above
    add("two words", word, {1, 5, 9});
  }
  {
    // A ring round a hole wider than the reach, and a pixel in the hole.
    cv::Mat ring = cv::Mat::zeros(40, 40, CV_8UC3);
    ring(cv::Rect(5, 5, 30, 30)).setTo(cv::Scalar::all(7));
    ring(cv::Rect(8, 8, 24, 24)).setTo(cv::Scalar::all(0));
    touch(ring, 20, 20);
    add("a ring and a pixel in its hole", ring, {1, 5});
  }
  {
    // Runs that join only through a row further up than the one above.
    cv::Mat stair = cv::Mat::zeros(30, 50, CV_8UC3);
    stair(cv::Rect(2, 2, 10, 1)).setTo(cv::Scalar::all(1));
    stair(cv::Rect(14, 6, 10, 1)).setTo(cv::Scalar::all(1));
    stair(cv::Rect(27, 4, 3, 1)).setTo(cv::Scalar::all(1));
    stair(cv::Rect(0, 12, 1, 1)).setTo(cv::Scalar::all(1));
    add("a staircase", stair, {3, 5});
  }
  for (unsigned seed = 1; seed <= 4; ++seed)
    add("scattered " + std::to_string(seed), scattered(60, 97, CV_8UC3, 40 * int(seed), seed),
        {1, 3, 5});
  add("scattered, one channel", scattered(50, 70, CV_8UC1, 120, 9), {1, 5});
  add("scattered, four channels", scattered(50, 70, CV_8UC4, 120, 10), {1, 5});
  add("scattered, two channels", scattered(33, 41, CV_8UC2, 60, 11), {1, 5});
  add("dense noise", scattered(64, 64, CV_8UC3, 2000, 12), {1, 5});
  {
    // A window whose rows lie apart in a larger image.
    const cv::Mat parent = scattered(50, 80, CV_8UC3, 200, 13);
    add("a window of a larger image", parent(cv::Rect(7, 5, 41, 30)), {1, 5});
  }

  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kernel_boxes(c.difference, c.reach),
              testing::reference_change_groups(c.difference, c.reach));
  }
}

TEST(ChangeGroups, RefusesWhatItCannotSearch) {
  const cv::Mat sixteen_bit = cv::Mat::zeros(4, 4, CV_16UC3);
  const cv::Mat bytes = cv::Mat::zeros(4, 4, CV_8UC3);
  testing::expect_assertion([&] { (void)handle_of(sixteen_bit).change_boxes(5); },
                            "mat->depth() == CV_8U", "cv_mat_change_boxes");
  testing::expect_assertion([&] { (void)handle_of(bytes).change_boxes(0); }, "reach >= 1",
                            "cv_mat_change_boxes");
}

} // namespace
} // namespace tovarel
