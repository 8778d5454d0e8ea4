// A minimal PNG writer for the tests, on zlib: every colour type and bit
// depth, Adam7 or not, all five row filters, chosen zlib settings, chosen
// extra chunks and IDAT splits, and hooks that damage the stream or the file
// on purpose.
#ifndef TOVAREL_TESTS_SUPPORT_PNG_FILES_H
#define TOVAREL_TESTS_SUPPORT_PNG_FILES_H

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovarel::testing {

struct PngChunk {
  std::string type;
  std::string data = {};
  bool bad_crc = false;
};

struct PngOptions {
  uint32_t width = 19;
  uint32_t height = 11;
  int depth = 8;
  int colour = 2; // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool interlaced = false;
  unsigned seed = 1;
  // Rows of data more (or, negative, fewer) than the header's height.
  int extra_rows = 0;
  // zlib's settings.
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
  int window_bits = 15;
  bool preset_dictionary = false;
  // Chunks between IHDR (or PLTE) and the first IDAT, and between the last
  // IDAT and IEND.
  std::vector<PngChunk> before = {};
  std::vector<PngChunk> after = {};
  // Where the zlib stream is cut into IDAT chunks, in bytes from its start;
  // negative counts from its end and kEnd is the end itself. A repeated cut
  // makes an empty chunk. With `every` > 0 the stream is cut every that many
  // bytes instead.
  std::vector<long> cuts = {};
  size_t every = 0;
  // Changes the zlib stream before it is cut, and the finished file.
  std::function<void(std::string &)> edit_stream = {};
  std::function<void(std::string &)> edit_file = {};
};

inline constexpr long kEnd = 1L << 40;

// The file that `options` describes.
std::string make_png(const PngOptions &options);

// A chunk's bytes: length, type, data and CRC.
std::string png_chunk(const std::string &type, const std::string &data, bool bad_crc = false);

// Flips the CRC of the first chunk of `type` in a finished file.
void break_crc(std::string &file, const std::string &type);

} // namespace tovarel::testing

#endif
