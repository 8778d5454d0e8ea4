/*
 * Builds PNG files in memory from a PngOptions, so that a test can vary or damage one property and
 * keep the rest well formed. make_png goes through the stages in order: scanlines packs and
 * filters the sample pattern, deflate compresses it, cut splits the stream and png_chunk frames
 * each piece. The CRCs are computed after edit_stream has run, so a damaged stream still sits in
 * chunks whose CRCs match. Nothing is recomputed after edit_file, which sees the finished bytes.
 */
#include "tests/support/png_files.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

namespace tovarel::testing {

namespace {

// Most significant byte first, as PNG stores its integers: 300 becomes the bytes 0, 0, 1, 44.
std::string be32(uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// Samples per pixel; a palette pixel is one index. A colour type not listed is laid out as four
// samples.
int channels_of(int colour) {
  switch (colour) {
  case 0:
  case 3:
    return 1;
  case 2:
    return 3;
  case 4:
    return 2;
  default:
    return 4;
  }
}

// A sample of the pattern: varied enough that every filter changes bytes,
// with runs that deflate finds matches in.
unsigned sample(uint32_t x, uint32_t y, int c, unsigned seed, int depth) {
  // The divisions hold a value over blocks of three columns by two rows, which makes the runs.
  unsigned v = (x / 3) * 2654435761u ^ (y / 2) * 40503u ^ unsigned(c) * 977u ^ seed * 7919u;
  // Folds high bits into the low ones, since the mask below keeps only the lowest `depth` bits.
  v ^= v >> 13;
  return v & ((1u << depth) - 1);
}

// Ties go to a, then b, then c, the order a PNG reader uses to undo the filter. With a = 10, b =
// 20, c = 12, p is 18, the distances are 8, 2 and 6, and b is returned.
uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Filters one packed row with `type`; `prior` is the unfiltered row above
// (all zero for the first row of a pass).
std::string filter_row(const std::string &row, const std::string &prior, int type, size_t bpp) {
  std::string out(1, char(type));
  for (size_t i = 0; i < row.size(); ++i) {
    // Bytes left of the first pixel count as zero. The casts matter where char is signed: a byte
    // of 200 would enter the average as -56.
    const int a = i >= bpp ? uint8_t(row[i - bpp]) : 0;
    const int b = uint8_t(prior[i]);
    const int c = i >= bpp ? uint8_t(prior[i - bpp]) : 0;
    const int predictor = type == 1   ? a
                          : type == 2 ? b
                          : type == 3 ? (a + b) / 2
                          : type == 4 ? paeth(a, b, c)
                                      : 0;
    // The difference is kept modulo 256: 5 - 10 is stored as 251.
    out += char(uint8_t(uint8_t(row[i]) - predictor));
  }
  return out;
}

// The filtered scanlines of every pass, each row with the next of the five
// filters.
std::string scanlines(const PngOptions &o) {
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      o.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                   : std::vector<Pass>{{0, 0, 1, 1}};
  const int channels = channels_of(o.colour);
  const size_t bpp = std::max<size_t>(1, size_t(channels * o.depth) / 8);
  // The header keeps o.height; only the data grows or shrinks. A sum below zero would wrap to a
  // huge row count.
  const uint32_t height = uint32_t(int64_t{o.height} + o.extra_rows);
  std::string out;
  // Runs on across passes: at 11 rows and 19 columns, the first three Adam7 passes have 2, 2 and 1
  // rows and so use all five filters.
  int filter = 0;
  for (const Pass &pass : passes) {
    // A pass without pixels adds no bytes, not even filter types; the subtraction below would wrap
    // for it.
    if (o.width <= pass.x0 || height <= pass.y0)
      continue;
    const uint32_t cols = (o.width - pass.x0 + pass.dx - 1) / pass.dx;
    // Each pass starts from a zero row of its own, as long as the packed rows, because filter_row
    // indexes both alike.
    std::string prior((cols * channels * o.depth + 7) / 8, '\0');
    for (uint32_t y = pass.y0; y < height; y += pass.dy) {
      std::string row;
      unsigned bits = 0, filled = 0;
      for (uint32_t x = pass.x0; x < o.width; x += pass.dx)
        for (int c = 0; c < channels; ++c) {
          const unsigned v = sample(x, y, c, o.seed, o.depth);
          if (o.depth == 16) {
            row += char(v >> 8);
            row += char(v);
          } else if (o.depth == 8) {
            row += char(v);
          } else {
            bits = bits << o.depth | v;
            filled += unsigned(o.depth);
            if (filled == 8) {
              row += char(bits);
              bits = filled = 0;
            }
          }
        }
      // Leftover samples move to the high bits: 19 one-bit samples leave 3, shifted left by 5.
      if (filled > 0)
        row += char(bits << (8 - filled));
      out += filter_row(row, prior, filter++ % 5, bpp);
      prior = row;
    }
  }
  return out;
}

std::string deflate(const std::string &raw, const PngOptions &o) {
  z_stream z{};
  if (deflateInit2(&z, o.level, Z_DEFLATED, o.window_bits, 8, o.strategy) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // zlib takes a dictionary only before compression starts, and a reader then needs the same bytes
  // to inflate the stream.
  if (o.preset_dictionary)
    deflateSetDictionary(&z, reinterpret_cast<const Bytef *>("abc"), 3);
  std::string out(deflateBound(&z, uLong(raw.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
  z.avail_in = uInt(raw.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  const int status = ::deflate(&z, Z_FINISH);
  // Freed before the status is checked, so that the throw leaks nothing; total_out stays readable
  // in `z`.
  deflateEnd(&z);
  if (status != Z_STREAM_END)
    throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

std::vector<std::string> cut(const std::string &stream, const PngOptions &o) {
  std::vector<std::string> parts;
  if (o.every > 0) {
    for (size_t at = 0; at < stream.size(); at += o.every)
      parts.push_back(stream.substr(at, o.every));
    return parts;
  }
  // Cuts may come in any order, and n of them give n + 1 parts: {-10, 40, 40} on 100 bytes gives
  // parts of 40, 0, 50 and 10. A position outside the stream makes substr throw.
  std::vector<size_t> at;
  for (const long c : o.cuts)
    at.push_back(c == kEnd ? stream.size() : c < 0 ? size_t(long(stream.size()) + c) : size_t(c));
  std::sort(at.begin(), at.end());
  size_t from = 0;
  for (const size_t to : at) {
    parts.push_back(stream.substr(from, to - from));
    from = to;
  }
  parts.push_back(stream.substr(from));
  return parts;
}

} // namespace

std::string png_chunk(const std::string &type, const std::string &data, bool bad_crc) {
  const std::string body = type + data;
  uint32_t crc =
      uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size())));
  // The same bit that break_crc flips, so using both on one chunk restores its CRC.
  if (bad_crc)
    crc ^= 1;
  return be32(uint32_t(data.size())) + body + be32(crc);
}

void break_crc(std::string &file, const std::string &type) {
  // Starts past the 8-byte signature; 12 is the length, type and CRC around the data, so IHDR's 13
  // bytes put the next chunk at 33.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = uint32_t(uint8_t(file[at])) << 24 |
                            uint32_t(uint8_t(file[at + 1])) << 16 |
                            uint32_t(uint8_t(file[at + 2])) << 8 | uint32_t(uint8_t(file[at + 3]));
    if (file.compare(at + 4, 4, type) == 0) {
      file[at + 8 + length + 3] = char(file[at + 8 + length + 3] ^ 1);
      return;
    }
    at += 12 + length;
  }
  throw std::runtime_error("no chunk " + type);
}

std::string make_png(const PngOptions &o) {
  std::string file = "\x89PNG\r\n\x1a\n";
  file += png_chunk(
      "IHDR", be32(o.width) + be32(o.height) +
                  std::string{char(o.depth), char(o.colour), 0, 0, char(o.interlaced ? 1 : 0)});
  if (o.colour == 3) {
    std::string palette;
    // One entry for every index that sample can return at this depth.
    for (int i = 0; i < (1 << o.depth); ++i)
      palette += std::string{char(i * 37), char(255 - i * 11), char(i * 101)};
    file += png_chunk("PLTE", palette);
  }
  for (const PngChunk &c : o.before)
    file += png_chunk(c.type, c.data, c.bad_crc);
  std::string stream = deflate(scanlines(o), o);
  if (o.edit_stream)
    o.edit_stream(stream);
  for (const std::string &part : cut(stream, o))
    file += png_chunk("IDAT", part);
  for (const PngChunk &c : o.after)
    file += png_chunk(c.type, c.data, c.bad_crc);
  file += png_chunk("IEND", "");
  if (o.edit_file)
    o.edit_file(file);
  return file;
}

} // namespace tovarel::testing
