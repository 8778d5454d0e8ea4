// Canny's edges as cv::Canny computes them with a 3 x 3 aperture and the L1
// gradient, streamed a row at a time: see canny_edges.h.
#include "native/ports/canny_edges.h"

#include "native/opencv_threads.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// tan(22.5 degrees) in 15-bit fixed point, OpenCV's value: the direction
// tests must round exactly as cv::Canny's do.
constexpr int kTg22 = 13573;

// Pixel states, as in cv::Canny's map: 0 may be an edge, 1 is none, 2 is a
// strong edge not yet grown from; 3 marks a pixel the hysteresis has grown
// from. The last pass maps 2 and 3 to 255, 0 and 1 to 0.
constexpr uchar kMaybe = 0;
constexpr uchar kNone = 1;
constexpr uchar kStrong = 2;
constexpr uchar kGrown = 3;

// Sobel sums fit 16 bits: |dx|, |dy| <= 4 * 255 and their sum <= 2040.
using Sample = int16_t;

// Splits the first pixels of a row of three-channel pixels into three
// planes, 16 pixels (48 bytes) at a time with SSSE3's byte shuffle where the
// processor has it; returns how many pixels it split, a multiple of 16, and
// the caller splits the rest one by one.
#if defined(__x86_64__)
[[gnu::target("ssse3")]] int split_three_planes_ssse3(const uchar *in, int n, uchar *first,
                                                      uchar *second, uchar *third) {
  // Where each plane's bytes lie in the three 16-byte loads (-1: none).
  const __m128i first_a = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i first_b =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i first_c =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m128i second_a =
      _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i second_b =
      _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i second_c =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m128i third_a =
      _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i third_b =
      _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i third_c = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  int j = 0;
  for (; j + 16 <= n; j += 16, in += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32));
    // Each plane's 16 bytes: its bytes of each load, moved into place and
    // joined (a lambda would not inherit the target attribute).
    const __m128i firsts =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, first_a), _mm_shuffle_epi8(b, first_b)),
                     _mm_shuffle_epi8(c, first_c));
    const __m128i seconds =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, second_a), _mm_shuffle_epi8(b, second_b)),
                     _mm_shuffle_epi8(c, second_c));
    const __m128i thirds =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, third_a), _mm_shuffle_epi8(b, third_b)),
                     _mm_shuffle_epi8(c, third_c));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(first + j), firsts);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(second + j), seconds);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(third + j), thirds);
  }
  return j;
}
#endif

int split_three_planes(const uchar *in, int n, uchar *first, uchar *second, uchar *third) {
#if defined(__x86_64__)
  static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
  if (has_ssse3)
    return split_three_planes_ssse3(in, n, first, second, third);
#endif
  (void)in, (void)n, (void)first, (void)second, (void)third;
  return 0;
}

// The channel with the greatest magnitude gives each pixel's gradient; on a
// tie the first. The channels' magnitudes and derivatives are planes of
// `plane` samples from `gm`, `gx` and `gy`. Every sample is read and the
// choice made by selects, not branches, so the loop is vectorised.
template <int CN>
[[gnu::always_inline]] inline void
choose_channel_in(const Sample *__restrict gm, const Sample *__restrict gx,
                  const Sample *__restrict gy, size_t plane, int n, Sample *__restrict mag,
                  Sample *__restrict dx, Sample *__restrict dy) {
  for (int j = 0; j < n; ++j) {
    Sample m = gm[j], x = gx[j], y = gy[j];
    for (int c = 1; c < CN; ++c) {
      const size_t k = size_t(c) * plane + size_t(j);
      const Sample mk = gm[k], xk = gx[k], yk = gy[k];
      const bool greater = mk > m;
      m = greater ? mk : m;
      x = greater ? xk : x;
      y = greater ? yk : y;
    }
    mag[j] = m;
    dx[j] = x;
    dy[j] = y;
  }
}

// The gradient of one channel's samples of three rows of n, at columns
// [a, b), into `gx`, `gy` and `gm` (|gx| + |gy|), with the vertical sums and
// differences in `vs` and `vd`, which are valid from -1 to n inclusive:
// Sobel dx = [-1 0 1; -2 0 2; -1 0 1] and dy its transpose, with the edge
// pixels replicated. First the vertical sums of each column the span
// reaches, then the horizontal ones, both passes plain loops the compiler
// vectorises.
[[gnu::always_inline]] inline void plane_gradient_in(const uchar *above, const uchar *centre,
                                                     const uchar *below, int n, int a, int b,
                                                     Sample *vs, Sample *vd, Sample *gx, Sample *gy,
                                                     Sample *gm) {
  const int from = std::max(a - 1, 0);
  const int to = std::min(b + 1, n);
  for (int k = from; k < to; ++k) {
    vs[k] = static_cast<Sample>(above[k] + 2 * centre[k] + below[k]);
    vd[k] = static_cast<Sample>(below[k] - above[k]);
  }
  if (a == 0) {
    vs[-1] = vs[0];
    vd[-1] = vd[0];
  }
  if (b == n) {
    vs[n] = vs[n - 1];
    vd[n] = vd[n - 1];
  }
  // In 16 bits throughout, so that twice as many samples go per vector
  // as in int.
  for (int k = a; k < b; ++k) {
    const Sample x = static_cast<Sample>(vs[k + 1] - vs[k - 1]);
    const Sample y = static_cast<Sample>(vd[k - 1] + 2 * vd[k] + vd[k + 1]);
    const Sample ax = x < 0 ? static_cast<Sample>(-x) : x;
    const Sample ay = y < 0 ? static_cast<Sample>(-y) : y;
    gx[k] = x;
    gy[k] = y;
    gm[k] = static_cast<Sample>(ax + ay);
  }
}

// The two loops above made twice: as the baseline target vectorises them,
// and with AVX2's vectors, twice as wide, where the processor has it (on
// the 2-core Zen 3 EPYC, Canny in 8-14 % less time). The same integer
// arithmetic, so the same samples.
#if defined(__x86_64__)
template <int CN>
[[gnu::target("avx2")]] void choose_channel_avx2(const Sample *gm, const Sample *gx,
                                                 const Sample *gy, size_t plane, int n, Sample *mag,
                                                 Sample *dx, Sample *dy) {
  choose_channel_in<CN>(gm, gx, gy, plane, n, mag, dx, dy);
}

[[gnu::target("avx2")]] void plane_gradient_avx2(const uchar *above, const uchar *centre,
                                                 const uchar *below, int n, int a, int b,
                                                 Sample *vs, Sample *vd, Sample *gx, Sample *gy,
                                                 Sample *gm) {
  plane_gradient_in(above, centre, below, n, a, b, vs, vd, gx, gy, gm);
}

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

template <int CN>
void choose_channel(const Sample *gm, const Sample *gx, const Sample *gy, size_t plane, int n,
                    Sample *mag, Sample *dx, Sample *dy) {
#if defined(__x86_64__)
  if (has_avx2())
    return choose_channel_avx2<CN>(gm, gx, gy, plane, n, mag, dx, dy);
#endif
  choose_channel_in<CN>(gm, gx, gy, plane, n, mag, dx, dy);
}

void plane_gradient(const uchar *above, const uchar *centre, const uchar *below, int n, int a,
                    int b, Sample *vs, Sample *vd, Sample *gx, Sample *gy, Sample *gm) {
#if defined(__x86_64__)
  if (has_avx2())
    return plane_gradient_avx2(above, centre, below, n, a, b, vs, vd, gx, gy, gm);
#endif
  plane_gradient_in(above, centre, below, n, a, b, vs, vd, gx, gy, gm);
}

// The working rows of one band of the image: three rows of magnitudes and of
// the chosen channel's derivatives, cycled as the band is walked down, and
// the vertical sums of the row being made.
class GradientRows {
public:
  explicit GradientRows(const cv::Mat &src)
      : src_(src), cols_(src.cols), cn_(src.channels()), vsum_(size_t(cols_ + 2) * size_t(cn_)),
        vdiff_(vsum_.size()), gx_(size_t(cols_) * size_t(cn_)), gy_(gx_.size()), gm_(gx_.size()),
        mag_(3 * size_t(cols_ + 2)), dx_(3 * size_t(cols_)), dy_(dx_.size()) {
    if (cn_ > 1)
      for (KeptRow &planes : planes_)
        planes.samples.resize(size_t(cols_) * size_t(cn_));
    for (KeptRow &marks : marks_)
      marks.samples.resize(size_t(tiles_));
    for (int i = 0; i < 3; ++i) {
      slot_[i].mag = mag_.data() + size_t(i) * size_t(cols_ + 2) + 1;
      slot_[i].dx = dx_.data() + size_t(i) * size_t(cols_);
      slot_[i].dy = dy_.data() + size_t(i) * size_t(cols_);
      // Magnitudes beyond the left and right edges stay 0.
      slot_[i].mag[-1] = 0;
      slot_[i].mag[cols_] = 0;
    }
  }

  struct Row {
    Sample *mag; // valid from -1 to cols inclusive
    Sample *dx;
    Sample *dy;
  };

  const Row &previous() const { return slot_[0]; }
  const Row &current() const { return slot_[1]; }
  const Row &next() const { return slot_[2]; }

  // Moves down one row and makes the new next row: row r of the image, or
  // zero magnitudes where r lies above or below it, as cv::Canny has them.
  void advance(int r) {
    std::rotate(slot_, slot_ + 1, slot_ + 3);
    make(slot_[2], r);
  }

  // Makes rows r - 1 and r, which the first advance() turns into the
  // previous and current rows.
  void start(int r) {
    make(slot_[1], r - 1);
    make(slot_[2], r);
  }

private:
  // Columns [first, end) of a row.
  struct Span {
    int first, end;
  };

  // Where all nine samples around each pixel, in every channel, are zero,
  // the derivatives and the magnitude are zero: a difference image is
  // mostly such pixels, so row r's gradient is worked out only over the
  // tiles of kTile columns with a non-zero sample in reach, and the rest set
  // to zero.
  void make(const Row &row, int r) {
    if (r < 0 || r >= src_.rows) {
      std::fill(row.mag, row.mag + cols_, Sample{0});
      return;
    }
    const int rows = src_.rows;
    const uchar *above = tiles_in_reach(std::max(r - 1, 0));
    const uchar *centre = tiles_in_reach(r);
    const uchar *below = tiles_in_reach(std::min(r + 1, rows - 1));
    spans_.clear();
    for (int t = 0; t < tiles_; ++t) {
      if ((above[t] | centre[t] | below[t]) == 0)
        continue;
      const int first = t * kTile;
      const int end = std::min(cols_, first + kTile);
      if (!spans_.empty() && spans_.back().end == first)
        spans_.back().end = end;
      else
        spans_.push_back({first, end});
    }
    int zero_from = 0;
    for (const Span &span : spans_) {
      zero(row, zero_from, span.first);
      zero_from = span.end;
    }
    zero(row, zero_from, cols_);
    if (spans_.empty())
      return;
    switch (cn_) {
    case 1:
      gradient<1>(row, r);
      break;
    case 2:
      gradient<2>(row, r);
      break;
    case 3:
      gradient<3>(row, r);
      break;
    default:
      gradient<4>(row, r);
      break;
    }
  }

  static void zero(const Row &row, int first, int end) {
    if (first >= end)
      return;
    std::fill(row.mag + first, row.mag + end, Sample{0});
    std::fill(row.dx + first, row.dx + end, Sample{0});
    std::fill(row.dy + first, row.dy + end, Sample{0});
  }

  // Sobel's derivatives of row r and the magnitudes (plane_gradient), of
  // the channel with the greatest magnitude, over spans_.
  template <int CN> void gradient(const Row &row, int r) {
    const int rows = src_.rows;
    if constexpr (CN == 1) {
      for (const Span &span : spans_)
        gradient_of_plane(src_.ptr<uchar>(std::max(r - 1, 0)), src_.ptr<uchar>(r),
                          src_.ptr<uchar>(std::min(r + 1, rows - 1)), 0, span, row.dx, row.dy,
                          row.mag);
    } else {
      // Each channel on its own plane, so that every loop, the choice of
      // channel too, runs over contiguous samples and is vectorised.
      const uchar *above = planes<CN>(std::max(r - 1, 0));
      const uchar *centre = planes<CN>(r);
      const uchar *below = planes<CN>(std::min(r + 1, rows - 1));
      const size_t plane = size_t(cols_);
      for (const Span &span : spans_) {
        for (int c = 0; c < CN; ++c)
          gradient_of_plane(above + c * plane, centre + c * plane, below + c * plane, c, span,
                            gx_.data() + c * plane, gy_.data() + c * plane, gm_.data() + c * plane);
        const size_t at = size_t(span.first);
        choose_channel<CN>(gm_.data() + at, gx_.data() + at, gy_.data() + at, plane,
                           span.end - span.first, row.mag + at, row.dx + at, row.dy + at);
      }
    }
  }

  // The gradient of one channel's samples of three rows over a span, with
  // the vertical sums in the channel's own part of the working rows.
  void gradient_of_plane(const uchar *above, const uchar *centre, const uchar *below, int c,
                         Span span, Sample *gx, Sample *gy, Sample *gm) {
    const int n = cols_;
    Sample *vs = vsum_.data() + size_t(c) * size_t(n + 2) + 1;
    Sample *vd = vdiff_.data() + size_t(c) * size_t(n + 2) + 1;
    plane_gradient(above, centre, below, n, span.first, span.end, vs, vd, gx, gy, gm);
  }

  // For each tile of row r, whether a sample of its columns or of the one
  // either side is not zero; kept for the four rows asked for last, as
  // each row is asked for by three gradient rows in rising order.
  const uchar *tiles_in_reach(int r) {
    auto [oldest, found] = kept_row(marks_, r);
    if (found)
      return oldest->samples.data();
    const uchar *in = src_.ptr<uchar>(r);
    const size_t cn = size_t(cn_);
    for (int t = 0; t < tiles_; ++t) {
      const size_t first = size_t(std::max(t * kTile - 1, 0)) * cn;
      const size_t end = size_t(std::min(t * kTile + kTile + 1, cols_)) * cn;
      uchar any = 0;
      for (size_t k = first; k < end; ++k)
        any |= in[k];
      oldest->samples[size_t(t)] = any;
    }
    oldest->row = r;
    return oldest->samples.data();
  }

  // Row r of the image split into one plane of `cols_` samples per
  // channel. Rows are asked for in rising order, each by three gradient
  // rows, so four kept rows split each row once.
  template <int CN> const uchar *planes(int r) {
    auto [oldest, found] = kept_row(planes_, r);
    if (found)
      return oldest->samples.data();
    const uchar *in = src_.ptr<uchar>(r);
    uchar *out = oldest->samples.data();
    const size_t plane = size_t(cols_);
    const int n = cols_;
    int j = 0;
    if constexpr (CN == 3)
      j = split_three_planes(in, n, out, out + plane, out + 2 * plane);
    for (; j < n; ++j)
      for (int c = 0; c < CN; ++c)
        out[size_t(c) * plane + size_t(j)] = in[j * CN + c];
    oldest->row = r;
    return out;
  }

  // Something worked out for one row of the image: its planes, or its
  // tiles' marks.
  struct KeptRow {
    int row = -1;
    std::vector<uchar> samples;
  };

  // The kept row for row r, and true; or the one kept longest, to be
  // worked out again for r, and false.
  static std::pair<KeptRow *, bool> kept_row(KeptRow (&kept)[4], int r) {
    KeptRow *oldest = &kept[0];
    for (KeptRow &row : kept) {
      if (row.row == r)
        return {&row, true};
      if (row.row < oldest->row)
        oldest = &row;
    }
    return {oldest, false};
  }

  static constexpr int kTile = 32;

  const cv::Mat &src_;
  const int cols_;
  const int cn_;
  const int tiles_ = (cols_ + kTile - 1) / kTile;
  std::vector<Sample> vsum_, vdiff_;
  std::vector<Sample> gx_, gy_, gm_;
  std::vector<Sample> mag_, dx_, dy_;
  Row slot_[3];
  KeptRow planes_[4];
  KeptRow marks_[4];
  std::vector<Span> spans_;
};

// cv::Canny's non-maximum suppression of one pixel with a magnitude above
// the low threshold: along the nearest of the horizontal, vertical and two
// diagonal directions, strictly greater than the neighbour on one side and
// at least the one on the other (strictly both on diagonals).
inline uchar suppress(const GradientRows &g, int j, int high) {
  const Sample *p = g.previous().mag;
  const Sample *a = g.current().mag;
  const Sample *n = g.next().mag;
  const int m = a[j];
  const int xs = g.current().dx[j];
  const int ys = g.current().dy[j];
  const int x = std::abs(xs);
  const int y = std::abs(ys) << 15;
  const int tg22x = x * kTg22;
  bool peak;
  if (y < tg22x) {
    peak = m > a[j - 1] && m >= a[j + 1];
  } else {
    const int tg67x = tg22x + (x << 16);
    if (y > tg67x) {
      peak = m > p[j] && m >= n[j];
    } else {
      const int s = (xs ^ ys) < 0 ? -1 : 1;
      peak = m > p[j - s] && m > n[j + s];
    }
  }
  if (!peak)
    return kNone;
  return m > high ? kStrong : kMaybe;
}

// The states of 16 pixels from column j on, as suppress() gives them for
// pixels over the low threshold and "none" for the rest, with AVX2 where
// the processor has it: every direction's test is made for every pixel and
// the pixel's own direction picks one. The magnitudes fit 16 bits; the
// direction tests, as in suppress(), need 32. (Lambdas would not inherit
// the target attribute, so the helpers are functions.)
#if defined(__x86_64__)
#define TOVAREL_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

TOVAREL_AVX2 __m256i load16(const Sample *at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

// Where |dy| << 15 < |dx| * tg22 (horizontal) and where |dy| << 15 is over
// that plus |dx| << 16 (vertical), for eight pixels in 32-bit lanes.
TOVAREL_AVX2 void direction_tests(__m128i ax, __m128i ay, __m256i &horizontal, __m256i &vertical) {
  const __m256i x = _mm256_cvtepi16_epi32(ax);
  const __m256i y = _mm256_slli_epi32(_mm256_cvtepi16_epi32(ay), 15);
  const __m256i tg22x = _mm256_mullo_epi32(x, _mm256_set1_epi32(kTg22));
  const __m256i tg67x = _mm256_add_epi32(tg22x, _mm256_slli_epi32(x, 16));
  horizontal = _mm256_cmpgt_epi32(tg22x, y);
  vertical = _mm256_cmpgt_epi32(y, tg67x);
}

// Two masks of eight 32-bit lanes as one of sixteen 16-bit lanes, in order
// (the pack works within each 128-bit half).
TOVAREL_AVX2 __m256i narrow(__m256i first, __m256i second) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
}

TOVAREL_AVX2 __m256i at_least(__m256i m, __m256i v) {
  return _mm256_xor_si256(_mm256_cmpgt_epi16(v, m), _mm256_set1_epi16(-1));
}

[[gnu::target("avx2")]] void suppress_16_avx2(const GradientRows &g, int j, Sample low, Sample high,
                                              uchar *out) {
  const Sample *p = g.previous().mag + j;
  const Sample *a = g.current().mag + j;
  const Sample *n = g.next().mag + j;
  const __m256i m = load16(a);
  const __m256i xs = load16(g.current().dx + j);
  const __m256i ys = load16(g.current().dy + j);

  const __m256i ax = _mm256_abs_epi16(xs);
  const __m256i ay = _mm256_abs_epi16(ys);
  __m256i h_first, v_first, h_second, v_second;
  direction_tests(_mm256_castsi256_si128(ax), _mm256_castsi256_si128(ay), h_first, v_first);
  direction_tests(_mm256_extracti128_si256(ax, 1), _mm256_extracti128_si256(ay, 1), h_second,
                  v_second);
  const __m256i horizontal = narrow(h_first, h_second);
  const __m256i vertical = narrow(v_first, v_second);

  const __m256i peak_h =
      _mm256_and_si256(_mm256_cmpgt_epi16(m, load16(a - 1)), at_least(m, load16(a + 1)));
  const __m256i peak_v = _mm256_and_si256(_mm256_cmpgt_epi16(m, load16(p)), at_least(m, load16(n)));
  // Diagonal: up-left and down-right where dx and dy have the same sign,
  // up-right and down-left where they differ.
  const __m256i differ = _mm256_cmpgt_epi16(_mm256_setzero_si256(), _mm256_xor_si256(xs, ys));
  const __m256i up = _mm256_blendv_epi8(load16(p - 1), load16(p + 1), differ);
  const __m256i down = _mm256_blendv_epi8(load16(n + 1), load16(n - 1), differ);
  const __m256i peak_d = _mm256_and_si256(_mm256_cmpgt_epi16(m, up), _mm256_cmpgt_epi16(m, down));
  const __m256i peak =
      _mm256_blendv_epi8(_mm256_blendv_epi8(peak_d, peak_v, vertical), peak_h, horizontal);

  const __m256i counts = _mm256_and_si256(peak, _mm256_cmpgt_epi16(m, _mm256_set1_epi16(low)));
  const __m256i strong = _mm256_cmpgt_epi16(m, _mm256_set1_epi16(high));
  const __m256i state = _mm256_blendv_epi8(
      _mm256_set1_epi16(kNone),
      _mm256_blendv_epi8(_mm256_set1_epi16(kMaybe), _mm256_set1_epi16(kStrong), strong), counts);
  _mm_storeu_si128(
      reinterpret_cast<__m128i *>(out + j),
      _mm_packus_epi16(_mm256_castsi256_si128(state), _mm256_extracti128_si256(state, 1)));
}
#undef TOVAREL_AVX2
#endif

// Rows [first, last) of the state map, each written where `row_at(r)`
// says. The band reads source rows first - 2 to last + 1, in rising order:
// once row r is made, no row above r + 1 is read again. Each band makes
// its own gradient rows, including one row beyond each end, so bands share
// nothing but the map's distinct rows.
template <class RowAt>
void suppress_band(const cv::Mat &src, int first, int last, int low, int high, RowAt row_at) {
  const int cols = src.cols;
  GradientRows g(src);
  g.start(first);
  // Most pixels of a difference image lie far below the low threshold: a
  // block whose greatest magnitude is no more than it is left at "none".
  constexpr int kBlock = 16;
#if defined(__x86_64__)
  const bool avx2 = has_avx2();
  // Magnitudes lie in 0 to 2040, so thresholds beyond 16 bits compare alike
  // when clamped.
  const auto clamp16 = [](int t) { return Sample(std::clamp(t, -32768, 32767)); };
  const Sample low16 = clamp16(low);
  const Sample high16 = clamp16(high);
#endif
  for (int r = first; r < last; ++r) {
    g.advance(r + 1);
    uchar *out = row_at(r);
    const Sample *a = g.current().mag;
    int j = 0;
    for (; j + kBlock <= cols; j += kBlock) {
      Sample top = 0;
      for (int k = 0; k < kBlock; ++k)
        top = std::max(top, a[j + k]);
      if (top <= low) {
        std::memset(out + j, kNone, kBlock);
        continue;
      }
#if defined(__x86_64__)
      if (avx2) {
        suppress_16_avx2(g, j, low16, high16, out);
        continue;
      }
#endif
      for (int k = j; k < j + kBlock; ++k)
        out[k] = a[k] > low ? suppress(g, k, high) : kNone;
    }
    for (; j < cols; ++j)
      out[j] = a[j] > low ? suppress(g, j, high) : kNone;
  }
}

// Grows every strong pixel through the 8-connected "maybe" pixels, depth
// first with an explicit stack, as cv::Canny's hysteresis does; the result
// depends only on connectivity, so one pass in scan order over the whole map
// gives the same edges as OpenCV's per-band passes. The map has no frame:
// only pixels on the image's border need their neighbours bounds-checked.
void grow_edges(cv::Mat &map) {
  const int rows = map.rows;
  const int cols = map.cols;
  const ptrdiff_t step = static_cast<ptrdiff_t>(map.step);
  struct Near {
    int dr, dc;
    ptrdiff_t offset;
  };
  const Near around[8] = {{-1, -1, -step - 1}, {-1, 0, -step},  {-1, 1, -step + 1},
                          {0, -1, -1},         {0, 1, 1},       {1, -1, step - 1},
                          {1, 0, step},        {1, 1, step + 1}};
  struct At {
    int r, c;
  };
  std::vector<At> stack;
  const unsigned inner_rows = unsigned(rows - 2);
  const unsigned inner_cols = unsigned(cols - 2);
  for (int r = 0; r < rows; ++r) {
    uchar *const row = map.ptr<uchar>(r);
    uchar *p = row;
    uchar *const end = row + cols;
    while ((p = static_cast<uchar *>(std::memchr(p, kStrong, size_t(end - p)))) != nullptr) {
      *p = kGrown;
      stack.push_back({r, int(p - row)});
      while (!stack.empty()) {
        const At at = stack.back();
        stack.pop_back();
        uchar *const m = map.ptr<uchar>(at.r) + at.c;
        if (unsigned(at.r - 1) < inner_rows && unsigned(at.c - 1) < inner_cols) {
          for (const Near &n : around)
            if (m[n.offset] == kMaybe) {
              m[n.offset] = kGrown;
              stack.push_back({at.r + n.dr, at.c + n.dc});
            }
        } else {
          for (const Near &n : around) {
            const int nr = at.r + n.dr;
            const int nc = at.c + n.dc;
            if (nr >= 0 && nr < rows && nc >= 0 && nc < cols && m[n.offset] == kMaybe) {
              m[n.offset] = kGrown;
              stack.push_back({nr, nc});
            }
          }
        }
      }
      ++p;
    }
  }
}

// The suppression is local, so bands of rows go to OpenCV's threads; bands
// of few rows would spend more on their extra gradient rows than they save.
int band_count(int rows) {
  constexpr int kMinBandRows = 32;
  return std::min(opencv_threads(), std::max(1, rows / kMinBandRows));
}

int band_first_row(int rows, int bands, int b) { return int(int64_t(rows) * b / bands); }

template <class Work> void for_each_band(int bands, const Work &work) {
  const auto range = [&](const cv::Range &r) {
    for (int b = r.start; b < r.end; ++b)
      work(b);
  };
  if (bands == 1)
    range(cv::Range(0, 1));
  else
    cv::parallel_for_(cv::Range(0, bands), range, bands);
}

// The same growth over the map inside `framed`, whose frame one pixel wide
// is set to "none" first: no grown pixel then needs a check of the map's
// bounds, and the pixels waiting to grow from are kept as pointers. Each
// pixel's eight neighbours are tested at once into a mask, whose set bits
// are then taken in turn: a test and branch per neighbour mispredicted
// often enough to take half the time on large changes. The edges grown are
// the same in any order, as they are those joined to a strong pixel.
void grow_framed_edges(cv::Mat &framed) {
  const int rows = framed.rows - 2;
  const int cols = framed.cols - 2;
  std::memset(framed.ptr<uchar>(0), kNone, size_t(cols) + 2);
  std::memset(framed.ptr<uchar>(rows + 1), kNone, size_t(cols) + 2);
  for (int r = 1; r <= rows; ++r) {
    framed.ptr<uchar>(r)[0] = kNone;
    framed.ptr<uchar>(r)[cols + 1] = kNone;
  }
  const ptrdiff_t step = static_cast<ptrdiff_t>(framed.step);
  const ptrdiff_t around[8] = {-step - 1, -step, -step + 1, -1, 1, step - 1, step, step + 1};
  std::vector<uchar *> stack;
  for (int r = 1; r <= rows; ++r) {
    uchar *p = framed.ptr<uchar>(r) + 1;
    uchar *const end = p + cols;
    while ((p = static_cast<uchar *>(std::memchr(p, kStrong, size_t(end - p)))) != nullptr) {
      *p = kGrown;
      stack.push_back(p);
      while (!stack.empty()) {
        uchar *const m = stack.back();
        stack.pop_back();
        unsigned maybe = 0;
        for (int k = 0; k < 8; ++k)
          maybe |= unsigned(m[around[k]] == kMaybe) << k;
        for (; maybe != 0; maybe &= maybe - 1) {
          uchar *const n = m + around[__builtin_ctz(maybe)];
          *n = kGrown;
          stack.push_back(n);
        }
      }
      ++p;
    }
  }
}

// 255 where an edge was grown, else 0. The bounds are read once: a store
// through the row could otherwise change the matrix's own fields, and the
// loop would neither keep them nor be vectorised.
void states_to_edges(cv::Mat &map) {
  const int rows = map.rows;
  const size_t cols = size_t(map.cols);
  for (int r = 0; r < rows; ++r) {
    uchar *const state = map.ptr<uchar>(r);
    for (size_t j = 0; j < cols; ++j)
      state[j] = static_cast<uchar>(-(state[j] >> 1));
  }
}

} // namespace

void canny_edges(const cv::Mat &src, cv::Mat &edges, int low, int high,
                 const std::function<void()> &one_core_left) {
  if (src.dims != 2 || src.empty() || src.depth() != CV_8U || src.channels() > 4 ||
      &src == &edges) {
    cv::Canny(src, edges, low, high, 3, false);
    return;
  }
  if (low > high)
    std::swap(low, high);
  // The edge map holds the states until the last pass turns them into
  // edges; cv::Canny, which keeps them apart, takes an edge map that shares
  // the source's memory.
  const auto span = [](const cv::Mat &m) { return std::make_pair(m.datastart, m.dataend); };
  if (!edges.empty() && span(edges).first < span(src).second &&
      span(src).first < span(edges).second) {
    cv::Canny(src, edges, low, high, 3, false);
    return;
  }
  edges.create(src.rows, src.cols, CV_8U);
  const int bands = band_count(src.rows);
  for_each_band(bands, [&](int b) {
    suppress_band(src, band_first_row(src.rows, bands, b), band_first_row(src.rows, bands, b + 1),
                  low, high, [&edges](int r) { return edges.ptr<uchar>(r); });
  });
  if (one_core_left)
    one_core_left();
  grow_edges(edges);
  states_to_edges(edges);
}

cv::Mat canny_edges_over_source(const cv::Mat &image, cv::Rect part, int low, int high,
                                const std::function<void()> &one_core_left) {
  CV_Assert(image.dims == 2 && image.depth() == CV_8U && image.channels() <= 4 &&
            image.isContinuous() && !part.empty() && (part & cv::Rect({}, image.size())) == part);
  if (low > high)
    std::swap(low, high);
  const cv::Mat src = image(part);
  const int rows = part.height;
  const int cols = part.width;
  uchar *const memory = image.data;
  uchar *const memory_end = memory + image.total() * image.elemSize();
  const size_t line = image.step[0];
  const size_t framed_step = size_t(cols) + 2;
  const size_t column = size_t(part.x) * image.elemSize();
  // Where the line of source row r begins, and where the row itself does;
  // rows past the last are never read.
  const auto line_of = [&](int r) { return memory + size_t(part.y + r) * line; };
  const auto source_row = [&](int r) { return r >= rows ? memory_end : line_of(r) + column; };
  // A framed row must take no more than a line, so that rows made keep
  // clear of rows to be read, the more so the further down.
  if (framed_step > line || size_t(rows + 2) * framed_step > size_t(memory_end - memory))
    return {};

  // Band b's edge rows go one after another from its base: the first band's
  // straight to their place in the framed map at the start of the memory,
  // each later band's over its own source lines from its third on (the band
  // before reads down to its second), to be moved into place once every
  // band is done. A band's first few rows would land on a row it has still
  // to read: it keeps them aside and writes them last.
  struct Band {
    int first, last;
    uchar *base;
    int held;
  };
  const int bands = band_count(rows);
  std::vector<Band> layout(static_cast<size_t>(bands));
  constexpr int kMostHeld = 4;
  for (int b = 0; b < bands; ++b) {
    Band &band = layout[size_t(b)];
    band.first = band_first_row(rows, bands, b);
    band.last = band_first_row(rows, bands, b + 1);
    band.base = b == 0 ? memory + framed_step : line_of(band.first + 2);
    const auto end_of = [&](int k) { return band.base + size_t(k + 1) * framed_step; };
    band.held = 0;
    while (band.held < band.last - band.first &&
           end_of(band.held) > source_row(band.first + band.held + 1))
      ++band.held;
    // The next band reads from the line two above its first row on.
    const uchar *const next_reads = b + 1 < bands ? line_of(band.last - 2) : memory_end;
    if (band.held > kMostHeld || end_of(band.last - band.first - 1) > next_reads)
      return {};
  }

  for_each_band(bands, [&](int b) {
    const Band &band = layout[size_t(b)];
    std::vector<uchar> held(size_t(band.held) * size_t(cols));
    const auto row_at = [&](int r) {
      const int k = r - band.first;
      return k < band.held ? held.data() + size_t(k) * size_t(cols)
                           : band.base + size_t(k) * framed_step + 1;
    };
    suppress_band(src, band.first, band.last, low, high, row_at);
    for (int k = 0; k < band.held; ++k)
      std::memcpy(band.base + size_t(k) * framed_step + 1, held.data() + size_t(k) * size_t(cols),
                  size_t(cols));
  });
  if (one_core_left)
    one_core_left();
  // Each band's rows moved down into place, in order: a band's place lies
  // below its rows and ends before the next band's begin.
  for (size_t b = 1; b < layout.size(); ++b)
    std::memmove(memory + size_t(layout[b].first + 1) * framed_step, layout[b].base,
                 size_t(layout[b].last - layout[b].first) * framed_step);

  cv::Mat framed(rows + 2, cols + 2, CV_8UC1, memory, framed_step);
  grow_framed_edges(framed);
  cv::Mat edges = framed(cv::Rect(1, 1, cols, rows));
  states_to_edges(edges);
  return framed;
}
