// Fast PNG writers for the difference image and the changed-pixels marks.
//
// Internal to native/ (and the tests): it includes OpenCV, so imaging/ and
// src/ never see it.
#ifndef TOVAREL_NATIVE_PNG_FAST_ENCODE_H
#define TOVAREL_NATIVE_PNG_FAST_ENCODE_H

#include "native/cv_abi.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

// A file's bytes in memory from malloc, so that a CVec record can take them
// over without a copy (cv_vec_drop frees them).
class PngBytes {
public:
  explicit PngBytes(size_t size);
  PngBytes(const PngBytes &) = delete;
  PngBytes &operator=(const PngBytes &) = delete;
  PngBytes(PngBytes &&other) noexcept;
  PngBytes &operator=(PngBytes &&other) noexcept;
  ~PngBytes();

  [[nodiscard]] uint8_t *data() const { return data_; }
  [[nodiscard]] size_t size() const { return size_; }
  // The bytes, handed over; this is left empty.
  [[nodiscard]] CVec<uint8_t> release() noexcept;

private:
  uint8_t *data_;
  size_t size_;
};

// The bytes of a PNG file (8-bit RGB, not interlaced) that every decoder
// reads as the samples of `image`, an 8-bit three-channel matrix in blue,
// green, red order, continuous or not. Only the pixels are those of
// cv::imencode(".png", image); the bytes are this writer's own.
PngBytes png_fast_encode(const cv::Mat &image);

// The bytes of a PNG file of `rows` x `cols` pixels from `bits`, rows of
// (cols + 7) / 8 bytes, eight pixels a byte with the first in the high bit:
// a set bit is an opaque mark in magenta, a clear one fully transparent (a
// palette of two entries).
PngBytes png_marks_encode(const uint8_t *bits, int rows, int cols);

#endif
