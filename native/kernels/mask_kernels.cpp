// The mask kernels: blanking the parts of the inputs that a mask or a
// rectangle leaves out, the alpha test, and the overlay of a mask on a
// difference.
#include "native/kernels/kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Whether a pixel of the row has a last byte other than `value`. The whole
// row is folded without a branch per pixel so that the loop vectorises.
template <int Width> bool last_bytes_differ(const uchar *row, int cols, uchar value) {
  uchar differs = 0;
  for (int c = 0; c < cols; ++c)
    differs |= static_cast<uchar>(row[Width * c + Width - 1] ^ value);
  return differs != 0;
}

} // namespace

void apply_alpha_mask(const cv::Mat &orig, const cv::Mat &mask, cv::Mat &result) {
  for (int r = 0; r < orig.rows; ++r) {
    const uchar *bgra = mask.ptr<uchar>(r);
    rewrite_pixels(orig.ptr<uchar>(r), result.ptr<uchar>(r), orig.cols, [bgra](int c) {
      return PixelWords{static_cast<uchar>(~bgra[4 * c + 3]) * 0x01010101u, 0u};
    });
  }
}

void apply_bw_mask(const cv::Mat &orig, const cv::Mat &mask, cv::Mat &result) {
  // Both pixels are three bytes wide, so a row is one run of samples.
  const int samples = orig.cols * 3;
  for (int r = 0; r < orig.rows; ++r) {
    const uchar *src = orig.ptr<uchar>(r);
    const uchar *bits = mask.ptr<uchar>(r);
    uchar *dst = result.ptr<uchar>(r);
    for (int i = 0; i < samples; ++i)
      dst[i] = src[i] & bits[i];
  }
}

void blank_rects(cv::Mat &mat, const Rect *rects, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    // In 64 bits: x + width may pass the range of int.
    const Rect &rect = rects[i];
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(rect.x) + rect.width, mat.cols);
    const int64_t y1 = std::min<int64_t>(int64_t(rect.y) + rect.height, mat.rows);
    if (x0 < x1 && y0 < y1)
      mat(cv::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0))).setTo(cv::Scalar::all(0));
  }
}

bool alpha_channel_equal(const cv::Mat &mat) {
  if (mat.rows == 0 || mat.cols == 0)
    return true;
  const bool bgra = mat.channels() == 4;
  const uchar first = mat.ptr<uchar>(0)[bgra ? 3 : 0];
  // Stops at the first row that holds a different value.
  for (int r = 0; r < mat.rows; ++r) {
    const uchar *row = mat.ptr<uchar>(r);
    if (bgra ? last_bytes_differ<4>(row, mat.cols, first)
             : last_bytes_differ<1>(row, mat.cols, first))
      return false;
  }
  return true;
}

void add_mask_to_diff(const cv::Mat &orig, const cv::Mat &mask, Scalar colour, int32_t threshold,
                      cv::Mat &result) {
  // What an 8-bit fill matrix of the colour would hold in every pixel, as the
  // first three bytes of a word whose fourth byte is 0.
  const uchar fill_bytes[4] = {cv::saturate_cast<uchar>(colour.blue),
                               cv::saturate_cast<uchar>(colour.green),
                               cv::saturate_cast<uchar>(colour.red), 0};
  uint32_t fill_word = 0;
  std::memcpy(&fill_word, fill_bytes, sizeof fill_word);
  for (int r = 0; r < mask.rows; ++r) {
    const uchar *bits = mask.ptr<uchar>(r);
    rewrite_pixels(orig.ptr<uchar>(r), result.ptr<uchar>(r), mask.cols, [=](int c) {
      const int sum = bits[3 * c] + bits[3 * c + 1] + bits[3 * c + 2];
      return PixelWords{0xFFFFFFFFu, sum > threshold ? fill_word : 0u};
    });
  }
}
