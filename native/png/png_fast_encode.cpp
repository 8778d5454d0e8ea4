// The PNG writer of the difference image.
//
// cv::imwrite with no parameters writes through libpng with the Sub filter
// on every row and zlib at level 1 with the Z_RLE strategy: on a 1920 x 1080
// picture that is about 17 ms, nearly all of it zlib. Here the rows get the
// same Sub filter and ISA-L's igzip deflates them at its level 1, about ten
// times faster, into a file of similar size (within a few per cent of
// OpenCV's on the benchmark pictures, smaller on screenshots). The pixels
// are the same; the bytes are not, and need not be.
#include "native/png/png_fast_encode.h"

#include "native/png/png_chunks.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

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

// The zlib stream of the filtered rows of `image`.
std::vector<uint8_t> deflate_rows(const cv::Mat &image) {
  const size_t row_bytes = size_t(image.cols) * 3 + 1;
  const int band_rows = int(std::max<size_t>(1, kBandBytes / row_bytes));
  std::vector<uint8_t> band(size_t(std::min(band_rows, image.rows)) * row_bytes);
  const std::unique_ptr<uint8_t[]> level_buffer(new uint8_t[ISAL_DEF_LVL1_DEFAULT]);

  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = 1;
  stream.level_buf = level_buffer.get();
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.gzip_flag = IGZIP_ZLIB;

  // Screenshots shrink some twentyfold; the buffer grows when they do not.
  std::vector<uint8_t> out(std::max<size_t>(size_t(image.rows) * row_bytes / 8, 4096));
  size_t used = 0;
  for (int y0 = 0; y0 < image.rows; y0 += band_rows) {
    const int y1 = std::min(image.rows, y0 + band_rows);
    for (int y = y0; y < y1; ++y)
      filter_sub(image.ptr<uint8_t>(y), image.cols, band.data() + size_t(y - y0) * row_bytes);
    stream.next_in = band.data();
    stream.avail_in = uint32_t(size_t(y1 - y0) * row_bytes);
    stream.end_of_stream = y1 == image.rows ? 1 : 0;
    stream.flush = NO_FLUSH;
    do {
      if (out.size() - used < 4096)
        out.resize(out.size() * 2);
      stream.next_out = out.data() + used;
      stream.avail_out = uint32_t(std::min<size_t>(out.size() - used, UINT32_MAX));
      if (const int code = isal_deflate(&stream); code != COMP_OK)
        CV_Error(cv::Error::StsError, cv::format("isal_deflate failed with code %d", code));
      used = size_t(stream.next_out - out.data());
    } while (stream.avail_in > 0 ||
             (stream.end_of_stream != 0 && stream.internal_state.state != ZSTATE_END));
  }
  out.resize(used);
  return out;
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

} // namespace

std::vector<uint8_t> png_fast_encode(const cv::Mat &image) {
  CV_Assert(image.type() == CV_8UC3 && !image.empty());
  const std::vector<uint8_t> stream = deflate_rows(image);

  std::vector<uint8_t> file(png_chunks::kSignature.begin(), png_chunks::kSignature.end());
  file.reserve(file.size() + stream.size() + 64 +
               (stream.size() / kMaxIdatChunk + 1) * png_chunks::kChunkOverhead);
  uint8_t header[13];
  write_u32(header, uint32_t(image.cols));
  write_u32(header + 4, uint32_t(image.rows));
  header[8] = 8;  // bits per sample
  header[9] = 2;  // RGB
  header[10] = 0; // deflate
  header[11] = 0; // adaptive filtering
  header[12] = 0; // not interlaced
  append_chunk(file, "IHDR", header, sizeof header);
  for (size_t at = 0; at < stream.size(); at += kMaxIdatChunk)
    append_chunk(file, "IDAT", stream.data() + at, std::min(kMaxIdatChunk, stream.size() - at));
  append_chunk(file, "IEND", nullptr, 0);
  return file;
}
