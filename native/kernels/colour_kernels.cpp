// The colour kernels of the difference image's backdrop: the band that
// pales it and the saturation shift.
#include "native/kernels/kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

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
    table[v] = static_cast<uchar>(std::clamp(std::trunc(v * span / 255.0 + lower), 0.0, 255.0));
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

template <bool Falling>
inline uint16_t linear_band_sample(uint16_t lower, uint16_t magnitude, uint8_t v) {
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
  const LinearBand band{static_cast<uint16_t>(lower),
                        static_cast<uint16_t>(span < 0 ? -span : span), span < 0};
  for (int v = 0; v < 256; ++v) {
    const uint16_t sample =
        band.falling
            ? linear_band_sample<true>(band.lower, band.magnitude, static_cast<uint8_t>(v))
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
    target[i] =
        static_cast<uchar>(linear_band_sample<Falling>(band.lower, band.magnitude, source[i]));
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

void narrow_colour_band(const cv::Mat &source, cv::Mat &target, int32_t lower, int32_t upper) {
  const std::array<uchar, 256> table = colour_band_table(lower, upper);
  const std::optional<LinearBand> linear = linear_band(lower, upper, table);
  const size_t samples = 3 * static_cast<size_t>(target.cols);
  for (int r = 0; r < target.rows; ++r) {
    const uchar *from = source.ptr<uchar>(r);
    uchar *to = target.ptr<uchar>(r);
    if (!linear)
      narrow_row(from, to, samples, table);
    else if (linear->falling)
      narrow_row<true>(from, to, samples, *linear);
    else
      narrow_row<false>(from, to, samples, *linear);
  }
}

void change_hsv_values(cv::Mat &hsv, int32_t amount) {
  const int delta = saturation_delta(amount);
  const size_t width = static_cast<size_t>(hsv.cols);
  for (int r = 0; r < hsv.rows; ++r)
    shift_row(hsv.ptr<uchar>(r), width, delta);
}
