// Native matrix functions: lifecycle, accessors, constructors, bitwise
// operations, and the single-matrix pixel kernels (colour band, saturation
// shift, solid colour, alpha test, 3-to-4 channels, mask overlay).
#include "native/cv_abi.h"

#include <opencv2/core.hpp>

extern "C" {

cv::Mat *cv_mat_new() { return new cv::Mat(); }

void cv_mat_drop(cv::Mat *mat) { delete mat; }

int32_t cv_mat_rows(const cv::Mat *mat) { return mat->rows; }
int32_t cv_mat_cols(const cv::Mat *mat) { return mat->cols; }
int32_t cv_mat_depth(const cv::Mat *mat) { return mat->depth(); }
int32_t cv_mat_channels(const cv::Mat *mat) { return mat->channels(); }
int32_t cv_mat_type(const cv::Mat *mat) { return mat->type(); }
uint8_t *cv_mat_data(const cv::Mat *mat) { return mat->data; }
uint64_t cv_mat_total(const cv::Mat *mat) { return mat->total(); }
uint64_t cv_mat_elem_size(const cv::Mat *mat) { return mat->elemSize(); }
uint64_t cv_mat_elem_size1(const cv::Mat *mat) { return mat->elemSize1(); }
uint64_t cv_mat_step1(const cv::Mat *mat, int32_t index) {
  return mat->step1(index);
}
bool cv_mat_is_valid(const cv::Mat *mat) { return mat->data != nullptr; }

cv::Mat *cv_mat_new_with_size(int32_t rows, int32_t cols, int32_t type) {
  auto *mat = new cv::Mat();
  try {
    mat->create(rows, cols, type);
  } catch (...) {
    delete mat;
    throw;
  }
  return mat;
}

cv::Mat *cv_mat_zeros(int32_t rows, int32_t cols, int32_t type) {
  return new cv::Mat(cv::Mat::zeros(rows, cols, type));
}

cv::Mat *cv_mat_eye(int32_t rows, int32_t cols, int32_t type) {
  return new cv::Mat(cv::Mat::eye(rows, cols, type));
}

cv::Mat *cv_mat_from_buffer(int32_t rows, int32_t cols, int32_t type,
                            uint8_t *buf) {
  return new cv::Mat(rows, cols, type, buf);
}

void cv_mat_bitwise_xor(const cv::Mat *src1, const cv::Mat *src2,
                        cv::Mat *dst) {
  cv::bitwise_xor(*src1, *src2, *dst, cv::noArray());
}

void cv_mat_bitwise_and(const cv::Mat *src1, const cv::Mat *src2,
                        cv::Mat *dst) {
  cv::bitwise_and(*src1, *src2, *dst, cv::noArray());
}

void cv_mat_bitwise_or(const cv::Mat *src1, const cv::Mat *src2,
                       cv::Mat *dst) {
  cv::bitwise_or(*src1, *src2, *dst, cv::noArray());
}

void cv_mat_bitwise_not(const cv::Mat *src, cv::Mat *dst) {
  cv::bitwise_not(*src, *dst, cv::noArray());
}

// ---- Pixel kernels ------------------------------------------------------

cv::Mat *cv_mat_narrow_colour_band(int32_t, int32_t, int32_t, const cv::Mat *,
                                   int32_t, int32_t) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

void cv_mat_change_hsv_values(cv::Mat *, int32_t) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

cv::Mat *cv_mat_solid_color(int32_t, int32_t, int32_t, Scalar) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

int32_t cv_alpha_channel_equal(const cv::Mat *) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

cv::Mat *cv_mat_convert_3c_to_4c(int32_t, int32_t, const cv::Mat *) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

cv::Mat *cv_mat_add_mask_to_diff(int32_t, int32_t, int32_t, const cv::Mat *,
                                 const cv::Mat *, Scalar, int32_t) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

} // extern "C"
