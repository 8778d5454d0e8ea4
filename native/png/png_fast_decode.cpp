// What cv::imread(path, IMREAD_COLOR) of OpenCV 4.6 does with a PNG file,
// redone for the files browsers and screenshot tools write.
//
// OpenCV's PngDecoder (modules/imgcodecs/src/grfmt_png.cpp) reads the file
// with libpng 1.6: png_read_info up to the first IDAT, then, for a
// three-channel destination, png_set_strip_alpha, png_set_bgr and
// png_read_image into the rows of a CV_8UC3 matrix that imread made with
// Mat::create, then png_read_end up to IEND. For 8-bit RGB and RGBA that is:
// inflate the IDAT stream, undo each row's filter, store blue, green, red and
// drop alpha. libpng neither applies gamma (nobody asks it to) nor changes a
// sample for tEXt, tIME or pHYs; everything else it may act on (tRNS, PLTE,
// eXIf, which imread turns into a rotation), may warn about on standard
// error (a bad ancillary CRC, iCCP, sRGB, gAMA and cHRM checks, a duplicate,
// an out-of-place chunk, extra compressed data, a bad Adler-32) or may fail
// on is left to OpenCV. imread also asserts OpenCV's size limits, which the
// environment can change; libpng refuses a side over 1,000,000 and an IDAT
// chunk over its own limit.
//
// libpng inflates with zlib, about half of imread's time on a screenshot;
// the reader's own inflating (native/png/zlib_inflate.h) keeps zlib's rules
// at three to ten times zlib's speed, and libdeflate checks the Adler-32.
#include "native/png/png_fast_decode.h"

#include "native/memory/mat_internals.h"
#include "native/memory/populate.h"
#include "native/png/png_chunks.h"
#include "native/png/zlib_inflate.h"

#include <libdeflate.h>

#ifdef __SSE2__
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

using png_chunks::is_type;
using png_chunks::read_u32;

// libpng's PNG_USER_WIDTH_MAX and PNG_USER_HEIGHT_MAX (Debian's pnglibconf.h).
constexpr uint32_t kLibpngMaxSide = 1000000;
// libpng's PNG_USER_CHUNK_MALLOC_MAX: a longer chunk fails, unless it is an
// IDAT within the limit of png_check_chunk_length.
constexpr uint32_t kLibpngChunkMax = 8000000;
// OpenCV's defaults for CV_IO_MAX_IMAGE_WIDTH, _HEIGHT and _PIXELS.
constexpr uint64_t kOpenCvMaxSide = uint64_t{1} << 20;
constexpr uint64_t kOpenCvMaxPixels = uint64_t{1} << 30;
// libpng counts text chunks against a cache of 1000 and warns when it is
// full; far fewer are taken here.
constexpr int kMaxTextChunks = 100;

// The header fields this reader takes.
struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0; // 3 for RGB, 4 for RGBA
};

bool opencv_limits_changed() {
  return std::getenv("OPENCV_IO_MAX_IMAGE_WIDTH") != nullptr ||
         std::getenv("OPENCV_IO_MAX_IMAGE_HEIGHT") != nullptr ||
         std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS") != nullptr;
}

bool read_header(const uint8_t *data, uint32_t length, Header &header) {
  if (length != 13)
    return false;
  header.width = read_u32(data);
  header.height = read_u32(data + 4);
  const uint8_t depth = data[8], colour = data[9];
  const uint8_t compression = data[10], filter = data[11], interlace = data[12];
  if (depth != 8 || (colour != 2 && colour != 6) || compression != 0 || filter != 0 ||
      interlace != 0)
    return false;
  header.channels = colour == 2 ? 3 : 4;
  const uint64_t width = header.width, height = header.height;
  return width > 0 && height > 0 && width <= kLibpngMaxSide && height <= kLibpngMaxSide &&
         width <= kOpenCvMaxSide && height <= kOpenCvMaxSide &&
         width * height <= kOpenCvMaxPixels && !opencv_limits_changed();
}

// libpng's png_check_chunk_length for an IDAT chunk: the larger of its chunk
// limit and the filtered image's size plus zlib's worst-case overhead.
uint64_t idat_chunk_limit(const Header &header) {
  constexpr uint64_t kUint31Max = 0x7fffffff;
  uint64_t row_factor = uint64_t{header.width} * uint64_t(header.channels) + 1;
  uint64_t limit =
      header.height > 0xffffffffu / row_factor ? kUint31Max : header.height * row_factor;
  row_factor = std::min<uint64_t>(row_factor, 32566);
  limit += 6 + 5 * (limit / row_factor + 1);
  return std::max<uint64_t>(kLibpngChunkMax, std::min(limit, kUint31Max));
}

// tIME as png_set_tIME accepts it without a warning.
bool valid_time(const uint8_t *data, uint32_t length) {
  if (length != 7)
    return false;
  const uint8_t month = data[2], day = data[3], hour = data[4], minute = data[5], second = data[6];
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
         second <= 60;
}

struct Span {
  uint8_t *data;
  size_t size;
};

// Walks the chunks, checking every CRC and the order libpng reads them in
// without a word; collects the IDAT data. False for anything else.
bool read_chunks(uint8_t *bytes, size_t size, Header &header, std::vector<Span> &idat) {
  using png_chunks::kChunkOverhead;
  if (size < png_chunks::kSignature.size() ||
      !std::equal(png_chunks::kSignature.begin(), png_chunks::kSignature.end(), bytes))
    return false;
  enum class Stage { at_header, before_data, data, after_data } stage = Stage::at_header;
  bool seen_time = false, seen_phys = false;
  int text_chunks = 0;
  for (size_t at = png_chunks::kSignature.size();;) {
    if (size - at < kChunkOverhead)
      return false;
    const uint32_t length = read_u32(bytes + at);
    const uint8_t *type = bytes + at + 4;
    uint8_t *data = bytes + at + 8;
    if (length > png_chunks::kMaxChunkLength || size - at - kChunkOverhead < length ||
        png_chunks::chunk_crc(type, length) != read_u32(data + length))
      return false;
    at += kChunkOverhead + length;
    const bool is_idat = is_type(type, "IDAT");
    if (stage == Stage::at_header) {
      if (!is_type(type, "IHDR") || !read_header(data, length, header))
        return false;
      stage = Stage::before_data;
    } else if (is_idat) {
      // libpng warns of an IDAT after another chunk has followed the first
      // run of them.
      if (stage == Stage::after_data || length > idat_chunk_limit(header))
        return false;
      idat.push_back({data, length});
      stage = Stage::data;
    } else if (is_type(type, "IEND")) {
      // IEND ends libpng's reading; anything after it is left to OpenCV too.
      return stage != Stage::before_data && length == 0 && at == size;
    } else {
      if (stage == Stage::data)
        stage = Stage::after_data;
      if (length > kLibpngChunkMax)
        return false;
      if (is_type(type, "tEXt")) {
        if (++text_chunks > kMaxTextChunks)
          return false;
      } else if (is_type(type, "tIME")) {
        if (seen_time || !valid_time(data, length))
          return false;
        seen_time = true;
      } else if (is_type(type, "pHYs")) {
        if (seen_phys || stage != Stage::before_data || length != 9)
          return false;
        seen_phys = true;
      } else {
        return false;
      }
    }
  }
}

// The zlib header as zlib and libpng accept it: deflate, no preset
// dictionary, the check bits right. zlib uses the window the header names
// and fails on a match reaching further back, where libdeflate always allows
// 32 KiB; with a smaller window the stream is taken only when the whole
// output fits in it, so no match can reach beyond it.
bool zlib_header_ok(const uint8_t *stream, size_t size, size_t output_size) {
  if (size < 2)
    return false;
  const unsigned cmf = stream[0], flg = stream[1];
  const unsigned window_bits = (cmf >> 4) + 8;
  return (cmf & 0x0f) == 8 && window_bits <= 15 && (cmf * 256 + flg) % 31 == 0 &&
         (flg & 0x20) == 0 && (window_bits == 15 || output_size <= (size_t{1} << window_bits));
}

// Joins the IDAT data where they lie, each chunk's moved down over the
// framing before it, once every CRC has been checked.
Span join(const std::vector<Span> &idat) {
  uint8_t *start = idat.front().data;
  size_t size = 0;
  for (const Span &span : idat) {
    std::memmove(start + size, span.data, span.size);
    size += span.size;
  }
  return {start, size};
}

// The Paeth predictor without branches: the row's serial dependency runs
// through it, pixel by pixel.
inline int paeth(int left, int up, int up_left) {
  const int pa = std::abs(up - up_left);
  const int pb = std::abs(left - up_left);
  const int pc = std::abs(left + up - 2 * up_left);
  const int near_up = pb <= pc ? up : up_left;
  return pa <= pb && pa <= pc ? left : near_up;
}

#if defined(__x86_64__)
// The first pixels of a row reordered with SSSE3's byte shuffle, 16 bytes
// read at a time, of which 15 (five RGB pixels) or 12 (four RGBA ones) are
// written back as BGR; returns how many pixels it reordered, and the caller
// reorders the rest one by one. Each store reaches one pixel past the
// pixels it writes, over input already read (the output never runs ahead
// of the input) and output the next step writes; the loop stops short of
// the row's last pixels, so no store passes the row's end.
template <int Bpp>
[[gnu::target("ssse3")]] uint32_t reorder_ssse3(const uint8_t *in, uint8_t *out, uint32_t width) {
  constexpr uint32_t kPixels = Bpp == 3 ? 5 : 4;
  const __m128i order = Bpp == 3
                            ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15)
                            : _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  uint32_t x = 0;
  // The 16-byte load must stay within the row's Bpp * width bytes, and the
  // store within its 3 * width.
  for (; x + kPixels + 1 < width; x += kPixels, in += kPixels * Bpp, out += kPixels * 3) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pixels, order));
  }
  return x;
}
#endif

// Each channel's samples are filtered on their own (the left, upper and
// upper-left neighbours are the same channel's), so the rows are first
// reordered into the image as blue, green, red, dropping alpha, and the
// filters are undone there, three bytes to a pixel, with the row above in
// the image as the upper neighbour.
//
// The rows are inflated into the image's own memory and reordered where
// they lie: output row y starts at y * 3w, at or before its inflated row's
// start y * (Bpp w + 1) + 1, and every pixel is read before it is written,
// so nothing is overwritten before it is read, and no second buffer the
// size of the image is needed.
template <int Bpp> void reorder(const uint8_t *in, uint8_t *out, uint32_t width) {
  uint32_t x = 0;
#if defined(__x86_64__)
  static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
  if (has_ssse3) {
    x = reorder_ssse3<Bpp>(in, out, width);
    in += size_t{x} * Bpp;
    out += size_t{x} * 3;
  }
#endif
  for (; x < width; ++x, in += Bpp, out += 3) {
    const uint8_t red = in[0], green = in[1], blue = in[2];
    out[0] = blue;
    out[1] = green;
    out[2] = red;
  }
}

#ifdef __SSE2__
// One Paeth step on 16-bit lanes: the sample `filtered` plus the left (a),
// upper (b) or upper-left (c) neighbour, as the predictor picks. The new
// sample is the filtered one plus one of the three, so all three sums are
// made before the choice, off the chain through the left neighbour: that
// chain is then the choice alone, eight steps instead of ten.
[[gnu::always_inline]] inline __m128i paeth_step(__m128i filtered, __m128i left, __m128i above,
                                                 __m128i up_left) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_byte = _mm_set1_epi16(0xff);
  const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  const auto sum = [&](__m128i a, __m128i b) {
    return _mm_and_si128(_mm_add_epi16(a, b), low_byte);
  };
  const __m128i up_minus_corner = _mm_sub_epi16(above, up_left);
  const __m128i pa = abs16(up_minus_corner);
  const __m128i with_up = sum(filtered, above);
  const __m128i with_corner = sum(filtered, up_left);
  const __m128i with_left = sum(filtered, left);
  const __m128i left_minus_corner = _mm_sub_epi16(left, up_left);
  const __m128i pb = abs16(left_minus_corner);
  const __m128i pc = abs16(_mm_add_epi16(left_minus_corner, up_minus_corner));
  // Not left where pa > min(pb, pc); then the upper where pb <= pc, else
  // the upper-left.
  const __m128i not_left = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
  const __m128i take_corner = _mm_cmpgt_epi16(pb, pc);
  const __m128i other =
      _mm_or_si128(_mm_and_si128(take_corner, with_corner), _mm_andnot_si128(take_corner, with_up));
  return _mm_or_si128(_mm_and_si128(not_left, other), _mm_andnot_si128(not_left, with_left));
}

// The same step with the choice made from thresholds on the left neighbour
// (a), all of them from the upper (b) and upper-left (c) ones: a is taken
// when it is at most min(b, 3c - 2b) or at least max(b, 3c - 2b), else b
// when 2a is on b's side of 3c - b (or equal to it), else c. So the chain
// through a is three comparisons and two selections, about half the
// latency, for a few more instructions off it: faster for a row on its
// own, whose chain is all there is; two rows at once keep the step above,
// which is shorter where the instructions are what limits.
[[gnu::always_inline]] inline __m128i paeth_step_by_thresholds(__m128i filtered, __m128i left,
                                                               __m128i above, __m128i up_left) {
  const __m128i low_byte = _mm_set1_epi16(0xff);
  const auto sum = [&](__m128i a, __m128i b) {
    return _mm_and_si128(_mm_add_epi16(a, b), low_byte);
  };
  const __m128i with_up = sum(filtered, above);
  const __m128i with_corner = sum(filtered, up_left);
  const __m128i with_left = sum(filtered, left);
  const __m128i corner3 = _mm_add_epi16(_mm_add_epi16(up_left, up_left), up_left);
  const __m128i far_side = _mm_sub_epi16(corner3, _mm_add_epi16(above, above));
  const __m128i low = _mm_min_epi16(above, far_side);
  const __m128i high = _mm_max_epi16(above, far_side);
  // b below c: b is then on the low side of the midpoint 3c - b, taken
  // where 2a <= 3c - b; otherwise where 2a >= 3c - b, that is where
  // a > (3c - b - 1) >> 1.
  const __m128i up_is_lower = _mm_cmpgt_epi16(up_left, above);
  const __m128i middle = _mm_srai_epi16(
      _mm_sub_epi16(_mm_sub_epi16(corner3, _mm_add_epi16(above, _mm_set1_epi16(1))), up_is_lower),
      1);
  const __m128i between = _mm_and_si128(_mm_cmpgt_epi16(left, low), _mm_cmpgt_epi16(high, left));
  const __m128i take_up = _mm_xor_si128(_mm_cmpgt_epi16(left, middle), up_is_lower);
  const __m128i other =
      _mm_or_si128(_mm_and_si128(take_up, with_up), _mm_andnot_si128(take_up, with_corner));
  return _mm_or_si128(_mm_and_si128(between, other), _mm_andnot_si128(between, with_left));
}

// Three bytes put together in the low 16-bit lanes of a register: a
// three-byte memcpy goes through the stack and stalls the wider load after
// it.
[[gnu::always_inline]] inline __m128i load3(const uint8_t *p) {
  const uint32_t word = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(word)), _mm_setzero_si128());
}

[[gnu::always_inline]] inline void store3(uint8_t *p, uint64_t bytes) {
  p[0] = uint8_t(bytes);
  p[1] = uint8_t(bytes >> 8);
  p[2] = uint8_t(bytes >> 16);
}

// One Sub step on 16-bit lanes: the sample `filtered` plus the left one.
[[gnu::always_inline]] inline __m128i sub_step(__m128i filtered, __m128i left, __m128i /*above*/,
                                               __m128i /*up_left*/) {
  return _mm_and_si128(_mm_add_epi16(filtered, left), _mm_set1_epi16(0xff));
}

// One Average step on 16-bit lanes: the sample `filtered` plus the floor of
// the mean of the left and upper neighbours.
[[gnu::always_inline]] inline __m128i average_step(__m128i filtered, __m128i left, __m128i above,
                                                   __m128i /*up_left*/) {
  const __m128i mean = _mm_srli_epi16(_mm_add_epi16(left, above), 1);
  return _mm_and_si128(_mm_add_epi16(filtered, mean), _mm_set1_epi16(0xff));
}

// Pixel K (0 to 4) of 15 bytes held as 16-bit lanes, bytes 0-7 in `low`
// and 8-15 in `high`, in lanes 0-2; the lanes above hold what follows.
template <int K> [[gnu::always_inline]] inline __m128i pixel_of(__m128i low, __m128i high) {
  if constexpr (K == 0)
    return low;
  else if constexpr (K == 1)
    return _mm_srli_si128(low, 6);
  else if constexpr (K == 2)
    return _mm_or_si128(_mm_srli_si128(low, 12), _mm_slli_si128(high, 4));
  else if constexpr (K == 3)
    return _mm_srli_si128(high, 2);
  else
    return _mm_srli_si128(high, 8);
}

// Adds the pixel in lanes 0-2 of `pixel` (the other lanes zero) as pixel K
// of 15 bytes that follow one other byte, the 16 held as 16-bit lanes,
// bytes 0-7 in `low` and 8-15 in `high`.
template <int K>
[[gnu::always_inline]] inline void put_pixel(__m128i pixel, __m128i &low, __m128i &high) {
  if constexpr (K == 0) {
    low = _mm_or_si128(low, _mm_slli_si128(pixel, 2));
  } else if constexpr (K == 1) {
    low = _mm_or_si128(low, _mm_slli_si128(pixel, 8));
  } else if constexpr (K == 2) {
    low = _mm_or_si128(low, _mm_slli_si128(pixel, 14));
    high = _mm_srli_si128(pixel, 2);
  } else if constexpr (K == 3) {
    high = _mm_or_si128(high, _mm_slli_si128(pixel, 4));
  } else {
    high = _mm_or_si128(high, _mm_slli_si128(pixel, 10));
  }
}

// A row of a filter (Sub's, Average's or Paeth's `step`) a pixel at a
// time, its three samples in 16-bit lanes: a third of the instructions of
// the scalar loop. Five pixels at a time come from a 16-byte load and go
// back in a 16-byte store that starts a byte early, with the last sample
// made before, so that it ends where the next load starts: a load that
// overlapped a store still in flight would wait for it to be written.
template <auto step>
[[gnu::always_inline]] inline void undo_row_sse2(uint8_t *row, const uint8_t *up, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i pixel_lanes = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  const __m128i first_lane = _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, -1);
  __m128i left = zero, up_left = zero;
  const auto pixel_step = [&](size_t i) {
    const __m128i above = load3(up + i);
    left = step(load3(row + i), left, above, up_left);
    up_left = above;
    store3(row + i, uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(left, zero))));
  };
  pixel_step(0);
  size_t i = 3;
  for (; i + 16 <= n; i += 15) {
    const __m128i row_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
    const __m128i up_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + i));
    const __m128i row_low = _mm_unpacklo_epi8(row_bytes, zero);
    const __m128i row_high = _mm_unpackhi_epi8(row_bytes, zero);
    const __m128i up_low = _mm_unpacklo_epi8(up_bytes, zero);
    const __m128i up_high = _mm_unpackhi_epi8(up_bytes, zero);
    __m128i out_low = _mm_and_si128(_mm_srli_si128(left, 4), first_lane);
    __m128i out_high = zero;
    const auto one_step = [&]<int K>() {
      const __m128i above = pixel_of<K>(up_low, up_high);
      left = step(pixel_of<K>(row_low, row_high), left, above, up_left);
      up_left = above;
      put_pixel<K>(_mm_and_si128(left, pixel_lanes), out_low, out_high);
    };
    one_step.template operator()<0>();
    one_step.template operator()<1>();
    one_step.template operator()<2>();
    one_step.template operator()<3>();
    one_step.template operator()<4>();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i - 1), _mm_packus_epi16(out_low, out_high));
  }
  for (; i < n; i += 3)
    pixel_step(i);
}

// Two rows of a filter at once (Paeth's or Average's `step`), `row` and
// `next` below it, whose upper neighbours are `row` itself: pixel i of
// `row` in the low half of the register and pixel i - 1 of `next` in the
// high half, which needs exactly the pixels of `row` made in the steps
// before. The row's serial chain leaves the processor idle most of each
// step; the second row fills it. Five steps at a time take their samples
// from 16-byte loads and give them back in 16-byte stores, which costs a
// fraction of moving pixels three bytes at a time.
template <auto step>
[[gnu::always_inline]] inline void undo_two_rows_sse2(uint8_t *row, uint8_t *next,
                                                      const uint8_t *up, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_half = _mm_set_epi64x(0, -1);
  const __m128i pixel_lanes = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  // The first pixel of `row`, nothing of `next`: all its neighbours beyond
  // the left edge are zero.
  __m128i above = load3(up);
  __m128i made = _mm_and_si128(step(load3(row), zero, above, zero), low_half);
  store3(row, uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(made, zero))));
  __m128i up_left = above; // the high half, the pixel left of next's first, is zero
  const auto pixel_step = [&](size_t i) {
    // Above: pixel i of the row above, and pixel i - 1 of `row` just made.
    above = _mm_unpacklo_epi64(load3(up + i), made);
    const __m128i filtered = _mm_unpacklo_epi64(load3(row + i), load3(next + i - 3));
    const __m128i left = made;
    made = step(filtered, left, above, up_left);
    up_left = above;
    const uint64_t bytes = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(made, made)));
    store3(row + i, bytes);
    store3(next + i - 3, bytes >> 32);
  };
  if (n > 3)
    pixel_step(3);
  // Each store starts a byte early, with the last sample made before, as
  // in undo_row_sse2.
  const __m128i first_lane = _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, -1);
  size_t i = 6;
  for (; i + 16 <= n; i += 15) {
    const __m128i row_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
    const __m128i next_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(next + i - 3));
    const __m128i up_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + i));
    const __m128i row_low = _mm_unpacklo_epi8(row_bytes, zero);
    const __m128i row_high = _mm_unpackhi_epi8(row_bytes, zero);
    const __m128i next_low = _mm_unpacklo_epi8(next_bytes, zero);
    const __m128i next_high = _mm_unpackhi_epi8(next_bytes, zero);
    const __m128i up_low = _mm_unpacklo_epi8(up_bytes, zero);
    const __m128i up_high = _mm_unpackhi_epi8(up_bytes, zero);
    // The byte before each: the last sample of the pixel made before.
    __m128i row_out_low = _mm_and_si128(_mm_srli_si128(made, 4), first_lane);
    __m128i next_out_low = _mm_and_si128(_mm_srli_si128(made, 12), first_lane);
    __m128i row_out_high = zero, next_out_high = zero;
    const auto one_step = [&]<int K>() {
      above = _mm_unpacklo_epi64(pixel_of<K>(up_low, up_high), made);
      const __m128i filtered =
          _mm_unpacklo_epi64(pixel_of<K>(row_low, row_high), pixel_of<K>(next_low, next_high));
      made = step(filtered, made, above, up_left);
      up_left = above;
      put_pixel<K>(_mm_and_si128(made, pixel_lanes), row_out_low, row_out_high);
      put_pixel<K>(_mm_and_si128(_mm_srli_si128(made, 8), pixel_lanes), next_out_low,
                   next_out_high);
    };
    one_step.template operator()<0>();
    one_step.template operator()<1>();
    one_step.template operator()<2>();
    one_step.template operator()<3>();
    one_step.template operator()<4>();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i - 1),
                     _mm_packus_epi16(row_out_low, row_out_high));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(next + i - 4),
                     _mm_packus_epi16(next_out_low, next_out_high));
  }
  for (; i < n; i += 3)
    pixel_step(i);
  // The last pixel of `next` alone.
  above = _mm_unpacklo_epi64(zero, made);
  made = step(_mm_unpacklo_epi64(zero, load3(next + n - 3)), made, above, up_left);
  store3(next + n - 3, uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(made, made))) >> 32);
}

void unpaeth_two_rows_sse2(uint8_t *row, uint8_t *next, const uint8_t *up, size_t n) {
  undo_two_rows_sse2<paeth_step>(row, next, up, n);
}

void unaverage_two_rows_sse2(uint8_t *row, uint8_t *next, const uint8_t *up, size_t n) {
  undo_two_rows_sse2<average_step>(row, next, up, n);
}
#endif

// Undoes one filter over a row of `n` samples, three to a pixel; `up` is
// the row above, already undone (all zero above the first). The left and
// upper-left samples stay in registers, so no pixel waits for the store of
// the one before it.
template <int Filter> void unfilter(uint8_t *row, const uint8_t *up, size_t n) {
#ifdef __SSE2__
  if constexpr (Filter == 1) {
    undo_row_sse2<sub_step>(row, up, n);
    return;
  } else if constexpr (Filter == 3) {
    undo_row_sse2<average_step>(row, up, n);
    return;
  } else if constexpr (Filter == 4) {
    undo_row_sse2<paeth_step_by_thresholds>(row, up, n);
    return;
  }
#endif
  if constexpr (Filter == 2) {
    for (size_t i = 0; i < n; ++i)
      row[i] = uint8_t(row[i] + up[i]);
  } else {
    int left[3] = {}, up_left[3] = {};
    for (size_t i = 0; i < n; i += 3)
      for (int k = 0; k < 3; ++k) {
        const int above = up[i + size_t(k)];
        int v = row[i + size_t(k)];
        if constexpr (Filter == 1)
          v += left[k];
        else if constexpr (Filter == 3)
          v += (left[k] + above) >> 1;
        else
          v += paeth(left[k], above, up_left[k]);
        left[k] = v & 0xff;
        up_left[k] = above;
        row[i + size_t(k)] = uint8_t(v);
      }
  }
}

// Undoes filter type `filter` over a row as unfilter does; false for a
// type over 4, which libpng fails on ("bad adaptive filter value").
bool unfilter_row(unsigned filter, uint8_t *row, const uint8_t *up, size_t n) {
  switch (filter) {
  case 0:
    return true;
  case 1:
    unfilter<1>(row, up, n);
    return true;
  case 2:
    unfilter<2>(row, up, n);
    return true;
  case 3:
    unfilter<3>(row, up, n);
    return true;
  case 4:
    unfilter<4>(row, up, n);
    return true;
  default:
    return false;
  }
}

// Undoes the same filter over two rows, `row` and `next` below it: Paeth
// or Average on both at once where the processor allows, the others a row
// at a time.
void unfilter_two_rows(unsigned filter, uint8_t *row, uint8_t *next, const uint8_t *up, size_t n) {
#ifdef __SSE2__
  if (filter == 4) {
    unpaeth_two_rows_sse2(row, next, up, n);
    return;
  }
  if (filter == 3) {
    unaverage_two_rows_sse2(row, next, up, n);
    return;
  }
#endif
  unfilter_row(filter, row, up, n);
  unfilter_row(filter, next, row, n);
}

// Turns `buffer`, where the rows are being inflated (each a filter byte and
// the samples), into the image's rows from its start, as the inflater goes:
// a row is reordered and its filter undone as soon as the inflater reads
// none of the bytes it writes, while the bytes just inflated are still in
// the cache. Inflating a whole large image first and undoing the filters
// after read every byte back from memory. The Adler-32 is summed as the
// bytes come, before any of them is rewritten.
template <int Bpp> class RowsAsInflated {
public:
  RowsAsInflated(uint8_t *buffer, const Header &header)
      : buffer_(buffer), height_(header.height), width_(header.width),
        raw_row_(size_t{header.width} * Bpp + 1), samples_(size_t{header.width} * 3),
        zero_row_(samples_, 0), up_(zero_row_.data()) {}

  // The bytes before `produced` are inflated and final.
  void reached(size_t produced) {
    adler_ = libdeflate_adler32(adler_, buffer_ + summed_, produced - summed_);
    summed_ = produced;
    // A match reaches at most 32 KiB back from where the inflater writes.
    constexpr size_t kWindow = size_t{32} << 10;
    if (produced > kWindow)
      undo_rows(produced, produced - kWindow);
  }

  // Once all `size` bytes are inflated: whether their Adler-32 is
  // `expected` and every row's filter could be undone.
  bool finish(size_t size, uint32_t expected) {
    reached(size);
    undo_rows(size, size);
    return adler_ == expected && ok_ && y_ == height_;
  }

  static void tell(void *self, size_t produced) {
    static_cast<RowsAsInflated *>(self)->reached(produced);
  }

private:
  // Undoes the rows from y_ on whose bytes, and the next row's, lie before
  // `available`, and that write nothing at or after `writable`. A filter
  // type over 4, which libpng fails on ("bad adaptive filter value"), ends
  // the undoing and fails the decode.
  void undo_rows(size_t available, size_t writable) {
    while (ok_ && y_ < height_) {
      // Two rows are needed to see whether both are Paeth's or Average's.
      const uint32_t rows = y_ + 1 < height_ ? 2 : 1;
      if ((size_t{y_} + rows) * raw_row_ > available || (size_t{y_} + rows) * samples_ > writable)
        return;
      const uint8_t *in = buffer_ + size_t{y_} * raw_row_;
      uint8_t *row = buffer_ + size_t{y_} * samples_;
      const uint8_t filter = in[0];
      reorder<Bpp>(in + 1, row, width_);
      // Reordering a row writes no further than the next row's filter byte.
      if (rows == 2 && (filter == 3 || filter == 4) && in[raw_row_] == filter) {
        uint8_t *next = row + samples_;
        reorder<Bpp>(in + raw_row_ + 1, next, width_);
        unfilter_two_rows(filter, row, next, up_, samples_);
        up_ = next;
        y_ += 2;
        continue;
      }
      ok_ = unfilter_row(filter, row, up_, samples_);
      up_ = row;
      ++y_;
    }
  }

  uint8_t *buffer_;
  uint32_t height_, width_;
  size_t raw_row_, samples_;
  std::vector<uint8_t> zero_row_; // the row above the first
  const uint8_t *up_;
  uint32_t y_ = 0; // the next row to undo
  bool ok_ = true;
  uint32_t adler_ = 1;
  size_t summed_ = 0; // the bytes counted in adler_
};

// How often the inflater stops for the rows: far enough apart that the
// stops cost nothing, near enough that the rows are still in the cache
// (with the 32 KiB they must stay behind).
constexpr size_t kRowsEvery = size_t{64} << 10;

// Inflates `stream` (a zlib stream whose header is checked) into `buffer`
// and undoes the filters there; false where libpng would fail. The stream
// is not read after `inflated()` is called, before the last rows' filters
// are undone.
template <int Bpp, typename Inflated>
bool decode_pixels(const Span &stream, uint8_t *buffer, size_t raw_size, const Header &header,
                   Inflated inflated) {
  constexpr size_t kHeader = 2, kAdler = 4;
  if (stream.size < kHeader + kAdler)
    return false;
  RowsAsInflated<Bpp> rows(buffer, header);
  const InflateProgress progress{&RowsAsInflated<Bpp>::tell, &rows, kRowsEvery};
  if (!inflate_like_zlib(stream.data + kHeader, stream.size - kHeader - kAdler, buffer, raw_size,
                         progress))
    return false;
  const uint8_t *adler = stream.data + stream.size - kAdler;
  const uint32_t expected = uint32_t{adler[0]} << 24 | uint32_t{adler[1]} << 16 |
                            uint32_t{adler[2]} << 8 | uint32_t{adler[3]};
  inflated();
  return rows.finish(raw_size, expected);
}

// Reads `count` bytes at `offset` of `fd` onto the end of `bytes`.
bool append_from(int fd, uint64_t offset, size_t count, std::vector<uint8_t> &bytes) {
  const size_t had = bytes.size();
  bytes.resize(had + count);
  for (size_t done = 0; done < count;) {
    const ssize_t got = pread(fd, bytes.data() + had + done, count - done, off_t(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    done += size_t(got);
  }
  return true;
}

// Room for the file at once when it is no larger than its image could be
// compressed into (stored deflate blocks cost 5 bytes in 65,535; chunk
// framing and ancillary chunks fit in the slack); a larger file grows the
// buffer as its chunks are read, so that a long tail after IEND never
// reserves memory that its chunks will not fill.
size_t room_for(const Header &header, uint64_t file_size) {
  const uint64_t raw = uint64_t{header.height} * (uint64_t{header.width} * 4 + 1);
  const uint64_t plausible = raw + raw / 16 + (uint64_t{1} << 20);
  return size_t(std::min(file_size, plausible));
}

// The file from its signature through IEND's CRC, read chunk by chunk; empty
// when it is not exactly that or the header is not one this reader takes.
std::vector<uint8_t> chunks_through_iend(int fd, uint64_t file_size) {
  using png_chunks::kChunkOverhead;
  constexpr size_t kSignatureAndHeader = 8 + kChunkOverhead + 13;
  std::vector<uint8_t> bytes;
  Header header;
  if (file_size < kSignatureAndHeader || !append_from(fd, 0, kSignatureAndHeader, bytes) ||
      !std::equal(png_chunks::kSignature.begin(), png_chunks::kSignature.end(), bytes.begin()) ||
      read_u32(bytes.data() + 8) != 13 || !is_type(bytes.data() + 12, "IHDR") ||
      !read_header(bytes.data() + 16, 13, header))
    return {};
  bytes.reserve(room_for(header, file_size));
  // Read whole, unless the file turns out not to be one this reader takes.
  populate_for_writing(bytes.data(), bytes.capacity());
  // Each step reads a chunk's length and type, then its data and CRC.
  for (uint64_t at = kSignatureAndHeader; at + 8 <= file_size;) {
    if (!append_from(fd, at, 8, bytes))
      return {};
    const uint32_t length = read_u32(bytes.data() + at);
    const bool is_end = is_type(bytes.data() + at + 4, "IEND");
    if (length > png_chunks::kMaxChunkLength || file_size - at < kChunkOverhead + uint64_t{length})
      return {};
    if (!append_from(fd, at + 8, length + 4, bytes))
      return {};
    at += kChunkOverhead + length;
    if (is_end)
      return at == file_size ? std::move(bytes) : std::vector<uint8_t>();
  }
  return {};
}

// png_fast_decode, calling `inflated()` once the bytes are no longer read.
template <typename Inflated>
bool decode(uint8_t *bytes, size_t size, cv::Mat &image, Inflated inflated) {
  Header header;
  std::vector<Span> idat;
  if (!read_chunks(bytes, size, header, idat) || idat.empty())
    return false;
  try {
    // One allocation holds the inflated rows and then the image: the rows
    // of the image and enough more for the filter bytes (and alpha).
    const size_t row_bytes = size_t{header.width} * 3;
    const size_t raw_size =
        size_t{header.height} * (size_t{header.width} * size_t(header.channels) + 1);
    const size_t spare_rows =
        (raw_size - size_t{header.height} * row_bytes + row_bytes - 1) / row_bytes;
    cv::Mat buffer(int(header.height + spare_rows), int(header.width), CV_8UC3);
    const Span stream = join(idat);
    if (!zlib_header_ok(stream.data, stream.size, raw_size))
      return false;
    if (!(header.channels == 3 ? decode_pixels<3>(stream, buffer.data, raw_size, header, inflated)
                               : decode_pixels<4>(stream, buffer.data, raw_size, header, inflated)))
      return false;
    // The image is the allocation's first rows, made a whole matrix.
    image = buffer.rowRange(0, int(header.height));
    make_whole(image);
    return true;
  } catch (const cv::Exception &) {
    // Out of memory for the rows this reader adds to imread's image: OpenCV
    // may still manage, or fail in its own words.
    return false;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

} // namespace

bool png_fast_read(int fd, uint64_t file_size, cv::Mat &image) {
  try {
    std::vector<uint8_t> bytes = chunks_through_iend(fd, file_size);
    // The file's bytes are given back once inflated: while the two inputs
    // are decoded side by side, one's file is then not held while the
    // other's rows are unfiltered, which set the peak memory of the 4K
    // drawn pairs.
    return !bytes.empty() && decode(bytes.data(), bytes.size(), image,
                                    [&bytes] { std::vector<uint8_t>().swap(bytes); });
  } catch (const std::bad_alloc &) {
    // OpenCV reads the file in pieces and may still manage.
    return false;
  } catch (const std::length_error &) {
    return false;
  }
}

void png_unfilter_rgb(int filter, uint8_t *row, const uint8_t *up, size_t n) {
  if (filter >= 0)
    unfilter_row(unsigned(filter), row, up, n);
}

void png_unfilter_rgb_two_rows(int filter, uint8_t *row, uint8_t *next, const uint8_t *up,
                               size_t n) {
  if (filter >= 0 && filter <= 4)
    unfilter_two_rows(unsigned(filter), row, next, up, n);
}

bool png_fast_decode(uint8_t *bytes, size_t size, cv::Mat &image) {
  return decode(bytes, size, image, [] {});
}
