// Native matrix functions: lifecycle, accessors, constructors and bitwise
// operations, and the entry points of the single-matrix pixel kernels
// (colour band, saturation shift, solid colour, alpha test, 3 to 4
// channels, mask overlay), whose loops are in native/kernels/colour_kernels.cpp and
// native/kernels/mask_kernels.cpp.
#include "native/cv_abi.h"
#include "native/kernels/kernels.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>

std::unique_ptr<cv::Mat> new_result(int rows, int cols, int type, bool every_sample_written) {
  auto result = std::make_unique<cv::Mat>();
  if (every_sample_written)
    result->create(rows, cols, type);
  else
    *result = cv::Mat::zeros(rows, cols, type);
  return result;
}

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
uint64_t cv_mat_step1(const cv::Mat *mat, int32_t index) { return mat->step1(index); }
bool cv_mat_is_valid(const cv::Mat *mat) { return mat->data != nullptr; }

cv::Mat *cv_mat_new_with_size(int32_t rows, int32_t cols, int32_t type) {
  return new_result(rows, cols, type, true).release();
}

cv::Mat *cv_mat_zeros(int32_t rows, int32_t cols, int32_t type) {
  return new_result(rows, cols, type, false).release();
}

cv::Mat *cv_mat_eye(int32_t rows, int32_t cols, int32_t type) {
  return new cv::Mat(cv::Mat::eye(rows, cols, type));
}

cv::Mat *cv_mat_from_buffer(int32_t rows, int32_t cols, int32_t type, uint8_t *buf) {
  return new cv::Mat(rows, cols, type, buf);
}

void cv_mat_bitwise_xor(const cv::Mat *src1, const cv::Mat *src2, cv::Mat *dst) {
  bitwise_xor_in_shares(*src1, *src2, *dst);
}

void cv_mat_bitwise_and(const cv::Mat *src1, const cv::Mat *src2, cv::Mat *dst) {
  cv::bitwise_and(*src1, *src2, *dst, cv::noArray());
}

void cv_mat_bitwise_or(const cv::Mat *src1, const cv::Mat *src2, cv::Mat *dst) {
  cv::bitwise_or(*src1, *src2, *dst, cv::noArray());
}

void cv_mat_bitwise_not(const cv::Mat *src, cv::Mat *dst) {
  cv::bitwise_not(*src, *dst, cv::noArray());
}

// ---- Pixel kernels ------------------------------------------------------

cv::Mat *cv_mat_narrow_colour_band(const cv::Mat *mat, int32_t lower, int32_t upper) {
  CV_Assert(mat->depth() == 0);
  CV_Assert(mat->channels() == 3);
  // The result has the source's size and type, and the loop writes every
  // sample of it, so it needs no zero fill.
  auto result = new_result(mat->rows, mat->cols, mat->type(), true);
  narrow_colour_band(*mat, *result, lower, upper);
  return result.release();
}

void cv_mat_change_hsv_values(cv::Mat *mat, int32_t amount) {
  // The loop rewrites three bytes per pixel.
  CV_Assert(mat->depth() == 0);
  CV_Assert(mat->channels() == 3);
  change_hsv_values(*mat, amount);
}

cv::Mat *cv_mat_solid_color(int32_t rows, int32_t cols, int32_t type, Scalar colour) {
  auto result = new_result(rows, cols, type, true);
  // The fourth component is not the caller's: a fourth channel stays 0.
  *result = cv::Scalar(colour.blue, colour.green, colour.red, 0.0);
  return result.release();
}

int32_t cv_alpha_channel_equal(const cv::Mat *mat) {
  CV_Assert(mat->channels() == 4 || mat->channels() == 1);
  // The scan reads one byte per sample.
  CV_Assert(mat->depth() == 0);
  return alpha_channel_equal(*mat) ? 1 : 0;
}

cv::Mat *cv_mat_convert_3c_to_4c(int32_t rows, int32_t cols, const cv::Mat *mat) {
  // The pair table names four source channels, and the result is 8-bit.
  CV_Assert(mat->depth() == 0);
  CV_Assert(mat->channels() <= 4);
  auto result = new_result(rows, cols, CV_8UC4, false);
  static constexpr int kPairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
  cv::mixChannels(mat, 1, result.get(), 1, kPairs, static_cast<size_t>(mat->channels()));
  return result.release();
}

cv::Mat *cv_mat_add_mask_to_diff(int32_t rows, int32_t cols, int32_t type, const cv::Mat *orig,
                                 const cv::Mat *mask, Scalar colour, int32_t threshold) {
  // Made before the tests, so a size or type that OpenCV refuses is the
  // error reported. A mask that covers the whole result writes every sample
  // of it (the tests below make it orig's 3-channel type), so only a smaller
  // mask needs the zero fill.
  auto result = new_result(rows, cols, type, mask->rows == rows && mask->cols == cols);
  CV_Assert(orig->depth() == 0);
  CV_Assert(orig->channels() == 3);
  // The loop walks the mask's pixels, three bytes each, through orig and the
  // result, so the mask must fit inside both and the result must be orig's
  // kind.
  CV_Assert(mask->depth() == 0);
  CV_Assert(mask->channels() == 3);
  CV_Assert(mask->rows <= orig->rows && mask->cols <= orig->cols);
  CV_Assert(type == orig->type());
  CV_Assert(mask->rows <= rows && mask->cols <= cols);
  add_mask_to_diff(*orig, *mask, colour, threshold, *result);
  return result.release();
}

// OpenCV counts the calling thread among its threads; 0 and 1 both mean it
// alone.
void cv_set_num_threads(int32_t count) { cv::setNumThreads(count < 1 ? 1 : count); }

void cv_mat_pale_in_place(cv::Mat *mat, int32_t lower, int32_t upper, int32_t to_hsv,
                          int32_t from_hsv, int32_t saturation_shift) {
  // The loops read and write three bytes per pixel, and each colour's
  // conversions give one colour back.
  CV_Assert(mat->depth() == 0);
  CV_Assert(mat->channels() == 3);
  CV_Assert(converts_to_hsv(to_hsv));
  CV_Assert(converts_from_hsv(from_hsv));
  const PaleSteps steps{lower, upper, to_hsv, from_hsv, saturation_shift};
  if (owns_memory_alone(*mat)) {
    pale_by_colour(*mat, *mat, steps);
    return;
  }
  auto result = new_result(mat->rows, mat->cols, mat->type(), true);
  pale_by_colour(*mat, *result, steps);
  *mat = *result;
}

void cv_mat_own_memory(cv::Mat *mat) {
  if (!owns_memory_alone(*mat))
    *mat = mat->clone();
}

void cv_mat_pale_shares(cv::Mat *mat, int32_t *next_share, int32_t shares, int32_t lower,
                        int32_t upper, int32_t to_hsv, int32_t from_hsv, int32_t saturation_shift) {
  CV_Assert(mat->depth() == 0);
  CV_Assert(mat->channels() == 3);
  CV_Assert(converts_to_hsv(to_hsv));
  CV_Assert(converts_from_hsv(from_hsv));
  // Written over: another matrix on the same samples would change too.
  CV_Assert(owns_memory_alone(*mat));
  const PaleSteps steps{lower, upper, to_hsv, from_hsv, saturation_shift};
  pale_shares_by_colour(*mat, steps, shares, [next_share] {
    return __atomic_fetch_add(next_share, 1, __ATOMIC_RELAXED);
  });
}

} // extern "C"

namespace {

// OpenCV's parallel loops, set up through its environment before OpenCV
// reads it, by a constructor that runs before every one of default priority.
// A setting the caller's environment already makes is kept.
// - Its own thread pool, without first looking for TBB and OpenMP plugins,
//   which this program never ships: the search lists the program's own
//   folder, and in /usr/bin that cost about 10 ms a run. Priority 0 takes a
//   backend off the list; the settings are read at the first parallel call,
//   so this holds for Debian's shared OpenCV too.
// - Pool threads that sleep when idle: they spin after each job, up to 2,000
//   rounds of sched_yield, and the caller up to 10,000 while it waits for
//   them. A run makes a few parallel calls, so the spinning is all cost, 2-5
//   ms of CPU time on a differing 1080p pair, and on a machine whose two
//   cores share one physical core it slows the thread that works. These are
//   read while OpenCV's statics are made: they reach the static OpenCV
//   linked into the program, not Debian's shared libraries, whose statics
//   are made before any of the program's.
[[gnu::constructor(101)]] void set_up_opencv_threads() {
  for (const char *backend : {"ONETBB", "TBB", "OPENMP"})
    setenv(cv::format("OPENCV_PARALLEL_PRIORITY_%s", backend).c_str(), "0", 0);
  setenv("OPENCV_THREAD_POOL_ACTIVE_WAIT_WORKER", "0", 0);
  setenv("OPENCV_THREAD_POOL_ACTIVE_WAIT_MAIN", "0", 0);
}

} // namespace
