// The handle's lifecycle, accessors and bitwise operators.
#include "imaging/mat.h"

#include <utility>

namespace tovarel {

Mat Mat::adopt(CMat *native) {
  Mat mat;
  mat.inner = native;
  mat.rows = cv_mat_rows(native);
  mat.cols = cv_mat_cols(native);
  mat.depth = cv_mat_depth(native);
  mat.channels = cv_mat_channels(native);
  return mat;
}

Mat::Mat(Mat &&other) noexcept
    : inner(std::exchange(other.inner, nullptr)), cols(std::exchange(other.cols, 0)),
      rows(std::exchange(other.rows, 0)), depth(std::exchange(other.depth, 0)),
      channels(std::exchange(other.channels, 0)) {}

Mat &Mat::operator=(Mat &&other) noexcept {
  if (this != &other) {
    release();
    inner = std::exchange(other.inner, nullptr);
    cols = std::exchange(other.cols, 0);
    rows = std::exchange(other.rows, 0);
    depth = std::exchange(other.depth, 0);
    channels = std::exchange(other.channels, 0);
  }
  return *this;
}

Mat::~Mat() { release(); }

void Mat::release() noexcept {
  cv_mat_drop(inner);
  inner = nullptr;
}

Mat Mat::new_empty() { return adopt(cv_mat_new()); }

Mat Mat::with_size(int32_t rows, int32_t cols, int32_t type) {
  return adopt(cv_mat_new_with_size(rows, cols, type));
}

Mat Mat::zeros(int32_t rows, int32_t cols, int32_t type) {
  return adopt(cv_mat_zeros(rows, cols, type));
}

Mat Mat::eye(int32_t rows, int32_t cols, int32_t type) {
  return adopt(cv_mat_eye(rows, cols, type));
}

Mat Mat::from_buffer(int32_t rows, int32_t cols, int32_t type, std::span<uint8_t> bytes) {
  return adopt(cv_mat_from_buffer(rows, cols, type, bytes.data()));
}

std::span<const uint8_t> Mat::data() const {
  const uint64_t length = cv_mat_total(inner) * cv_mat_elem_size(inner);
  const uint8_t *start = cv_mat_data(inner);
  if (start == nullptr)
    return {};
  return {start, static_cast<std::size_t>(length)};
}

int32_t Mat::cv_type() const { return cv_mat_type(inner); }
uint64_t Mat::total() const { return cv_mat_total(inner); }
uint64_t Mat::elem_size() const { return cv_mat_elem_size(inner); }
uint64_t Mat::elem_size1() const { return cv_mat_elem_size1(inner); }
uint64_t Mat::step1(int32_t index) const { return cv_mat_step1(inner, index); }
bool Mat::is_valid() const { return cv_mat_is_valid(inner); }

Mat Mat::clone() const {
  return adopt(cv_mat_from_buffer(rows, cols, cv_mat_type(inner), cv_mat_data(inner)));
}

namespace {

using BinaryOp = void (*)(const CMat *, const CMat *, CMat *);

Mat apply(BinaryOp op, const Mat &lhs, const Mat &rhs) {
  Mat dst = Mat::new_empty();
  op(lhs.inner, rhs.inner, dst.inner);
  return Mat::adopt(std::exchange(dst.inner, nullptr));
}

// The consuming form: the operands are released once the result is made,
// the right one first.
Mat apply_consuming(BinaryOp op, Mat &&lhs, Mat &&rhs) {
  Mat left = std::move(lhs);
  Mat right = std::move(rhs);
  Mat result = apply(op, left, right);
  discard(right);
  return result;
}

Mat apply_not(const Mat &operand) {
  Mat dst = Mat::new_empty();
  cv_mat_bitwise_not(operand.inner, dst.inner);
  return Mat::adopt(std::exchange(dst.inner, nullptr));
}

} // namespace

Mat operator^(Mat &&lhs, Mat &&rhs) {
  return apply_consuming(cv_mat_bitwise_xor, std::move(lhs), std::move(rhs));
}
Mat operator^(const Mat &lhs, const Mat &rhs) { return apply(cv_mat_bitwise_xor, lhs, rhs); }
Mat &Mat::operator^=(const Mat &other) {
  cv_mat_bitwise_xor(inner, other.inner, inner);
  return *this;
}
Mat operator&(Mat &&lhs, Mat &&rhs) {
  return apply_consuming(cv_mat_bitwise_and, std::move(lhs), std::move(rhs));
}
Mat operator&(const Mat &lhs, const Mat &rhs) { return apply(cv_mat_bitwise_and, lhs, rhs); }
Mat operator|(Mat &&lhs, Mat &&rhs) {
  return apply_consuming(cv_mat_bitwise_or, std::move(lhs), std::move(rhs));
}
Mat operator|(const Mat &lhs, const Mat &rhs) { return apply(cv_mat_bitwise_or, lhs, rhs); }
Mat operator~(Mat &&operand) {
  Mat consumed = std::move(operand);
  return apply_not(consumed);
}
Mat operator~(const Mat &operand) { return apply_not(operand); }

} // namespace tovarel
