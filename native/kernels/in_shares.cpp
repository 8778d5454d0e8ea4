// Sample-by-sample OpenCV steps over large continuous images, in shares of
// the samples on every core: each sample's result depends on the samples
// at its own place alone.
#include "native/kernels/kernels.h"

#include "native/kernels/box_drawing.h"

#include <opencv2/core.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// OpenCV works through continuous images as one long row, vector steps from
// its first sample and scalar steps for the few left at its end. Shares that
// start on a multiple of this count (two of the widest vectors) and a last
// share that ends the row take the same steps over every sample, so the
// bytes are the same as the one call's.
constexpr size_t kStepSamples = 128;
// Below this, one call on one core costs less than handing out shares.
constexpr size_t kShareSamples = size_t{512} << 10;

// Whether `step` over these three may go in shares: continuous 8-bit images
// of one size and type, large enough; otherwise the one call, with OpenCV's
// own checks, makes `target` as it would.
bool shareable(const cv::Mat &first, const cv::Mat &second, const cv::Mat &target) {
  return first.depth() == CV_8U && first.dims == 2 && first.type() == second.type() &&
         first.size() == second.size() && target.type() == first.type() &&
         target.size() == first.size() && first.isContinuous() && second.isContinuous() &&
         target.isContinuous() && first.total() * size_t(first.channels()) >= 2 * kShareSamples;
}

// Samples [from, to) of a continuous 8-bit image as a 1-row, 1-channel view.
cv::Mat flat(const cv::Mat &mat, size_t from, size_t to) {
  return cv::Mat(1, int(to - from), CV_8UC1, const_cast<uchar *>(mat.data) + from);
}

// `step(first, second, target)` over 1-row, 1-channel views of each share
// of the samples, on every core.
// The samples of a share, and how many shares `samples` make (at least
// one): the last takes what is left over.
constexpr size_t kShare = kShareSamples / kStepSamples * kStepSamples;
int share_count(size_t samples) { return int(std::max<size_t>(1, samples / kShare)); }

template <typename Step>
void in_shares(const cv::Mat &first, const cv::Mat &second, cv::Mat &target, Step step) {
  const size_t samples = first.total() * size_t(first.channels());
  const size_t share = kShare;
  const int shares = share_count(samples);
  cv::parallel_for_(cv::Range(0, shares), [&](const cv::Range &range) {
    for (int s = range.start; s < range.end; ++s) {
      const size_t from = size_t(s) * share;
      const size_t to = s + 1 == shares ? samples : from + share;
      cv::Mat into = flat(target, from, to);
      step(flat(first, from, to), flat(second, from, to), into);
    }
  });
}

// Where the first image's samples are all zero, as on most of a picture of
// boxes drawn on black, the blend is the second's sample scaled: a sample
// times the second weight in single precision, rounded to the nearest
// integer (ties to even), saturated. That is what OpenCV's vector steps make
// of a zero first sample, which a check of every one of the 256 values
// against cv::addWeighted confirms before it is relied on.
#if defined(__x86_64__)
// Eight samples (the low eight bytes) scaled, as 32-bit integers.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i scaled(__m128i eight, __m256 k) {
  return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight)), k));
}

// n samples, a multiple of 32.
[[gnu::target("avx2")]] void scale_avx2(const uchar *in, size_t n, float weight, uchar *out) {
  const __m256 k = _mm256_set1_ps(weight);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (size_t i = 0; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
    const __m128i lo = _mm256_castsi256_si128(v);
    const __m128i hi = _mm256_extracti128_si256(v, 1);
    const __m256i first = _mm256_packs_epi32(scaled(lo, k), scaled(_mm_srli_si128(lo, 8), k));
    const __m256i second = _mm256_packs_epi32(scaled(hi, k), scaled(_mm_srli_si128(hi, 8), k));
    // The packs work within each 128-bit lane; the permutation puts the
    // groups of four back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), order));
  }
}

[[gnu::target("avx2")]] bool all_zero_avx2(const uchar *p) {
  static_assert(kStepSamples == 128);
  const auto *v = reinterpret_cast<const __m256i *>(p);
  const __m256i any =
      _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)),
                      _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3)));
  return _mm256_testz_si256(any, any) != 0;
}

// cv::addWeighted over one share, whose first sample is a multiple of
// kStepSamples from the image's first: each whole block of kStepSamples
// where the first image is all zero is scaled, and the runs of other
// blocks (with what is left past the last whole block) go to OpenCV, whose
// steps over them are then those of the one call.
void blend_over_zero_blocks(const cv::Mat &a, double alpha, const cv::Mat &b, double beta,
                            cv::Mat &into) {
  const size_t n = a.total();
  const uchar *pa = a.ptr<uchar>();
  const uchar *pb = b.ptr<uchar>();
  uchar *out = into.ptr<uchar>();
  const auto opencv = [&](size_t from, size_t to) {
    if (from == to)
      return;
    cv::Mat target = flat(into, from, to);
    cv::addWeighted(flat(a, from, to), alpha, flat(b, from, to), beta, 0.0, target, -1);
  };
  const float weight = float(beta);
  size_t run = 0; // where the current run of blocks for OpenCV starts
  size_t at = 0;
  for (; at + kStepSamples <= n; at += kStepSamples) {
    if (!all_zero_avx2(pa + at))
      continue;
    opencv(run, at);
    scale_avx2(pb + at, kStepSamples, weight, out + at);
    run = at + kStepSamples;
  }
  opencv(run, n);
}
#endif

} // namespace

// Checked against cv::addWeighted for a zero first sample and every second
// sample, on this processor: a row of whole vectors, as every block but the
// image's last is blended.
bool blend_scales_zero_blocks(double alpha, double beta) {
#if defined(__x86_64__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (!has_avx2)
    return false;
  cv::Mat zeros = cv::Mat::zeros(1, 256, CV_8UC1);
  cv::Mat values(1, 256, CV_8UC1);
  for (int v = 0; v < 256; ++v)
    values.at<uchar>(v) = uchar(v);
  cv::Mat expected;
  cv::addWeighted(zeros, alpha, values, beta, 0.0, expected, -1);
  uchar got[256];
  scale_avx2(values.ptr<uchar>(), 256, float(beta), got);
  return std::memcmp(got, expected.ptr<uchar>(), sizeof got) == 0;
#else
  (void)alpha;
  (void)beta;
  return false;
#endif
}

void add_weighted_in_shares(const cv::Mat &first, double alpha, const cv::Mat &second, double beta,
                            cv::Mat &target) {
  const auto blend = [alpha, beta](const cv::Mat &a, const cv::Mat &b, cv::Mat &into) {
    cv::addWeighted(a, alpha, b, beta, 0.0, into, -1);
  };
  if (!shareable(first, second, target)) {
    blend(first, second, target);
    return;
  }
#if defined(__x86_64__)
  if (blend_scales_zero_blocks(alpha, beta)) {
    in_shares(first, second, target,
              [alpha, beta](const cv::Mat &a, const cv::Mat &b, cv::Mat &into) {
                blend_over_zero_blocks(a, alpha, b, beta, into);
              });
    return;
  }
#endif
  in_shares(first, second, target, blend);
}

#if defined(__x86_64__)
namespace {

// Each share draws the canvas and blends it this many samples at a time, so
// that the canvas's rows stay in cache.
constexpr size_t kCanvasSamples = size_t{64} << 10;
static_assert(kCanvasSamples % kStepSamples == 0);

} // namespace
#endif

bool add_weighted_boxes_into(const BoxRows &canvas, const std::vector<cv::Rect> &boxes,
                             double alpha, cv::Mat &picture, double beta) {
#if defined(__x86_64__)
  if (!picture.isContinuous() || picture.depth() != CV_8U || picture.dims != 2 ||
      !blend_scales_zero_blocks(alpha, beta))
    return false;
  const size_t samples = picture.total() * size_t(picture.channels());
  const size_t row_bytes = size_t(picture.cols) * size_t(picture.channels());
  const int rows = picture.rows;
  const size_t share = kShare;
  const int shares = share_count(samples);
  const auto share_of = [&](size_t sample) { return std::min(int(sample / share), shares - 1); };
  // The boxes each share draws, in drawing order: those whose drawn area
  // (one row either side of the fill) reaches its rows.
  std::vector<std::vector<int>> reaching(static_cast<size_t>(shares));
  for (size_t i = 0; i < boxes.size(); ++i) {
    const cv::Rect &box = boxes[i];
    const int top = std::max(box.y - 1, 0);
    const int bottom = std::min(box.y + box.height + 1, rows - 1);
    if (top > bottom)
      continue;
    const int last = share_of((size_t(bottom) + 1) * row_bytes - 1);
    for (int s = share_of(size_t(top) * row_bytes); s <= last; ++s)
      reaching[size_t(s)].push_back(int(i));
  }
  const auto blend_shares = [&](const cv::Range &range) {
    std::vector<uchar> rows_drawn;
    for (int s = range.start; s < range.end; ++s) {
      const size_t from = size_t(s) * share;
      const size_t to = s + 1 == shares ? samples : from + share;
      for (size_t at = from; at < to; at += kCanvasSamples) {
        const size_t end = std::min(to, at + kCanvasSamples);
        const int first_row = int(at / row_bytes);
        const int end_row = int((end - 1) / row_bytes) + 1;
        rows_drawn.resize(size_t(end_row - first_row) * row_bytes);
        canvas.draw(rows_drawn.data(), first_row, end_row, reaching[size_t(s)]);
        const cv::Mat drawn(1, int(end - at), CV_8UC1,
                            rows_drawn.data() + (at - size_t(first_row) * row_bytes));
        cv::Mat into = flat(picture, at, end);
        blend_over_zero_blocks(drawn, alpha, into, beta, into);
      }
    }
  };
  if (shares == 1)
    blend_shares(cv::Range(0, 1));
  else
    cv::parallel_for_(cv::Range(0, shares), blend_shares);
  return true;
#else
  (void)canvas;
  (void)boxes;
  (void)alpha;
  (void)picture;
  (void)beta;
  return false;
#endif
}

void bitwise_xor_in_shares(const cv::Mat &first, const cv::Mat &second, cv::Mat &target) {
  const auto xor_of = [](const cv::Mat &a, const cv::Mat &b, cv::Mat &into) {
    cv::bitwise_xor(a, b, into, cv::noArray());
  };
  if (shareable(first, second, target))
    in_shares(first, second, target, xor_of);
  else
    xor_of(first, second, target);
}
