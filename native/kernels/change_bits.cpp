// The changed pixels of a difference as one bit a pixel, for the marks
// picture and the groups of changed pixels: a pass over the difference's
// samples gives a plane a twenty-fourth of their size, which both then read.
#include "native/kernels/kernels.h"

#include <cstring>

namespace {

// Whether the pixel's CN samples at `samples` hold any set bit.
template <int CN> bool changed_at(const uint8_t *samples) {
  uint8_t any = 0;
  for (int c = 0; c < CN; ++c)
    any |= samples[c];
  return any != 0;
}

// One row's bits. Eight pixels are CN words of eight bytes: when none has a
// set bit, the common case, their byte is 0 without a look at each pixel.
template <int CN> void pack_row(const uint8_t *samples, int cols, uint8_t *out) {
  int x = 0;
  for (; x + 8 <= cols; x += 8, samples += 8 * CN) {
    uint64_t words[CN];
    std::memcpy(words, samples, sizeof words);
    uint64_t any = 0;
    for (int c = 0; c < CN; ++c)
      any |= words[c];
    uint8_t bits = 0;
    if (any != 0)
      for (int k = 0; k < 8; ++k)
        bits = uint8_t(bits << 1 | (changed_at<CN>(samples + k * CN) ? 1 : 0));
    *out++ = bits;
  }
  if (x < cols) {
    uint8_t bits = 0;
    for (int k = 0; k < 8; ++k)
      bits = uint8_t(bits << 1 | (x + k < cols && changed_at<CN>(samples + k * CN) ? 1 : 0));
    *out = bits;
  }
}

template <int CN> void pack_rows(const cv::Mat &difference, size_t stride, uint8_t *bits) {
  for (int y = 0; y < difference.rows; ++y)
    pack_row<CN>(difference.ptr<uint8_t>(y), difference.cols, bits + size_t(y) * stride);
}

} // namespace

std::vector<uint8_t> change_bits(const cv::Mat &difference) {
  const size_t stride = change_bits_stride(difference.cols);
  std::vector<uint8_t> bits(size_t(difference.rows) * stride);
  switch (difference.channels()) {
  case 1:
    pack_rows<1>(difference, stride, bits.data());
    break;
  case 2:
    pack_rows<2>(difference, stride, bits.data());
    break;
  case 3:
    pack_rows<3>(difference, stride, bits.data());
    break;
  default:
    pack_rows<4>(difference, stride, bits.data());
    break;
  }
  return bits;
}
