/*
 * Works out the difference image and the groups of changed pixels in a direct way, for tests to
 * compare results with. The two functions share no state and leave their inputs unchanged. The
 * rectangles from reference_change_groups can be passed as `boxes` to reference_difference_image,
 * which then draws them instead of searching for edges.
 */
#include "tests/support/reference_pipeline.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace tovarel::testing {

ReferenceDifference reference_difference_image(const cv::Mat &backdrop, const cv::Mat &difference,
                                               const std::vector<cv::Rect> *boxes) {
  // Squeezed into 80..200: v * 120 / 255 + 80, truncated.
  cv::Mat narrowed(backdrop.size(), CV_8UC3);
  for (int r = 0; r < backdrop.rows; ++r)
    for (int c = 0; c < backdrop.cols; ++c)
      for (int k = 0; k < 3; ++k)
        narrowed.at<cv::Vec3b>(r, c)[k] = static_cast<uchar>(
            static_cast<int>(backdrop.at<cv::Vec3b>(r, c)[k] * 120 / 255.0 + 80));

  // 25 levels less saturation, stopping at 0.
  cv::Mat hsv;
  cv::cvtColor(narrowed, hsv, cv::COLOR_BGR2HSV);
  for (int r = 0; r < hsv.rows; ++r)
    for (int c = 0; c < hsv.cols; ++c) {
      uchar &saturation = hsv.at<cv::Vec3b>(r, c)[1];
      // Computed in int, so 10 - 25 is -15 and becomes 0 instead of wrapping to 241.
      saturation = static_cast<uchar>(std::max(0, saturation - 25));
    }
  cv::Mat paled;
  cv::cvtColor(hsv, paled, cv::COLOR_HSV2BGR);

  // Each edge region's simplified outline boxed: outlined, then filled.
  std::vector<cv::Rect> drawn;
  // A given list replaces the edge search even when it is empty; nothing is drawn then.
  if (boxes != nullptr) {
    drawn = *boxes;
  } else {
    cv::Mat edges;
    cv::Canny(difference, edges, 100, 200, 3, false);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    for (const auto &contour : contours) {
      std::vector<cv::Point> polygon;
      // The polygon may cut up to 3 pixels off the outline, so its box can be smaller than the
      // outline's own.
      cv::approxPolyDP(contour, polygon, 3.0, true);
      drawn.push_back(cv::boundingRect(polygon));
    }
  }
  cv::Mat rectangles = cv::Mat::zeros(difference.size(), difference.type());
  for (const cv::Rect &box : drawn) {
    const cv::Point from(box.x, box.y);
    // One past the box, yet cv::rectangle includes it: x = 5 with width 4 fills columns 5 to 9.
    const cv::Point to(box.x + box.width, box.y + box.height);
    cv::rectangle(rectangles, from, to, cv::Scalar(255, 0, 255, 0), 2, cv::LINE_8, 0);
    cv::rectangle(rectangles, from, to, cv::Scalar(150, 0, 150, 0), cv::FILLED, cv::LINE_8, 0);
  }

  cv::Mat blend;
  // addWeighted needs equal types. A fill of 150 over 200 gives 45 + 140 = 185.
  if (rectangles.type() == paled.type())
    cv::addWeighted(rectangles, 0.3, paled, 0.7, 0.0, blend);
  return {rectangles, blend};
}

std::vector<cv::Rect> reference_change_groups(const cv::Mat &difference, int reach) {
  const auto differs = [&difference](int r, int c) {
    const uchar *pixel = difference.ptr<uchar>(r) + size_t(c) * difference.elemSize();
    for (size_t k = 0; k < difference.elemSize(); ++k)
      if (pixel[k] != 0)
        return true;
    return false;
  };
  cv::Mat seen = cv::Mat::zeros(difference.size(), CV_8UC1);
  std::vector<cv::Rect> boxes;
  for (int r = 0; r < difference.rows; ++r)
    for (int c = 0; c < difference.cols; ++c) {
      if (seen.at<uchar>(r, c) != 0 || !differs(r, c))
        continue;
      seen.at<uchar>(r, c) = 1;
      std::vector<cv::Point> queue = {{c, r}};
      int left = c, right = c, top = r, bottom = r;
      // The queue grows while it is read, hence the index and the copied point: push_back may move
      // the elements.
      for (size_t i = 0; i < queue.size(); ++i) {
        const cv::Point p = queue[i];
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
        for (int y = std::max(0, p.y - reach); y <= std::min(difference.rows - 1, p.y + reach); ++y)
          for (int x = std::max(0, p.x - reach); x <= std::min(difference.cols - 1, p.x + reach);
               ++x)
            if (seen.at<uchar>(y, x) == 0 && differs(y, x)) {
              // Marked when queued, not when visited, so no pixel enters twice.
              seen.at<uchar>(y, x) = 1;
              queue.push_back({x, y});
            }
      }
      boxes.emplace_back(left, top, right - left + 1, bottom - top + 1);
    }
  // The scan meets groups by their first pixel, which need not be in their leftmost column, so
  // groups sharing a top row can be found out of order.
  std::sort(boxes.begin(), boxes.end(), [](const cv::Rect &a, const cv::Rect &b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  return boxes;
}

} // namespace tovarel::testing
