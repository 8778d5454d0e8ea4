#include "tests/support/reference_pipeline.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace tovarel::testing {

ReferenceDifference reference_difference_image(const cv::Mat &backdrop, const cv::Mat &difference) {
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
      saturation = static_cast<uchar>(std::max(0, saturation - 25));
    }
  cv::Mat paled;
  cv::cvtColor(hsv, paled, cv::COLOR_HSV2BGR);

  // Each edge region's simplified outline boxed: outlined, then filled.
  cv::Mat edges;
  cv::Canny(difference, edges, 100, 200, 3, false);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  cv::Mat rectangles = cv::Mat::zeros(difference.size(), difference.type());
  for (const auto &contour : contours) {
    std::vector<cv::Point> polygon;
    cv::approxPolyDP(contour, polygon, 3.0, true);
    const cv::Rect box = cv::boundingRect(polygon);
    const cv::Point from(box.x, box.y);
    const cv::Point to(box.x + box.width, box.y + box.height);
    cv::rectangle(rectangles, from, to, cv::Scalar(255, 0, 255, 0), 2, cv::LINE_8, 0);
    cv::rectangle(rectangles, from, to, cv::Scalar(150, 0, 150, 0), cv::FILLED, cv::LINE_8, 0);
  }

  cv::Mat blend;
  cv::addWeighted(rectangles, 0.3, paled, 0.7, 0.0, blend);
  return {rectangles, blend};
}

} // namespace tovarel::testing
