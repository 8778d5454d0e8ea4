// Native matrix functions: lifecycle, accessors, constructors, bitwise
// operations, and the single-matrix pixel kernels (colour band, saturation
// shift, solid colour, alpha test, 3-to-4 channels, mask overlay).
#include "native/cv_abi.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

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

} // extern "C"

namespace {

// Where each possible sample lands in the band, in the double arithmetic
// that defines the mapping (v * span / 255.0 + lower, truncated toward
// zero), so the pixel loop is a plain lookup. Bounds outside 0..255 are
// never passed by the program; their sums saturate to 0..255 rather than
// wrap, and the span is taken in 64 bits so that no bounds can overflow it.
std::array<uchar, 256> colour_band_table(int32_t lower, int32_t upper) {
  const double span = static_cast<double>(int64_t{upper} - lower);
  std::array<uchar, 256> table{};
  for (int v = 0; v < 256; ++v)
    table[v] = static_cast<uchar>(
        std::clamp(std::trunc(v * span / 255.0 + lower), 0.0, 255.0));
  return table;
}

// trunc(amount * 2.55) levels. Any delta beyond +-255 already drives every
// sample to 0 or 255, so clamping it there changes nothing for amounts whose
// delta fits 16 bits, and keeps larger amounts meaning "all the way" instead
// of wrapping through the low 16 bits.
int saturation_delta(int32_t amount) {
  return static_cast<int>(std::clamp(std::trunc(amount * 2.55), -255.0, 255.0));
}

// floor(x / 255) for x up to 65534, in 16-bit arithmetic that vectorises.
inline uint16_t div255(uint16_t x) {
  const auto t = static_cast<uint16_t>(x + 1 + (x >> 8));
  return static_cast<uint16_t>(t >> 8);
}

// The band as arithmetic instead of a lookup, which the compiler cannot
// vectorise: lower + floor(v * span / 255) for a rising band, and
// lower - ceil(v * -span / 255) for a falling one, on 16-bit lanes.
struct LinearBand {
  uint16_t lower;
  uint16_t magnitude; // |span|
  bool falling;
};

template <bool Falling> inline uint16_t linear_band_sample(uint16_t lower, uint16_t magnitude,
                                                           uint8_t v) {
  const auto product = static_cast<uint16_t>(v * magnitude);
  if constexpr (Falling)
    return static_cast<uint16_t>(lower - div255(static_cast<uint16_t>(product + 254)));
  else
    return static_cast<uint16_t>(lower + div255(product));
}

// The arithmetic form, when it gives the table's value for all 256 samples
// (so the fast loop is exact by construction); none for other bounds.
std::optional<LinearBand> linear_band(int32_t lower, int32_t upper,
                                      const std::array<uchar, 256> &table) {
  const int64_t span = int64_t{upper} - lower;
  if (lower < 0 || lower > 255 || span < -255 || span > 255)
    return std::nullopt;
  const LinearBand band{static_cast<uint16_t>(lower), static_cast<uint16_t>(span < 0 ? -span : span),
                        span < 0};
  for (int v = 0; v < 256; ++v) {
    const uint16_t sample =
        band.falling ? linear_band_sample<true>(band.lower, band.magnitude, static_cast<uint8_t>(v))
                     : linear_band_sample<false>(band.lower, band.magnitude, static_cast<uint8_t>(v));
    if (sample != table[v])
      return std::nullopt;
  }
  return band;
}

template <bool Falling>
void narrow_row(const uchar *__restrict source, uchar *__restrict target, size_t samples,
                LinearBand band) {
  for (size_t i = 0; i < samples; ++i)
    target[i] = static_cast<uchar>(linear_band_sample<Falling>(band.lower, band.magnitude, source[i]));
}

void narrow_row(const uchar *__restrict source, uchar *__restrict target, size_t samples,
                const std::array<uchar, 256> &table) {
  for (size_t i = 0; i < samples; ++i)
    target[i] = table[source[i]];
}

// Sixteen pixels are 48 bytes, three whole vectors: the shift is applied to
// every byte of a block with a step that is zero off the saturation, so the
// loop vectorises; rewriting hue and value with themselves changes nothing.
constexpr size_t kBlockPixels = 16;

void shift_row(uchar *pixels, size_t width, int delta) {
  int16_t step[3 * kBlockPixels];
  for (size_t k = 0; k < 3 * kBlockPixels; ++k)
    step[k] = static_cast<int16_t>(k % 3 == 1 ? delta : 0);
  size_t c = 0;
  for (; c + kBlockPixels <= width; c += kBlockPixels) {
    uchar *block = pixels + 3 * c;
    for (size_t k = 0; k < 3 * kBlockPixels; ++k) {
      const int sum = block[k] + step[k];
      block[k] = static_cast<uchar>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
    }
  }
  for (; c < width; ++c)
    pixels[3 * c + 1] = static_cast<uchar>(std::clamp(pixels[3 * c + 1] + delta, 0, 255));
}

} // namespace

extern "C" {

cv::Mat *cv_mat_narrow_colour_band(int32_t rows, int32_t cols, int32_t type,
                                   const cv::Mat *mat, int32_t lower,
                                   int32_t upper) {
  CV_Assert(mat->depth() == 0);
  CV_Assert(mat->channels() == 3);
  const std::array<uchar, 256> table = colour_band_table(lower, upper);
  const std::optional<LinearBand> linear = linear_band(lower, upper, table);
  // An 8-bit 3-channel result has every sample written below, so its zero
  // fill would only be overwritten; any other type keeps it.
  auto result = std::make_unique<cv::Mat>();
  if (CV_MAT_TYPE(type) == CV_8UC3)
    result->create(rows, cols, type);
  else
    *result = cv::Mat::zeros(rows, cols, type);
  const size_t samples = 3 * static_cast<size_t>(result->cols);
  for (int r = 0; r < result->rows; ++r) {
    const uchar *source = mat->ptr<uchar>(r);
    uchar *target = result->ptr<uchar>(r);
    if (!linear)
      narrow_row(source, target, samples, table);
    else if (linear->falling)
      narrow_row<true>(source, target, samples, *linear);
    else
      narrow_row<false>(source, target, samples, *linear);
  }
  return result.release();
}

void cv_mat_change_hsv_values(cv::Mat *mat, int32_t amount) {
  const int delta = saturation_delta(amount);
  const size_t width = static_cast<size_t>(mat->cols);
  for (int r = 0; r < mat->rows; ++r)
    shift_row(mat->ptr<uchar>(r), width, delta);
}

cv::Mat *cv_mat_solid_color(int32_t rows, int32_t cols, int32_t type,
                            Scalar colour) {
  // The scalar is stored in every sample, so no zero fill is needed first.
  auto result = std::make_unique<cv::Mat>(rows, cols, type);
  // The fourth component is not the caller's: a fourth channel stays 0.
  *result = cv::Scalar(colour.blue, colour.green, colour.red, 0.0);
  return result.release();
}

} // extern "C"

namespace {

// Whether a pixel of the row has a last byte other than `value`. The whole
// row is folded without a branch per pixel so that the loop vectorises.
template <int Width>
bool last_bytes_differ(const uchar *row, int cols, uchar value) {
  uchar differs = 0;
  for (int c = 0; c < cols; ++c)
    differs |= static_cast<uchar>(row[Width * c + Width - 1] ^ value);
  return differs != 0;
}

} // namespace

extern "C" {

int32_t cv_alpha_channel_equal(const cv::Mat *mat) {
  CV_Assert(mat->channels() == 4 || mat->channels() == 1);
  // The scan reads one byte per sample.
  CV_Assert(mat->depth() == 0);
  if (mat->rows == 0 || mat->cols == 0)
    return 1;
  const bool bgra = mat->channels() == 4;
  const int rows = mat->rows;
  const int cols = mat->cols;
  const uchar first = mat->ptr<uchar>(0)[bgra ? 3 : 0];
  // Stops at the first row that holds a different value.
  for (int r = 0; r < rows; ++r) {
    const uchar *row = mat->ptr<uchar>(r);
    if (bgra ? last_bytes_differ<4>(row, cols, first)
             : last_bytes_differ<1>(row, cols, first))
      return 0;
  }
  return 1;
}

cv::Mat *cv_mat_convert_3c_to_4c(int32_t rows, int32_t cols,
                                 const cv::Mat *mat) {
  // The pair table names four source channels, and the result is 8-bit.
  CV_Assert(mat->depth() == 0);
  CV_Assert(mat->channels() <= 4);
  auto result = std::make_unique<cv::Mat>(cv::Mat::zeros(rows, cols, CV_8UC4));
  static constexpr int kPairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
  cv::mixChannels(mat, 1, result.get(), 1, kPairs,
                  static_cast<size_t>(mat->channels()));
  return result.release();
}

cv::Mat *cv_mat_add_mask_to_diff(int32_t rows, int32_t cols, int32_t type,
                                 const cv::Mat *orig, const cv::Mat *mask,
                                 Scalar colour, int32_t threshold) {
  // Made before the tests, so a size or type that OpenCV refuses is the
  // error reported. A mask that covers the whole result writes every sample
  // of it (the tests below make it orig's 3-channel type), so only a smaller
  // mask needs the zero fill.
  auto result = std::make_unique<cv::Mat>();
  if (mask->rows == rows && mask->cols == cols)
    result->create(rows, cols, type);
  else
    *result = cv::Mat::zeros(rows, cols, type);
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
  // What an 8-bit fill matrix of the colour would hold in every pixel.
  const uchar fill[3] = {cv::saturate_cast<uchar>(colour.blue),
                         cv::saturate_cast<uchar>(colour.green),
                         cv::saturate_cast<uchar>(colour.red)};
  // The colour as the first three bytes of a word whose fourth byte is 0.
  const uchar fill_bytes[4] = {fill[0], fill[1], fill[2], 0};
  uint32_t fill_word = 0;
  std::memcpy(&fill_word, fill_bytes, sizeof fill_word);
  const int mask_rows = mask->rows;
  const int mask_cols = mask->cols;
  for (int r = 0; r < mask_rows; ++r) {
    const uchar *src = orig->ptr<uchar>(r);
    const uchar *bits = mask->ptr<uchar>(r);
    uchar *dst = result->ptr<uchar>(r);
    int c = 0;
    // A pixel at a time as one 4-byte word: the fourth byte is the next
    // pixel's first, copied unchanged and then rewritten with that pixel, so
    // the row's last pixel goes byte by byte.
    for (; c + 1 < mask_cols; ++c) {
      const int sum = bits[3 * c] + bits[3 * c + 1] + bits[3 * c + 2];
      const uint32_t marked = sum > threshold ? 0xFFFFFFFFu : 0u;
      uint32_t word = 0;
      std::memcpy(&word, src + 3 * c, sizeof word);
      word |= fill_word & marked;
      std::memcpy(dst + 3 * c, &word, sizeof word);
    }
    for (; c < mask_cols; ++c) {
      const int sum = bits[3 * c] + bits[3 * c + 1] + bits[3 * c + 2];
      const uchar marked = sum > threshold ? 0xFF : 0;
      dst[3 * c] = src[3 * c] | (fill[0] & marked);
      dst[3 * c + 1] = src[3 * c + 1] | (fill[1] & marked);
      dst[3 * c + 2] = src[3 * c + 2] | (fill[2] & marked);
    }
  }
  return result.release();
}

} // extern "C"
