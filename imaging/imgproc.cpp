// The image-processing and histogram methods of the handle: each reads the fields it needs,
// makes one native call and adopts the result.
#include "imaging/mat.h"
#include "imaging/records.h"

#include <utility>

namespace tovarel {

Mat Mat::narrow_colour_band(int32_t lower, int32_t upper) const {
  return adopt(cv_mat_narrow_colour_band(rows, cols, cv_mat_type(inner), inner, lower, upper));
}

Mat Mat::cvt_color(int32_t code) const {
  Mat dst = new_empty();
  cv_cvt_color(inner, dst.inner, code);
  return adopt(std::exchange(dst.inner, nullptr));
}

void Mat::change_hsv_values(int32_t amount) { cv_mat_change_hsv_values(inner, amount); }

Mat Mat::bounded_rects() const & { return adopt(cv_mat_bounded_rects(inner)); }
Mat Mat::bounded_rects() && {
  cv_mat_bounded_rects_in_place(inner, nullptr);
  return adopt(std::exchange(inner, nullptr));
}

Mat Mat::bounded_rects(std::vector<Rect> &drawn) && {
  DisposableVec<Rect> boxes;
  {
    CVec<Rect> record{nullptr, 0};
    cv_mat_bounded_rects_in_place(inner, &record);
    boxes = DisposableVec<Rect>(record);
  }
  drawn = unpack(boxes.record());
  return adopt(std::exchange(inner, nullptr));
}

std::vector<Rect> Mat::difference_boxes() const {
  CVec<Rect> record{nullptr, 0};
  cv_mat_difference_boxes(inner, &record);
  const DisposableVec<Rect> boxes(record);
  return unpack(boxes.record());
}

std::vector<Rect> Mat::change_boxes(int32_t reach) const {
  CVec<Rect> record{nullptr, 0};
  cv_mat_change_boxes(inner, reach, &record);
  const DisposableVec<Rect> boxes(record);
  return unpack(boxes.record());
}

Mat Mat::draw_boxes(std::span<const Rect> boxes) && {
  cv_mat_draw_boxes_in_place(inner, boxes.data(), boxes.size());
  return adopt(std::exchange(inner, nullptr));
}

uint64_t Mat::count_nonzero_pixels() const { return cv_mat_count_nonzero_pixels(inner); }

void Mat::blank_rects(std::span<const Rect> rects) {
  cv_mat_blank_rects(inner, rects.data(), rects.size());
}

Mat Mat::deep_copy() const { return adopt(cv_mat_copy(inner)); }

Mat Mat::add_weighted(double alpha, const Mat &other, double beta) const {
  return adopt(cv_mat_add_weighted(inner, alpha, other.inner, beta, cv_mat_type(inner)));
}

Mat Mat::solid_color(int32_t rows, int32_t cols, int32_t type, Scalar colour) {
  return adopt(cv_mat_solid_color(rows, cols, type, colour));
}

Mat Mat::apply_alpha_mask(const Mat &mask) const {
  return adopt(cv_apply_alpha_mask(inner, mask.inner));
}

Mat Mat::apply_bw_mask(const Mat &mask) const { return adopt(cv_apply_bw_mask(inner, mask.inner)); }

bool Mat::alpha_equal() const { return cv_alpha_channel_equal(inner) == 1; }

Mat Mat::convert_3c_to_4c() const { return adopt(cv_mat_convert_3c_to_4c(rows, cols, inner)); }

Mat Mat::add_mask_to_diff(const Mat &mask, Scalar colour, int32_t threshold) const {
  return adopt(cv_mat_add_mask_to_diff(rows, cols, cv_mat_type(inner), inner, mask.inner, colour,
                                       threshold));
}

Result<double> Mat::compare_hist(const Mat &other, int32_t method) const {
  return into_result(from_callback<double>(
      [&](CResult<double> *out) { cv_compare_hist(inner, other.inner, method, out); }));
}

} // namespace tovarel
