// The image-processing and histogram methods of the handle: each reads the fields it needs,
// makes one native call and adopts the result.
#include "imaging/mat.h"
#include "imaging/records.h"

#include <functional>
#include <utility>

namespace tovarel {

Mat Mat::narrow_colour_band(int32_t lower, int32_t upper) const {
  return adopt(cv_mat_narrow_colour_band(inner_, lower, upper));
}

Mat Mat::cvt_color(int32_t code) const {
  // The result goes into a fresh matrix made by filled, so this image stays as it was.
  return filled([&](CMat *dst) { cv_cvt_color(inner_, dst, code); });
}

void Mat::change_hsv_values(int32_t amount) { cv_mat_change_hsv_values(inner_, amount); }

void Mat::pale(int32_t lower, int32_t upper, int32_t to_hsv, int32_t from_hsv,
               int32_t saturation_shift) {
  cv_mat_pale_in_place(inner_, lower, upper, to_hsv, from_hsv, saturation_shift);
}

void Mat::own_memory() { cv_mat_own_memory(inner_); }

void Mat::pale_shares(int32_t &next_share, int32_t shares, int32_t lower, int32_t upper,
                      int32_t to_hsv, int32_t from_hsv, int32_t saturation_shift) {
  // The counter's address is passed on, not its value, so that all the threads draw from one
  // counter. Call own_memory before they start: otherwise the writes could show in another image
  // that shares the samples.
  cv_mat_pale_shares(inner_, &next_share, shares, lower, upper, to_hsv, from_hsv, saturation_shift);
}

Mat Mat::boxes_picture() const & { return adopt(cv_mat_boxes_picture(inner_)); }

BoxesToDraw Mat::boxes_to_draw(const std::function<void()> &one_core_left) && {
  // Size and type are noted before the search works in the image's memory, and before the handle
  // is emptied below, after which rows() and cols() would be 0.
  BoxesToDraw found{{}, rows(), cols(), cv_mat_type(inner_)};
  CVec<Rect> record{nullptr, 0};
  // The native call takes its context as a plain void pointer, so it gets the address of this
  // non-const copy, which lives until the call is over.
  std::function<void()> notice = one_core_left;
  const auto call = [](void *context) { (*static_cast<std::function<void()> *>(context))(); };
  // The lambda captures nothing, so + can turn it into a plain function pointer. Without a notice
  // null is passed instead, because calling an empty std::function throws.
  cv_mat_difference_boxes_in_place(inner_, &record, notice ? +call : nullptr, &notice);
  const DisposableVec<Rect> boxes(record);
  found.boxes = unpack(boxes.record());
  // The difference is spent: its memory goes back at once.
  const Mat spent = std::move(*this);
  return found;
}

std::vector<Rect> Mat::drawn_areas() const {
  CVec<Rect> record{nullptr, 0};
  cv_mat_drawn_areas(inner_, &record);
  const DisposableVec<Rect> boxes(record);
  return unpack(boxes.record());
}

std::vector<Rect> Mat::change_boxes(int32_t reach) const {
  CVec<Rect> record{nullptr, 0};
  cv_mat_change_boxes(inner_, reach, &record);
  const DisposableVec<Rect> boxes(record);
  return unpack(boxes.record());
}

std::vector<Rect> Mat::change_areas(int32_t reach) const {
  CVec<Rect> record{nullptr, 0};
  cv_mat_change_areas(inner_, reach, &record);
  const DisposableVec<Rect> areas(record);
  return unpack(areas.record());
}

BoxesToDraw Mat::change_boxes_to_draw(int32_t reach) && {
  // Braced initialisers run from left to right, so the boxes are found first, and all four values
  // are read while the handle still has its matrix.
  BoxesToDraw found{change_boxes(reach), rows(), cols(), cv_mat_type(inner_)};
  // The matrix moves into a local that drops it on return, which leaves the caller's handle empty.
  const Mat spent = std::move(*this);
  return found;
}

Mat Mat::blend_boxes(const BoxesToDraw &boxes, double boxes_weight, double picture_weight) && {
  // A local handle takes the picture first, so that if the native call raises, the matrix is still
  // released, and the picture is consumed either way.
  Mat blend = std::move(*this);
  cv_blend_boxes_into(boxes.boxes.data(), boxes.boxes.size(), boxes.rows, boxes.cols, boxes.type,
                      boxes_weight, blend.inner_, picture_weight);
  // The exchange empties blend before its destructor runs. Without it the matrix now owned by the
  // result would be dropped here.
  return adopt(std::exchange(blend.inner_, nullptr));
}

std::vector<Rect> BoxesToDraw::drawn_areas() const {
  CVec<Rect> record{nullptr, 0};
  cv_boxes_drawn_areas(boxes.data(), boxes.size(), rows, cols, &record);
  const DisposableVec<Rect> areas(record);
  return unpack(areas.record());
}

uint64_t Mat::count_nonzero_pixels() const { return cv_mat_count_nonzero_pixels(inner_); }

void Mat::blank_rects(std::span<const Rect> rects) {
  cv_mat_blank_rects(inner_, rects.data(), rects.size());
}

Mat Mat::deep_copy() const { return adopt(cv_mat_copy(inner_)); }

Mat Mat::share() const { return adopt(cv_mat_share(inner_)); }

Mat Mat::add_weighted(double alpha, const Mat &other, double beta) const {
  // The blend takes this image's type, not that of `other`.
  return adopt(cv_mat_add_weighted(inner_, alpha, other.inner_, beta, cv_mat_type(inner_)));
}

Mat Mat::add_weighted(double alpha, Mat &&other, double beta) const {
  Mat blend = std::move(other);
  // The samples of `other` are overwritten with the blend, while this image is only read. As in
  // blend_boxes, the local handle releases the matrix if the call raises.
  cv_mat_add_weighted_into(inner_, alpha, blend.inner_, beta);
  return adopt(std::exchange(blend.inner_, nullptr));
}

Mat Mat::solid_color(int32_t rows, int32_t cols, int32_t type, Scalar colour) {
  return adopt(cv_mat_solid_color(rows, cols, type, colour));
}

Mat Mat::apply_alpha_mask(const Mat &mask) const {
  return adopt(cv_apply_alpha_mask(inner_, mask.inner_));
}

Mat Mat::apply_bw_mask(const Mat &mask) const {
  return adopt(cv_apply_bw_mask(inner_, mask.inner_));
}

// Only an answer of exactly 1 counts as equal; any other value gives false.
bool Mat::alpha_equal() const { return cv_alpha_channel_equal(inner_) == 1; }

Mat Mat::convert_3c_to_4c() const { return adopt(cv_mat_convert_3c_to_4c(rows_, cols_, inner_)); }

Mat Mat::add_mask_to_diff(const Mat &mask, Scalar colour, int32_t threshold) const {
  return adopt(cv_mat_add_mask_to_diff(rows_, cols_, cv_mat_type(inner_), inner_, mask.inner_,
                                       colour, threshold));
}

Result<double> Mat::compare_hist(const Mat &other, int32_t method) const {
  // The native side writes its value or its error into the slot behind `out`, and into_result
  // turns that into a Result, so OpenCV's refusal comes back as an error to check.
  return into_result(from_callback<double>(
      [&](CResult<double> *out) { cv_compare_hist(inner_, other.inner_, method, out); }));
}

} // namespace tovarel
