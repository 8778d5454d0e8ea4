// Fuzzes the PNG fast reader against OpenCV's: for any bytes, it must either
// decline or give exactly cv::imdecode(IMREAD_COLOR)'s pixels.
//
// Mutated bytes nearly always break a chunk CRC or the stream's Adler-32,
// and a reader that checks both declines at once; so byte 0 of the input
// may ask for them to be made right first, letting the fuzzer reach the
// inflater, the filters and the chunk rules behind the checks:
//   bit 0  every chunk's CRC is recomputed;
//   bit 1  the IDAT data becomes one chunk whose Adler-32 is recomputed over
//          what the data inflates to (when it inflates at all).
// The rest of the input is the file.
#include "native/png/png_fast_decode.h"
#include "tests/fuzz/fuzz_target.h"

#include <libdeflate.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t read_u32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void write_u32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Headers that promise more filtered rows than this are left alone: most of
// the time of such an input goes to allocating an image the data never
// fills, and the size limits are the unit tests' business.
constexpr uint64_t kMaxRows = uint64_t{1} << 22;

struct Chunk {
  size_t at; // of the length field
  uint32_t length;
};

// The whole chunks after the signature, as far as they fit.
std::vector<Chunk> chunks_of(const std::vector<uint8_t> &file) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; file.size() >= 12 && at <= file.size() - 12;) {
    const uint32_t length = read_u32(file.data() + at);
    if (length > file.size() - 12 - at)
      break;
    chunks.push_back({at, length});
    at += 12 + size_t{length};
  }
  return chunks;
}

void fix_crcs(std::vector<uint8_t> &file) {
  for (const Chunk &c : chunks_of(file))
    write_u32(file.data() + c.at + 8 + c.length,
              libdeflate_crc32(0, file.data() + c.at + 4, 4 + size_t{c.length}));
}

// Joins the IDAT data into one chunk where the first was, and makes its
// Adler-32 that of the output the deflate data gives, up to the size the
// header names (capped, so the fuzzer stays fast). The CRCs are fixed after.
void fix_adler(std::vector<uint8_t> &file) {
  const std::vector<Chunk> chunks = chunks_of(file);
  if (chunks.empty() || chunks[0].length != 13)
    return;
  const uint8_t *header = file.data() + chunks[0].at + 8;
  const uint64_t channels = header[9] == 6 ? 4 : 3;
  const uint64_t expected = uint64_t{read_u32(header + 4)} * (read_u32(header) * channels + 1);
  if (expected == 0 || expected > kMaxRows)
    return;
  std::vector<uint8_t> before(file.begin(), file.begin() + 8), stream, after;
  size_t end = 8;
  bool seen_idat = false;
  for (const Chunk &c : chunks) {
    const uint8_t *start = file.data() + c.at;
    end = c.at + 12 + c.length;
    if (std::memcmp(start + 4, "IDAT", 4) == 0) {
      stream.insert(stream.end(), start + 8, start + 8 + c.length);
      seen_idat = true;
    } else {
      std::vector<uint8_t> &side = seen_idat ? after : before;
      side.insert(side.end(), start, start + 12 + c.length);
    }
  }
  after.insert(after.end(), file.begin() + long(end), file.end());
  if (stream.size() < 6)
    return;
  std::vector<uint8_t> out(expected);
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  size_t used = 0, produced = 0;
  const bool inflated =
      libdeflate_deflate_decompress_ex(d, stream.data() + 2, stream.size() - 2, out.data(),
                                       out.size(), &used, &produced) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(d);
  if (!inflated || 2 + used + 4 > stream.size())
    return;
  write_u32(stream.data() + 2 + used, libdeflate_adler32(1, out.data(), produced));
  std::vector<uint8_t> idat(8);
  write_u32(idat.data(), uint32_t(stream.size()));
  std::memcpy(idat.data() + 4, "IDAT", 4);
  idat.insert(idat.end(), stream.begin(), stream.end());
  idat.insert(idat.end(), 4, 0);
  file = std::move(before);
  file.insert(file.end(), idat.begin(), idat.end());
  file.insert(file.end(), after.begin(), after.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t options = data[0];
  std::vector<uint8_t> file(data + 1, data + size);
  if ((options & 2) != 0)
    fix_adler(file);
  if ((options & 1) != 0 || (options & 2) != 0)
    fix_crcs(file);

  if (file.size() >= 24) {
    const uint64_t rows = read_u32(file.data() + 20), columns = read_u32(file.data() + 16);
    if (rows * (columns * 4 + 1) > kMaxRows)
      return 0;
  }
  cv::Mat fast;
  std::vector<uint8_t> scratch = file;
  if (!png_fast_decode(scratch.data(), scratch.size(), fast))
    return 0;
  const cv::Mat expected =
      cv::imdecode(cv::Mat(1, int(file.size()), CV_8UC1, file.data()), cv::IMREAD_COLOR);
  bool same = !expected.empty() && fast.rows == expected.rows && fast.cols == expected.cols &&
              fast.type() == expected.type();
  for (int y = 0; same && y < fast.rows; ++y)
    same = std::memcmp(fast.ptr(y), expected.ptr(y), fast.cols * fast.elemSize()) == 0;
  if (!same) {
    std::fprintf(stderr, "the fast reader took a file and gave other pixels than imdecode (%s)\n",
                 expected.empty() ? "which read nothing" : "which read an image");
    std::abort();
  }
  return 0;
}
