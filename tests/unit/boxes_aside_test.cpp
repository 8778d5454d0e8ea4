// The boxes worked out beside a contour search against PolygonBoxes on each
// contour in turn: enough contours for many batches, added at full speed
// (the search takes back what piles up) and with pauses (the thread beside
// it takes batches while this one waits), none at all, ended while the
// thread is on a batch, and an error reaching the caller.
#include "native/kernels/boxes_aside.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace tovarel {
namespace {

// Closed 8-connected walks that turn now and then, as the search finds
// them, short ones mostly and a few long ones.
std::vector<std::vector<cv::Point>> walks_for_aside(unsigned seed, int count) {
  std::mt19937 random(seed);
  constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  constexpr int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  std::vector<std::vector<cv::Point>> walks;
  for (int n = 0; n < count; ++n) {
    const int points = 1 + int(random() % (n % 50 == 0 ? 6000 : 80));
    std::vector<cv::Point> walk;
    cv::Point at(int(random() % 3000), int(random() % 2000));
    int direction = int(random() % 8);
    for (int i = 0; i < points; ++i) {
      walk.push_back(at);
      if (random() % 4 == 0)
        direction = (direction + int(random() % 3) + 7) % 8;
      at.x = std::clamp(at.x + kStepX[direction], 0, 3839);
      at.y = std::clamp(at.y + kStepY[direction], 0, 2159);
    }
    walks.push_back(walk);
  }
  return walks;
}

const cv::Size kAsideImage(3840, 2160);

// Each walk's box from PolygonBoxes, one after another.
std::vector<cv::Rect> boxes_one_by_one(const std::vector<std::vector<cv::Point>> &walks) {
  PolygonBoxes polygon_box(3.0, kAsideImage);
  std::vector<cv::Rect> boxes;
  for (const std::vector<cv::Point> &walk : walks)
    boxes.push_back(polygon_box(walk));
  return boxes;
}

// Adds every walk, pausing after every `pause_every`-th (never when 0) so
// that a core falls idle.
void add_all(BoxesAside &aside, const std::vector<std::vector<cv::Point>> &walks, int pause_every) {
  for (size_t i = 0; i < walks.size(); ++i) {
    aside.add(walks[i]);
    if (pause_every > 0 && i % size_t(pause_every) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(BoxesAside, GivesEachContoursBoxInOrder) {
  const std::vector<std::vector<cv::Point>> walks = walks_for_aside(1218, 4000);
  const std::vector<cv::Rect> expected = boxes_one_by_one(walks);
  for (const int pause_every : {0, 100, 20, 0, 7}) {
    BoxesAside aside(3.0, kAsideImage);
    add_all(aside, walks, pause_every);
    EXPECT_EQ(aside.finish(), expected) << "pausing every " << pause_every;
  }
  BoxesAside none(3.0, kAsideImage);
  EXPECT_TRUE(none.finish().empty());
}

// Ended while the thread is likely still on a batch: the search works that
// batch out itself and never waits for the thread.
TEST(BoxesAside, EndsWithoutWaitingForTheThread) {
  const std::vector<std::vector<cv::Point>> walks = walks_for_aside(1220, 300);
  const std::vector<cv::Rect> expected = boxes_one_by_one(walks);
  for (int round = 0; round < 40; ++round) {
    BoxesAside aside(3.0, kAsideImage);
    add_all(aside, walks, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(20 * (round % 8)));
    EXPECT_EQ(aside.finish(), expected) << "round " << round;
  }
}

TEST(BoxesAside, ErrorsReachTheCaller) {
  const std::vector<std::vector<cv::Point>> walks = walks_for_aside(1219, 600);
  for (const int pause_every : {0, 50}) {
    BoxesAside aside(-1.0, kAsideImage);
    EXPECT_THROW(
        {
          add_all(aside, walks, pause_every);
          (void)aside.finish();
        },
        cv::Exception)
        << "pausing every " << pause_every;
  }
}

} // namespace
} // namespace tovarel
