// Native image-processing functions: colour conversion, difference rectangles, weighted blend,
// mask kernels' entry points (loops: native/kernels/mask_kernels.cpp), histogram comparison.
#include "native/cv_abi.h"
#include "native/kernels/box_drawing.h"
#include "native/kernels/difference_boxes.h"
#include "native/kernels/difference_look.h"
#include "native/kernels/kernels.h"
#include "native/memory/mat_internals.h"
#include "native/records.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The text of a failed check names this file and the check's line, and
// reaches the report: a mask of another size is reported in OpenCV's words.
// The checks the driver can fail keep the lines they were first reported
// with, however the code around them moves; otherwise they are CV_Assert.
#define TOVAREL_CHECK_REPORTED_AT(line, expression)                                                \
  do {                                                                                             \
    if (!(expression))                                                                             \
      cv::error(cv::Error::StsAssert, #expression, CV_Func, __FILE__, line);                       \
  } while (false)

namespace {

// Pixels of `row` with a sample that is not zero. A difference is mostly
// zero: runs of 16 pixels whose bytes OR to zero (a loop of a fixed length,
// which vectorises) are passed over, and only the others counted pixel by
// pixel.
template <int Channels> uint64_t count_in_row(const uchar *row, int cols) {
  constexpr size_t kRun = 16 * Channels;
  const size_t bytes = size_t(cols) * Channels;
  uint64_t count = 0;
  size_t i = 0;
  const auto count_pixels = [&count, row](size_t from, size_t to) {
    for (size_t p = from; p < to; p += Channels) {
      uchar any = 0;
      for (int k = 0; k < Channels; ++k)
        any |= row[p + size_t(k)];
      count += any != 0 ? 1 : 0;
    }
  };
  for (; i + kRun <= bytes; i += kRun) {
    uchar any = 0;
    for (size_t k = 0; k < kRun; ++k)
      any |= row[i + k];
    if (any != 0)
      count_pixels(i, i + kRun);
  }
  count_pixels(i, bytes);
  return count;
}

uint64_t count_nonzero_pixels(const cv::Mat &mat) {
  uint64_t count = 0;
  for (int r = 0; r < mat.rows; ++r) {
    const uchar *row = mat.ptr<uchar>(r);
    switch (mat.channels()) {
    case 1:
      count += count_in_row<1>(row, mat.cols);
      break;
    case 3:
      count += count_in_row<3>(row, mat.cols);
      break;
    case 4:
      count += count_in_row<4>(row, mat.cols);
      break;
    default:
      for (int c = 0; c < mat.cols; ++c) {
        uchar any = 0;
        for (int k = 0; k < mat.channels(); ++k)
          any |= row[size_t(c) * size_t(mat.channels()) + size_t(k)];
        count += any != 0 ? 1 : 0;
      }
    }
  }
  return count;
}

cv::Scalar cv_scalar(const Scalar &colour) {
  return {double(colour.blue), double(colour.green), double(colour.red), double(colour.fourth)};
}

void draw_difference_boxes(cv::Mat &canvas, const std::vector<cv::Rect> &boxes) {
  draw_outlined_boxes(canvas, boxes, cv_scalar(tovarel::look::kBoxOutline),
                      cv_scalar(tovarel::look::kBoxFill));
}

} // namespace

extern "C" {

void cv_cvt_color(const cv::Mat *mat, cv::Mat *dst, int32_t code) {
  cv::cvtColor(*mat, *dst, code, 0);
}

// Every contour counts, holes included (RETR_TREE): a closed edge loop gives
// two nearly equal boxes. The box is that of the simplified polygon, and the
// filled box is drawn after the outline so only the outline's outer half
// shows.
cv::Mat *cv_mat_boxes_picture(const cv::Mat *mat) {
  cv::Size size;
  const std::vector<cv::Rect> boxes = difference_boxes(*mat, size);
  auto canvas = new_result(size.height, size.width, mat->type(), false);
  draw_difference_boxes(*canvas, boxes);
  return canvas.release();
}

void cv_mat_difference_boxes_in_place(cv::Mat *mat, CVec<Rect> *boxes,
                                      void (*one_core_left)(void *context), void *context) {
  cv::Size size;
  // The difference is not read once its edges are known: its memory can
  // hold the contour search's working map.
  std::function<void()> notice;
  if (one_core_left != nullptr)
    notice = [one_core_left, context] { one_core_left(context); };
  *boxes = rect_records(difference_boxes(*mat, size, true, notice));
}

void cv_boxes_drawn_areas(const Rect *boxes, uint64_t count, int32_t rows, int32_t cols,
                          CVec<Rect> *areas) {
  *areas = drawn_area_records(cv_rects(boxes, count), cv::Size(cols, rows));
}

void cv_blend_boxes_into(const Rect *boxes, uint64_t count, int32_t rows, int32_t cols,
                         int32_t type, double boxes_weight, cv::Mat *picture,
                         double picture_weight) {
  const std::vector<cv::Rect> list = cv_rects(boxes, count);
  const cv::Size size(cols, rows);
  // Without the canvas where the blend can make the same bytes so, in the
  // picture's own memory.
  if (picture->size() == size && picture->type() == type && owns_memory_alone(*picture) &&
      BoxRows::drawable(size, type, list)) {
    const BoxRows canvas(size, type, list, cv_scalar(tovarel::look::kBoxOutline),
                         cv_scalar(tovarel::look::kBoxFill));
    if (add_weighted_boxes_into(canvas, list, boxes_weight, *picture, picture_weight))
      return;
  }
  cv::Mat canvas(size, type, cv::Scalar::all(0));
  draw_difference_boxes(canvas, list);
  cv_mat_add_weighted_into(&canvas, boxes_weight, picture, picture_weight);
}

void cv_mat_drawn_areas(const cv::Mat *mat, CVec<Rect> *areas) {
  cv::Size size;
  const std::vector<cv::Rect> boxes = difference_boxes(*mat, size);
  *areas = drawn_area_records(boxes, size);
}

uint64_t cv_mat_count_nonzero_pixels(const cv::Mat *mat) {
  TOVAREL_CHECK_REPORTED_AT(255, mat->depth() == CV_8U);
  return count_nonzero_pixels(*mat);
}

void cv_mat_blank_rects(cv::Mat *mat, const Rect *rects, uint64_t count) {
  blank_rects(*mat, rects, count);
}

cv::Mat *cv_mat_copy(const cv::Mat *mat) { return new cv::Mat(mat->clone()); }

cv::Mat *cv_mat_share(const cv::Mat *mat) { return new cv::Mat(*mat); }

cv::Mat *cv_mat_add_weighted(const cv::Mat *mat1, double alpha, const cv::Mat *mat2, double beta,
                             int32_t type) {
  TOVAREL_CHECK_REPORTED_AT(267, mat1->size() == mat2->size());
  TOVAREL_CHECK_REPORTED_AT(268, mat1->type() == mat2->type());
  // cv::addWeighted writes every sample of a destination of the inputs' size
  // and type, so that one needs no zero fill; another type is replaced by
  // the blend anyway and is made as asked only for what its making may raise.
  auto result = new_result(mat1->rows, mat1->cols, type, CV_MAT_TYPE(type) == mat1->type());
  add_weighted_in_shares(*mat1, alpha, *mat2, beta, *result);
  return result.release();
}

cv::Mat *cv_apply_alpha_mask(const cv::Mat *orig, const cv::Mat *mask) {
  TOVAREL_CHECK_REPORTED_AT(278, orig->size() == mask->size());
  TOVAREL_CHECK_REPORTED_AT(279, orig->channels() == 3);
  // The loop reads bytes: 8-bit samples only, and four of them per mask pixel.
  TOVAREL_CHECK_REPORTED_AT(281, orig->depth() == 0);
  TOVAREL_CHECK_REPORTED_AT(282, mask->depth() == 0);
  TOVAREL_CHECK_REPORTED_AT(283, mask->channels() == 4);
  auto result = new_result(orig->rows, orig->cols, orig->type(), true);
  apply_alpha_mask(*orig, *mask, *result);
  return result.release();
}

cv::Mat *cv_apply_bw_mask(const cv::Mat *orig, const cv::Mat *mask) {
  TOVAREL_CHECK_REPORTED_AT(290, orig->size() == mask->size());
  TOVAREL_CHECK_REPORTED_AT(291, orig->channels() == 3);
  // The loop reads bytes: 8-bit samples only, and three of them per mask pixel.
  TOVAREL_CHECK_REPORTED_AT(293, orig->depth() == 0);
  TOVAREL_CHECK_REPORTED_AT(294, mask->depth() == 0);
  TOVAREL_CHECK_REPORTED_AT(295, mask->channels() == 3);
  auto result = new_result(orig->rows, orig->cols, orig->type(), true);
  apply_bw_mask(*orig, *mask, *result);
  return result.release();
}

void cv_compare_hist(const cv::Mat *hist1, const cv::Mat *hist2, int32_t method,
                     CResult<double> *out) {
  run_captured(out, [=] { return cv::compareHist(*hist1, *hist2, method); });
}

void cv_mat_add_weighted_into(const cv::Mat *mat1, double alpha, cv::Mat *mat2, double beta) {
  CV_Assert(mat1->size() == mat2->size());
  CV_Assert(mat1->type() == mat2->type());
  // Each sample of the blend is made from the samples at its own place
  // alone, so OpenCV may write it over the one it reads.
  if (owns_memory_alone(*mat2)) {
    add_weighted_in_shares(*mat1, alpha, *mat2, beta, *mat2);
    return;
  }
  auto result = new_result(mat1->rows, mat1->cols, mat1->type(), true);
  add_weighted_in_shares(*mat1, alpha, *mat2, beta, *result);
  *mat2 = *result;
}

} // extern "C"
