// How many threads a cv::parallel_for_ loop really runs on.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#pragma once

#include <opencv2/core/utility.hpp>

#include <algorithm>

// OpenCV's thread setting, but no more than the cores: more pieces of work
// than that only wait for one another.
inline int opencv_threads() {
  return std::max(1, std::min(cv::getNumThreads(), cv::getNumberOfCPUs()));
}
