// The PNG writers of the difference image and of the changed-pixels marks.
//
// cv::imwrite with no parameters writes through libpng with the Sub filter
// on every row and zlib at level 1 with the Z_RLE strategy: on a 1920 x 1080
// picture that is about 17 ms, nearly all of it zlib. Here the rows get the
// same Sub filter and ISA-L's igzip deflates them at its level 1, about ten
// times faster, into a file of similar size (within a few per cent of
// OpenCV's on the benchmark pictures, smaller on screenshots). The pixels
// are the same; the bytes are not, and need not be.
//
// The marks are one bit a pixel, so a 1920 x 1080 picture is 260 KB before
// deflating, most of it zero.
#include "native/png/png_fast_encode.h"

#include "native/png/png_chunks.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using png_chunks::write_u32;

// Rows are filtered and deflated in bands of about this many bytes, so the
// filtered copy stays in cache and never holds the whole image.
constexpr size_t kBandBytes = size_t{256} << 10;
// IDAT chunks of at most this much: well under every reader's chunk limit.
constexpr size_t kMaxIdatChunk = size_t{1} << 20;

// PNG's Sub filter (type 1) of one row of blue-green-red pixels, written as
// red-green-blue: each sample minus the same sample of the pixel to its left.
void filter_sub(const uint8_t *bgr, int cols, uint8_t *out) {
  *out++ = 1;
  uint8_t left_r = 0, left_g = 0, left_b = 0;
  for (int x = 0; x < cols; ++x, bgr += 3, out += 3) {
    const uint8_t b = bgr[0], g = bgr[1], r = bgr[2];
    out[0] = uint8_t(r - left_r);
    out[1] = uint8_t(g - left_g);
    out[2] = uint8_t(b - left_b);
    left_r = r;
    left_g = g;
    left_b = b;
  }
}

// ISA-L's deflate, on a processor with AVX-512 or AVX2, returns with the
// vector registers' upper halves still in use; until they are cleared, the
// SSE loops that run next on the thread (the next pair's edges in a batch)
// take about twice as long.
void clear_upper_vector_state() {
#if defined(__x86_64__)
  static const bool has_avx = __builtin_cpu_supports("avx");
  if (has_avx)
    asm volatile("vzeroupper" ::: "memory");
#endif
}

// Writes row `y` of the picture, its filter type byte first, at `out`.
using RowWriter = std::function<void(int y, uint8_t *out)>;

struct Deflated {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};

// The zlib stream of `rows` rows of `row_bytes` bytes (filter type
// included) each, as `write_row` gives them.
Deflated deflate_rows(int rows, size_t row_bytes, const RowWriter &write_row) {
  const int band_rows = int(std::max<size_t>(1, kBandBytes / row_bytes));
  std::vector<uint8_t> band(size_t(std::min(band_rows, rows)) * row_bytes);
  const std::unique_ptr<uint8_t[]> level_buffer(new uint8_t[ISAL_DEF_LVL1_DEFAULT]);

  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = 1;
  stream.level_buf = level_buffer.get();
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.gzip_flag = IGZIP_ZLIB;

  // Screenshots shrink some twentyfold; the buffer grows when they do not.
  // Its bytes are left unset, so that only the pages the stream reaches are
  // ever touched.
  size_t capacity = std::max<size_t>(size_t(rows) * row_bytes / 8, 4096);
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
  size_t used = 0;
  for (int y0 = 0; y0 < rows; y0 += band_rows) {
    const int y1 = std::min(rows, y0 + band_rows);
    for (int y = y0; y < y1; ++y)
      write_row(y, band.data() + size_t(y - y0) * row_bytes);
    stream.next_in = band.data();
    stream.avail_in = uint32_t(size_t(y1 - y0) * row_bytes);
    stream.end_of_stream = y1 == rows ? 1 : 0;
    stream.flush = NO_FLUSH;
    do {
      if (capacity - used < 4096) {
        std::unique_ptr<uint8_t[]> larger(new uint8_t[capacity * 2]);
        std::memcpy(larger.get(), out.get(), used);
        out = std::move(larger);
        capacity *= 2;
      }
      stream.next_out = out.get() + used;
      stream.avail_out = uint32_t(std::min<size_t>(capacity - used, UINT32_MAX));
      if (const int code = isal_deflate(&stream); code != COMP_OK)
        CV_Error(cv::Error::StsError, cv::format("isal_deflate failed with code %d", code));
      used = size_t(stream.next_out - out.get());
    } while (stream.avail_in > 0 ||
             (stream.end_of_stream != 0 && stream.internal_state.state != ZSTATE_END));
  }
  clear_upper_vector_state();
  return {std::move(out), used};
}

void append_chunk(std::vector<uint8_t> &file, const char *type, const uint8_t *data,
                  size_t length) {
  const size_t at = file.size();
  file.resize(at + png_chunks::kChunkOverhead + length);
  uint8_t *chunk = file.data() + at;
  write_u32(chunk, uint32_t(length));
  std::memcpy(chunk + 4, type, 4);
  if (length > 0)
    std::memcpy(chunk + 8, data, length);
  write_u32(chunk + 8 + length, png_chunks::chunk_crc(chunk + 4, length));
}

// A PNG file of `size`, not interlaced, whose header gives `bit_depth` and
// `colour_type`: the signature, the header, the chunks of `before_data`
// (type, then bytes) and the deflated rows.
std::vector<uint8_t>
png_file(cv::Size size, uint8_t bit_depth, uint8_t colour_type,
         const std::vector<std::pair<const char *, std::vector<uint8_t>>> &before_data,
         const Deflated &stream) {
  std::vector<uint8_t> file(png_chunks::kSignature.begin(), png_chunks::kSignature.end());
  file.reserve(file.size() + stream.size + 64 +
               (stream.size / kMaxIdatChunk + 1 + before_data.size()) *
                   png_chunks::kChunkOverhead);
  uint8_t header[13];
  write_u32(header, uint32_t(size.width));
  write_u32(header + 4, uint32_t(size.height));
  header[8] = bit_depth;
  header[9] = colour_type;
  header[10] = 0; // deflate
  header[11] = 0; // adaptive filtering
  header[12] = 0; // not interlaced
  append_chunk(file, "IHDR", header, sizeof header);
  for (const auto &[type, bytes] : before_data)
    append_chunk(file, type, bytes.data(), bytes.size());
  for (size_t at = 0; at < stream.size; at += kMaxIdatChunk)
    append_chunk(file, "IDAT", stream.bytes.get() + at, std::min(kMaxIdatChunk, stream.size - at));
  append_chunk(file, "IEND", nullptr, 0);
  return file;
}

} // namespace

std::vector<uint8_t> png_fast_encode(const cv::Mat &image) {
  CV_Assert(image.type() == CV_8UC3 && !image.empty());
  const Deflated stream =
      deflate_rows(image.rows, size_t(image.cols) * 3 + 1, [&image](int y, uint8_t *out) {
        filter_sub(image.ptr<uint8_t>(y), image.cols, out);
      });
  return png_file(image.size(), 8, 2 /* RGB */, {}, stream);
}

std::vector<uint8_t> png_marks_encode(const uint8_t *bits, int rows, int cols) {
  CV_Assert(rows > 0 && cols > 0);
  const size_t stride = (size_t(cols) + 7) / 8;
  const Deflated stream =
      deflate_rows(rows, stride + 1, [bits, stride](int y, uint8_t *out) {
        out[0] = 0; // no filter
        std::memcpy(out + 1, bits + size_t(y) * stride, stride);
      });
  // Entry 0 is the unchanged pixel, fully transparent; entry 1 the mark.
  return png_file(cv::Size(cols, rows), 1, 3 /* palette */,
                  {{"PLTE", {0, 0, 0, 255, 0, 255}}, {"tRNS", {0}}}, stream);
}
