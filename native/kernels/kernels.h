// The pixel loops behind the native entry points of native/mat.cpp and
// native/imgproc.cpp. Each takes matrices whose preconditions its entry
// point has already checked with CV_Assert: the checks stay in the entry
// points because OpenCV names the source file in an assertion's text, and
// that text reaches the report.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_KERNELS_H
#define TOVAREL_NATIVE_KERNELS_H

#include "native/cv_abi.h"
#include "native/memory/mat_internals.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

class BoxRows;

// A new result of the size and type. When the kernel writes every sample of
// it, its memory is left as allocated; otherwise it starts zeroed, so that
// what the kernel does not write is 0.
std::unique_ptr<cv::Mat> new_result(int rows, int cols, int type, bool every_sample_written);

// ---- Colour kernels (native/kernels/colour_kernels.cpp) -----------------------------

// Every sample of the 8-bit 3-channel `source` mapped from 0..255 onto
// lower..upper into `target`, over target's rows and columns.
void narrow_colour_band(const cv::Mat &source, cv::Mat &target, int32_t lower, int32_t upper);
// Channel 1 of every pixel of the 8-bit 3-channel `hsv` moved by
// trunc(amount * 2.55) levels, clamped to 0..255.
void change_hsv_values(cv::Mat &hsv, int32_t amount);

// ---- Paling (native/kernels/pale_by_colour.cpp) ------------------------------------

// The steps of the backdrop's paling: narrow_colour_band(lower, upper),
// cv::cvtColor(to_hsv), change_hsv_values(saturation_shift),
// cv::cvtColor(from_hsv).
struct PaleSteps {
  int32_t lower, upper, to_hsv, from_hsv, saturation_shift;
};
// Every pixel of the 8-bit 3-channel `source` through the steps into
// `target` (of its size and type; it may be `source`), with the bytes that
// the steps give the whole image, each colour worked out once.
void pale_by_colour(const cv::Mat &source, cv::Mat &target, const PaleSteps &steps);
// The same steps over `image` in place, one share of rows at a time, for
// as long as `take_share` gives the number of a share (from 0 up) rather
// than -1: several threads pale one image between them, each with its own
// colours worked out once.
void pale_shares_by_colour(cv::Mat &image, const PaleSteps &steps, int shares,
                           const std::function<int()> &take_share);
// Whether cv::cvtColor's `code` takes three channels to HSV, or back.
bool converts_to_hsv(int32_t code);
bool converts_from_hsv(int32_t code);

// ---- Steps in shares (native/kernels/in_shares.cpp) --------------------------------
// Each with the same bytes as its one OpenCV call, in shares on every core
// where all three are continuous 8-bit images of one size and type and
// large enough; otherwise that one call. `target` may be either input.

// cv::addWeighted(first, alpha, second, beta, 0, target). Where blocks of
// the first image are all zero, their blend is made without OpenCV, when
// blend_scales_zero_blocks(alpha, beta) says that gives the same bytes.
bool blend_scales_zero_blocks(double alpha, double beta);
void add_weighted_in_shares(const cv::Mat &first, double alpha, const cv::Mat &second, double beta,
                            cv::Mat &target);
// picture = cv::addWeighted(canvas, alpha, picture, beta, 0), where the
// canvas is `boxes` drawn on black (draw_outlined_boxes on zeros) and
// `canvas` draws its rows, but without the canvas: each share of the
// picture draws the canvas rows it covers, a few at a time, in memory of its
// own, and blends them as add_weighted_in_shares would. The picture must be
// of the canvas's size and type. False, with nothing done, for a picture or
// weights this cannot blend with the same bytes.
bool add_weighted_boxes_into(const BoxRows &canvas, const std::vector<cv::Rect> &boxes,
                             double alpha, cv::Mat &picture, double beta);
// cv::bitwise_xor(first, second, target).
void bitwise_xor_in_shares(const cv::Mat &first, const cv::Mat &second, cv::Mat &target);

// ---- Mask kernels (native/kernels/mask_kernels.cpp) ---------------------------------

// `orig` with its bits cleared where the 4-channel mask's alpha is set.
void apply_alpha_mask(const cv::Mat &orig, const cv::Mat &mask, cv::Mat &result);
// `orig` ANDed sample for sample with the 3-channel mask.
void apply_bw_mask(const cv::Mat &orig, const cv::Mat &mask, cv::Mat &result);
// Zeroes every sample inside the rectangles, clipped to the matrix.
void blank_rects(cv::Mat &mat, const Rect *rects, uint64_t count);
// Whether every pixel's last byte (alpha, or the single channel) equals the
// first pixel's.
bool alpha_channel_equal(const cv::Mat &mat);
// Over the mask's pixels: `orig`'s pixel, with `colour` ORed in where the
// mask's three bytes sum to more than `threshold`.
void add_mask_to_diff(const cv::Mat &orig, const cv::Mat &mask, Scalar colour, int32_t threshold,
                      cv::Mat &result);

// ---- Changed pixels (native/kernels/change_bits.cpp) --------------------------------

// The bytes of a row of change_bits for `cols` pixels.
inline size_t change_bits_stride(int cols) { return (size_t(cols) + 7) / 8; }
// The pixels of the 8-bit `difference` (one to four channels) with a sample
// that is not zero, one bit a pixel: rows of change_bits_stride(cols) bytes,
// eight pixels a byte with the first in the high bit, the last byte's
// unused bits clear.
std::vector<uint8_t> change_bits(const cv::Mat &difference);

// ---- The 4-byte-word loop ---------------------------------------------------

// What becomes of one 3-byte pixel: its bytes ANDed with `keep`, then ORed
// with `set`; only the low three bytes of either count.
struct PixelWords {
  uint32_t keep;
  uint32_t set;
};

// Rewrites the first `cols` 3-byte pixels of a row from `src` into `dst`,
// `words(c)` telling what becomes of pixel c. A pixel at a time as one 4-byte
// word: the fourth byte is the next pixel's first, copied unchanged and then
// rewritten with that pixel, so the row's last pixel goes byte by byte.
template <class Words>
inline void rewrite_pixels(const uint8_t *src, uint8_t *dst, int cols, Words words) {
  int c = 0;
  for (; c + 1 < cols; ++c) {
    const PixelWords pixel = words(c);
    uint32_t word = 0;
    std::memcpy(&word, src + 3 * c, sizeof word);
    word = (word & pixel.keep) | pixel.set;
    std::memcpy(dst + 3 * c, &word, sizeof word);
  }
  for (; c < cols; ++c) {
    const PixelWords pixel = words(c);
    uint8_t keep[4];
    uint8_t set[4];
    std::memcpy(keep, &pixel.keep, sizeof keep);
    std::memcpy(set, &pixel.set, sizeof set);
    for (int k = 0; k < 3; ++k)
      dst[3 * c + k] = static_cast<uint8_t>((src[3 * c + k] & keep[k]) | set[k]);
  }
}

#endif
