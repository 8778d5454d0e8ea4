// The framing of a PNG file that the reader and the writer share: the
// signature, big-endian numbers and chunk CRCs.
//
// Internal to native/.
#ifndef TOVAREL_NATIVE_PNG_CHUNKS_H
#define TOVAREL_NATIVE_PNG_CHUNKS_H

#include <libdeflate.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace png_chunks {

inline constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Length, type and CRC around a chunk's data.
inline constexpr size_t kChunkOverhead = 12;
// The largest chunk length the format allows (2^31 - 1).
inline constexpr uint32_t kMaxChunkLength = 0x7fffffff;

inline uint32_t read_u32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void write_u32(uint8_t *p, uint32_t value) {
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}

inline bool is_type(const uint8_t *type, std::string_view name) {
  return name.size() == 4 && type[0] == uint8_t(name[0]) && type[1] == uint8_t(name[1]) &&
         type[2] == uint8_t(name[2]) && type[3] == uint8_t(name[3]);
}

// The CRC-32 of a chunk's type and data, `length` data bytes after the type.
inline uint32_t chunk_crc(const uint8_t *type, size_t length) {
  return libdeflate_crc32(0, type, 4 + length);
}

} // namespace png_chunks

#endif
