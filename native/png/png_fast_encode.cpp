// The PNG writers of the difference image and of the changed-pixels marks.
//
// cv::imwrite with no parameters writes through libpng with the Sub filter
// on every row and zlib at level 1 with the Z_RLE strategy: on a 1920 x 1080
// picture that is about 17 ms, nearly all of it zlib. Here the rows get the
// same Sub filter and ISA-L's igzip deflates them at its level 1, about ten
// times faster, and bands of a few megabytes on separate cores, into a file
// of similar size (within a few per cent of OpenCV's on the benchmark
// pictures, smaller on screenshots). The pixels are the same; the bytes are
// not, and need not be.
//
// The marks are one bit a pixel, so a 1920 x 1080 picture is 260 KB before
// deflating, most of it zero.
#include "native/png/png_fast_encode.h"

#include "native/memory/populate.h"
#include "native/png/png_chunks.h"

#include <isa-l/igzip_lib.h>
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace {

using png_chunks::write_u32;

// Rows are filtered and deflated in bands of about this many bytes, so the
// filtered copy stays in cache and never holds the whole image.
constexpr size_t kBandBytes = size_t{256} << 10;
// IDAT chunks of at most this much: well under every reader's chunk limit.
constexpr size_t kMaxIdatChunk = size_t{1} << 20;

#if defined(__x86_64__)
// The Sub filter's differences and the swap of red and blue for five pixels
// a step: 16 bytes read at x and at the pixel before, their difference
// shuffled into red-green-blue, 15 bytes of it kept (the store's 16th byte
// is the next step's first). Starts at pixel 1 and stops where a load or
// store would pass the row's end; returns the pixels done, up to which the
// caller takes over.
[[gnu::target("ssse3")]] size_t filter_sub_ssse3(const uint8_t *bgr, size_t n, uint8_t *out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t i = 3;
  for (; i + 16 <= n; i += 15) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bgr + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bgr + i - 3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                     _mm_shuffle_epi8(_mm_sub_epi8(here, left), order));
  }
  return i / 3;
}
#endif

// PNG's Sub filter (type 1) of one row of blue-green-red pixels, written as
// red-green-blue: each sample minus the same sample of the pixel to its left.
void filter_sub(const uint8_t *bgr, int cols, uint8_t *out) {
  *out++ = 1;
  const size_t n = size_t(cols) * 3;
  out[0] = bgr[2];
  out[1] = bgr[1];
  out[2] = bgr[0];
  size_t x = 1;
#if defined(__x86_64__)
  static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
  if (has_ssse3)
    x = filter_sub_ssse3(bgr, n, out);
#endif
  for (size_t i = x * 3; i < n; i += 3) {
    out[i] = uint8_t(bgr[i + 2] - bgr[i - 1]);
    out[i + 1] = uint8_t(bgr[i + 1] - bgr[i - 2]);
    out[i + 2] = uint8_t(bgr[i] - bgr[i - 3]);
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

// The Adler-32 of some bytes followed by `length` more whose own Adler-32
// is `next`, from `first`, the Adler-32 of the bytes before: sums modulo
// 65521 of the bytes (low half) and of the running sums (high half).
uint32_t adler32_append(uint32_t first, uint32_t next, uint64_t length) {
  constexpr uint64_t kBase = 65521;
  const uint64_t a1 = first & 0xffff, b1 = first >> 16;
  const uint64_t a2 = next & 0xffff, b2 = next >> 16;
  // The second part's sums start from 1 and 0; started from a1 and b1 its
  // low sum grows by a1 - 1 and its high sum by (a1 - 1) for every byte,
  // plus b1.
  const uint64_t n = length % kBase;
  const uint64_t a = (a1 + a2 + kBase - 1) % kBase;
  const uint64_t b = (b1 + b2 + (a1 + kBase - 1) % kBase * n) % kBase;
  return uint32_t(b << 16 | a);
}

// Writes row `y` of the picture, its filter type byte first, at `out`.
using RowWriter = std::function<void(int y, uint8_t *out)>;

// A share of the zlib stream: the raw deflate of some rows and the Adler-32
// of their bytes.
struct Share {
  std::unique_ptr<uint8_t[]> deflated;
  size_t size = 0;
  uint32_t adler = 1;
  uint64_t raw_bytes = 0;
};

// Rows y0 to y1 (not included) deflated on their own, as one raw deflate
// stream: ended by the final block when `last`, otherwise by a sync flush,
// which leaves it on a byte boundary so that the next share can follow it.
Share deflate_share(int y0, int y1, size_t row_bytes, bool last, const RowWriter &write_row) {
  const int rows = y1 - y0;
  const int band_rows = int(std::max<size_t>(1, kBandBytes / row_bytes));
  const size_t band_bytes_most = size_t(std::min(band_rows, rows)) * row_bytes;
  const std::unique_ptr<uint8_t[]> band(new uint8_t[band_bytes_most]);
  populate_for_writing(band.get(), band_bytes_most);
  const std::unique_ptr<uint8_t[]> level_buffer(new uint8_t[ISAL_DEF_LVL1_DEFAULT]);

  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = 1;
  stream.level_buf = level_buffer.get();
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.gzip_flag = IGZIP_DEFLATE;

  // Screenshots shrink some twentyfold; the buffer grows when they do not.
  // Its bytes are left unset, so that only the pages the stream reaches are
  // ever touched.
  size_t capacity = std::max<size_t>(size_t(rows) * row_bytes / 8, 4096);
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
  size_t used = 0;
  // What the last call wrote: as much again is mapped ahead of the next,
  // which seldom writes more, so that little is mapped and not written.
  size_t last_written = 0;
  Share share;
  for (int b0 = y0; b0 < y1; b0 += band_rows) {
    const int b1 = std::min(y1, b0 + band_rows);
    for (int y = b0; y < b1; ++y)
      write_row(y, band.get() + size_t(y - b0) * row_bytes);
    const size_t band_bytes = size_t(b1 - b0) * row_bytes;
    share.adler = isal_adler32(share.adler, band.get(), band_bytes);
    share.raw_bytes += band_bytes;
    stream.next_in = band.get();
    stream.avail_in = uint32_t(band_bytes);
    const bool ends = b1 == y1;
    stream.end_of_stream = ends && last ? 1 : 0;
    stream.flush = ends && !last ? SYNC_FLUSH : NO_FLUSH;
    do {
      if (capacity - used < 4096) {
        std::unique_ptr<uint8_t[]> larger(new uint8_t[capacity * 2]);
        populate_for_writing(larger.get(), used);
        std::memcpy(larger.get(), out.get(), used);
        out = std::move(larger);
        capacity *= 2;
      }
      stream.next_out = out.get() + used;
      stream.avail_out = uint32_t(std::min<size_t>(capacity - used, UINT32_MAX));
      populate_for_writing(stream.next_out, std::min(last_written, capacity - used));
      if (const int code = isal_deflate(&stream); code != COMP_OK)
        CV_Error(cv::Error::StsError, cv::format("isal_deflate failed with code %d", code));
      last_written = size_t(stream.next_out - out.get()) - used;
      used += last_written;
      // A call that fills the buffer may have more of the flush to write.
    } while (stream.avail_in > 0 || stream.avail_out == 0 ||
             (stream.end_of_stream != 0 && stream.internal_state.state != ZSTATE_END));
  }
  clear_upper_vector_state();
  share.deflated = std::move(out);
  share.size = used;
  return share;
}

// Raw bytes of a share of the stream: each share is deflated by the first
// core free to take it, and loses only the first 32 KiB of history it would
// have had. Shares of a megabyte balance the cores where one part of a
// picture deflates more slowly than another (two shares of a 1080p picture
// took 3 and 6.5 ms). The shares follow from the image's size alone, so the
// bytes do not depend on the number of threads.
constexpr uint64_t kShareBytes = uint64_t{1} << 20;

// A zlib stream, in the order of its bytes: the header of a 32 KiB window
// and the fastest level, the shares' deflated rows, and the Adler-32 of all
// the rows.
struct ZlibStream {
  uint8_t head[2] = {0x78, 0x01};
  std::vector<Share> shares;
  uint8_t tail[4] = {};

  [[nodiscard]] std::vector<std::span<const uint8_t>> pieces() const {
    std::vector<std::span<const uint8_t>> all{{head, sizeof head}};
    for (const Share &share : shares)
      all.emplace_back(share.deflated.get(), share.size);
    all.emplace_back(tail, sizeof tail);
    return all;
  }
};

// The zlib stream of `rows` rows of `row_bytes` bytes (filter type
// included) each, as `write_row` gives them, which may be called from
// several threads at once.
ZlibStream deflate_rows(int rows, size_t row_bytes, const RowWriter &write_row) {
  const uint64_t raw = uint64_t(rows) * row_bytes;
  // An even number of shares keeps two cores busy to the end.
  int count = int(std::clamp<uint64_t>(raw / kShareBytes, 1, uint64_t(rows)));
  if (count > 2)
    count -= count % 2;
  ZlibStream stream;
  stream.shares.resize(size_t(count));
  const auto deflate_range = [&](const cv::Range &range) {
    for (int s = range.start; s < range.end; ++s)
      stream.shares[size_t(s)] =
          deflate_share(int(int64_t(rows) * s / count), int(int64_t(rows) * (s + 1) / count),
                        row_bytes, s == count - 1, write_row);
  };
  if (count == 1)
    deflate_range(cv::Range(0, 1));
  else
    cv::parallel_for_(cv::Range(0, count), deflate_range, count);
  uint32_t adler = 1;
  for (const Share &share : stream.shares)
    adler = adler32_append(adler, share.adler, share.raw_bytes);
  write_u32(stream.tail, adler);
  return stream;
}

// Writes chunks one after another into memory sized for them in advance.
class ChunkWriter {
public:
  explicit ChunkWriter(uint8_t *at) : at_(at) {}

  void bytes(const uint8_t *data, size_t length) {
    if (length > 0)
      std::memcpy(at_, data, length);
    at_ += length;
  }

  // A chunk whose data are the next `length` bytes of `pieces`, from piece
  // `piece` at `offset` on; both are moved past them.
  void chunk(const char *type, size_t length, const std::vector<std::span<const uint8_t>> &pieces,
             size_t &piece, size_t &offset) {
    uint8_t *const start = at_;
    write_u32(at_, uint32_t(length));
    std::memcpy(at_ + 4, type, 4);
    at_ += 8;
    for (size_t left = length; left > 0;) {
      const std::span<const uint8_t> from = pieces[piece];
      const size_t take = std::min(left, from.size() - offset);
      bytes(from.data() + offset, take);
      left -= take;
      offset += take;
      if (offset == from.size()) {
        ++piece;
        offset = 0;
      }
    }
    write_u32(at_, png_chunks::chunk_crc(start + 4, length));
    at_ += 4;
  }

  void chunk(const char *type, const uint8_t *data, size_t length) {
    const std::vector<std::span<const uint8_t>> one{{data, length}};
    size_t piece = 0;
    size_t offset = 0;
    chunk(type, length, one, piece, offset);
  }

private:
  uint8_t *at_;
};

// A PNG file of `size`, not interlaced, whose header gives `bit_depth` and
// `colour_type`: the signature, the header, the chunks of `before_data`
// (type, then bytes) and the deflated rows, written once, into memory of
// its exact size.
PngBytes png_file(cv::Size size, uint8_t bit_depth, uint8_t colour_type,
                  const std::vector<std::pair<const char *, std::vector<uint8_t>>> &before_data,
                  const ZlibStream &stream) {
  const std::vector<std::span<const uint8_t>> pieces = stream.pieces();
  size_t stream_size = 0;
  for (const std::span<const uint8_t> piece : pieces)
    stream_size += piece.size();
  const size_t idat_chunks = (stream_size + kMaxIdatChunk - 1) / kMaxIdatChunk;
  size_t total = png_chunks::kSignature.size() + png_chunks::kChunkOverhead + 13 + stream_size +
                 (idat_chunks + 1) * png_chunks::kChunkOverhead;
  for (const auto &[type, bytes] : before_data)
    total += png_chunks::kChunkOverhead + bytes.size();
  PngBytes file(total);
  populate_for_writing(file.data(), total);

  ChunkWriter out(file.data());
  out.bytes(png_chunks::kSignature.data(), png_chunks::kSignature.size());
  uint8_t header[13];
  write_u32(header, uint32_t(size.width));
  write_u32(header + 4, uint32_t(size.height));
  header[8] = bit_depth;
  header[9] = colour_type;
  header[10] = 0; // deflate
  header[11] = 0; // adaptive filtering
  header[12] = 0; // not interlaced
  out.chunk("IHDR", header, sizeof header);
  for (const auto &[type, bytes] : before_data)
    out.chunk(type, bytes.data(), bytes.size());
  size_t piece = 0;
  size_t offset = 0;
  for (size_t at = 0; at < stream_size; at += kMaxIdatChunk)
    out.chunk("IDAT", std::min(kMaxIdatChunk, stream_size - at), pieces, piece, offset);
  out.chunk("IEND", nullptr, 0);
  return file;
}

} // namespace

PngBytes png_fast_encode(const cv::Mat &image) {
  CV_Assert(image.type() == CV_8UC3 && !image.empty());
  const ZlibStream stream =
      deflate_rows(image.rows, size_t(image.cols) * 3 + 1, [&image](int y, uint8_t *out) {
        filter_sub(image.ptr<uint8_t>(y), image.cols, out);
      });
  return png_file(image.size(), 8, 2 /* RGB */, {}, stream);
}

PngBytes png_marks_encode(const uint8_t *bits, int rows, int cols) {
  CV_Assert(rows > 0 && cols > 0);
  const size_t stride = (size_t(cols) + 7) / 8;
  const ZlibStream stream = deflate_rows(rows, stride + 1, [bits, stride](int y, uint8_t *out) {
    out[0] = 0; // no filter
    std::memcpy(out + 1, bits + size_t(y) * stride, stride);
  });
  // Entry 0 is the unchanged pixel, fully transparent; entry 1 the mark.
  return png_file(cv::Size(cols, rows), 1, 3 /* palette */,
                  {{"PLTE", {0, 0, 0, 255, 0, 255}}, {"tRNS", {0}}}, stream);
}

PngBytes::PngBytes(size_t size) : data_(static_cast<uint8_t *>(std::malloc(size))), size_(size) {
  if (data_ == nullptr && size > 0)
    throw std::bad_alloc();
}

PngBytes::PngBytes(PngBytes &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PngBytes &PngBytes::operator=(PngBytes &&other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PngBytes::~PngBytes() { std::free(data_); }

CVec<uint8_t> PngBytes::release() noexcept {
  return {std::exchange(data_, nullptr), std::exchange(size_, 0)};
}
