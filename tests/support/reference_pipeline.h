// The difference image composed independently with plain OpenCV calls,
// step by step from its definition, for the end-to-end tests to compare the
// program's output with.
#ifndef TOVAREL_TESTS_SUPPORT_REFERENCE_PIPELINE_H
#define TOVAREL_TESTS_SUPPORT_REFERENCE_PIPELINE_H

#include <opencv2/core.hpp>

#include <vector>

namespace tovarel::testing {

struct ReferenceDifference {
  cv::Mat rectangles; // the magenta boxes on black, of the difference's type
  cv::Mat blend;      // what the program writes; empty unless three channels
};

// `backdrop` narrowed to 80..200 and desaturated by 25 levels, under boxes
// drawn around the edges of `difference` (or the `boxes` given), blended
// 0.3 : 0.7.
ReferenceDifference reference_difference_image(const cv::Mat &backdrop, const cv::Mat &difference,
                                               const std::vector<cv::Rect> *boxes = nullptr);

// The bounding boxes of the groups of differing pixels (any sample not zero)
// of `difference`, two pixels at most `reach` columns and rows apart being in
// one group, by a breadth-first search from pixel to pixel; ordered by top
// row, then left column.
std::vector<cv::Rect> reference_change_groups(const cv::Mat &difference, int reach);

} // namespace tovarel::testing

#endif
