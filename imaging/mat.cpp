// The handle's lifecycle, accessors and bitwise operators.
#include "imaging/mat.h"

#include <utility>

namespace tovarel {

// The handle owns the matrix before the numbers are read, so if a read raises, the destructor
// still drops it. Each matrix may be adopted only once, or two handles would drop it.
Mat Mat::adopt(CMat *native) {
  Mat mat;
  mat.inner_ = native;
  mat.rows_ = cv_mat_rows(native);
  mat.cols_ = cv_mat_cols(native);
  mat.depth_ = cv_mat_depth(native);
  mat.channels_ = cv_mat_channels(native);
  return mat;
}

// The initialisers follow the order in which the members are declared, cols_ before rows_, which
// is the order they run in whatever is written here.
Mat::Mat(Mat &&other) noexcept
    : inner_(std::exchange(other.inner_, nullptr)), cols_(std::exchange(other.cols_, 0)),
      rows_(std::exchange(other.rows_, 0)), depth_(std::exchange(other.depth_, 0)),
      channels_(std::exchange(other.channels_, 0)) {}

Mat &Mat::operator=(Mat &&other) noexcept {
  // Without this test a self-move would drop the matrix in release() and then take back the null
  // pointer left there.
  if (this != &other) {
    release();
    inner_ = std::exchange(other.inner_, nullptr);
    cols_ = std::exchange(other.cols_, 0);
    rows_ = std::exchange(other.rows_, 0);
    depth_ = std::exchange(other.depth_, 0);
    channels_ = std::exchange(other.channels_, 0);
  }
  return *this;
}

Mat::~Mat() { release(); }

// This also runs for moved-from handles, where it passes null. Clearing the pointer keeps a later
// release from dropping the same matrix again.
void Mat::release() noexcept {
  cv_mat_drop(inner_);
  inner_ = nullptr;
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

// Only the pointer is passed on, not the length of the span, so nothing here checks the size: 4
// rows of 5 pixels in 8-bit BGR need 4 * 5 * 3 = 60 bytes.
Mat Mat::from_buffer(int32_t rows, int32_t cols, int32_t type, std::span<uint8_t> bytes) {
  return adopt(cv_mat_from_buffer(rows, cols, type, bytes.data()));
}

std::span<const uint8_t> Mat::data() const {
  // The length counts bytes, not pixels: 480 x 320 in 8-bit BGR gives 153600 * 3 = 460800.
  const uint64_t length = cv_mat_total(inner_) * cv_mat_elem_size(inner_);
  const uint8_t *start = cv_mat_data(inner_);
  if (start == nullptr)
    return {};
  return {start, static_cast<std::size_t>(length)};
}

int32_t Mat::cv_type() const { return cv_mat_type(inner_); }
uint64_t Mat::total() const { return cv_mat_total(inner_); }
uint64_t Mat::elem_size() const { return cv_mat_elem_size(inner_); }
uint64_t Mat::elem_size1() const { return cv_mat_elem_size1(inner_); }
uint64_t Mat::step1(int32_t index) const { return cv_mat_step1(inner_, index); }
bool Mat::is_valid() const { return cv_mat_is_valid(inner_); }

Mat Mat::clone() const {
  return adopt(cv_mat_from_buffer(rows_, cols_, cv_mat_type(inner_), cv_mat_data(inner_)));
}

namespace {

// The consuming form of an operator: the operands are released once the
// result is made, the right one first.
template <class Operator> Mat consuming(Mat &&lhs, Mat &&rhs, Operator op) {
  // Moving the operands into locals ties their release to this call, even if op raises. The left
  // one goes when the function returns, after the explicit discard of the right one.
  Mat left = std::move(lhs);
  Mat right = std::move(rhs);
  Mat result = op(std::as_const(left), std::as_const(right));
  discard(right);
  return result;
}

} // namespace

Mat operator^(Mat &&lhs, Mat &&rhs) {
  // Inside the lambda both operands are const lvalues, so the operator resolves to the borrowing
  // overload below. Picking the consuming one would recurse without end. The & and | forms work
  // the same way.
  return consuming(std::move(lhs), std::move(rhs),
                   [](const Mat &left, const Mat &right) { return left ^ right; });
}
Mat operator^(const Mat &lhs, const Mat &rhs) {
  // The lambda runs inside filled, where a handle already owns dst, so an exception from the
  // native call does not leak it.
  return Mat::filled([&](CMat *dst) { cv_mat_bitwise_xor(lhs.inner_, rhs.inner_, dst); });
}
Mat &Mat::operator^=(const Mat &other) {
  // This matrix is both the first operand and the destination. Its size and type do not change, so
  // the numbers cached in the handle stay true.
  cv_mat_bitwise_xor(inner_, other.inner_, inner_);
  return *this;
}
Mat operator&(Mat &&lhs, Mat &&rhs) {
  return consuming(std::move(lhs), std::move(rhs),
                   [](const Mat &left, const Mat &right) { return left & right; });
}
Mat operator&(const Mat &lhs, const Mat &rhs) {
  return Mat::filled([&](CMat *dst) { cv_mat_bitwise_and(lhs.inner_, rhs.inner_, dst); });
}
Mat operator|(Mat &&lhs, Mat &&rhs) {
  return consuming(std::move(lhs), std::move(rhs),
                   [](const Mat &left, const Mat &right) { return left | right; });
}
Mat operator|(const Mat &lhs, const Mat &rhs) {
  return Mat::filled([&](CMat *dst) { cv_mat_bitwise_or(lhs.inner_, rhs.inner_, dst); });
}
Mat operator~(Mat &&operand) {
  // A named const handle is an lvalue, so ~ picks the borrowing overload; the operand is released
  // after the result is made.
  const Mat consumed = std::move(operand);
  return ~consumed;
}
Mat operator~(const Mat &operand) {
  return Mat::filled([&](CMat *dst) { cv_mat_bitwise_not(operand.inner_, dst); });
}

} // namespace tovarel
