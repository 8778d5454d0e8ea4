// The boxes around the edges of a difference, as the difference image
// draws them: Canny's edges, their contours, each contour's simplified
// polygon and its bounding box.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_DIFFERENCE_BOXES_H
#define TOVAREL_NATIVE_DIFFERENCE_BOXES_H

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

// The boxes of the simplified polygons of the contours of Canny's edges of
// `mat`, in the contours' order, exactly as the whole-image calls give them:
// cv::Canny with the look's thresholds, cv::findContours with RETR_TREE and
// CHAIN_APPROX_SIMPLE, cv::approxPolyDP and cv::boundingRect. `size` is set
// to the size of the edge map. When `spent` is set, `mat` is not read again
// once its edges are known, and the search, Canny included, may use its
// memory. `one_core_left`, when set, is called at most once, when the rest
// of the search runs on the caller's thread alone: from Canny's hysteresis
// on (a contour search with many edges may still share out its pieces).
std::vector<cv::Rect> difference_boxes(const cv::Mat &mat, cv::Size &size, bool spent = false,
                                       const std::function<void()> &one_core_left = {});

#endif
