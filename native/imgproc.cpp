// Native image-processing functions: colour conversion, difference
// rectangles, weighted blend, mask application and histogram comparison.
#include "native/cv_abi.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {

void cv_cvt_color(const cv::Mat *, cv::Mat *, int32_t) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

cv::Mat *cv_mat_bounded_rects(const cv::Mat *) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

cv::Mat *cv_mat_add_weighted(const cv::Mat *, double, const cv::Mat *, double,
                             int32_t) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

cv::Mat *cv_apply_alpha_mask(const cv::Mat *, const cv::Mat *) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

cv::Mat *cv_apply_bw_mask(const cv::Mat *, const cv::Mat *) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

void cv_compare_hist(const cv::Mat *, const cv::Mat *, int32_t,
                     CResult<double> *) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

} // extern "C"
