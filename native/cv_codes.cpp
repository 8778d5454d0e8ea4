// Compiled for its checks only: every code that native/cv_codes.h copies is
// the value of OpenCV's own constant.
#include "native/cv_codes.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tovarel {

static_assert(kImreadUnchanged == cv::IMREAD_UNCHANGED);
static_assert(kImreadGrayscale == cv::IMREAD_GRAYSCALE);
static_assert(kImreadColor == cv::IMREAD_COLOR);

static_assert(kCV_8UC1 == CV_8UC1);
static_assert(kCV_8UC3 == CV_8UC3);
static_assert(kCV_8UC4 == CV_8UC4);

static_assert(kColorBgr2Hsv == cv::COLOR_BGR2HSV);
static_assert(kColorHsv2Bgr == cv::COLOR_HSV2BGR);

} // namespace tovarel
