// The box of a closed contour's simplified polygon, found without OpenCV's
// array wrappers.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_POLYGON_BOX_H
#define TOVAREL_NATIVE_POLYGON_BOX_H

#include <opencv2/core.hpp>

#include <span>
#include <vector>

// Exactly what cv::boundingRect of cv::approxPolyDP(contour, polygon,
// epsilon, true) gives: OpenCV 4.6's Ramer-Douglas-Peucker, step for step,
// the same points kept, so the same box. A difference image's contours are
// many and mostly short, and for them the two calls' array wrappers, the
// buffers they allocate and the copy of the polygon cost more than the
// simplification itself.
//
// OpenCV measures in doubles; here the products of coordinate differences
// are 64-bit integers, the same values while no side of the image exceeds
// 2^24 pixels (a double holds every integer below 2^53), and the
// comparisons with epsilon are OpenCV's own expressions on them. On larger
// images the box comes from the OpenCV calls.
class PolygonBoxes {
public:
  // For contours whose points lie in an image of `image` size.
  PolygonBoxes(double epsilon, cv::Size image);

  cv::Rect operator()(std::span<const cv::Point> contour);

private:
  static constexpr int kMostExactSide = 1 << 24;

  struct Slice {
    int start, end;
  };
  int simplify(std::span<const cv::Point> contour);

  double epsilon_;
  bool exact_;
  // Working memory, kept from contour to contour.
  std::vector<cv::Point> polygon_;
  std::vector<Slice> stack_;
};

#endif
