// Hand-made deflate data for the tests: deflate's bit order and the fixed
// code's symbols, for streams that no compressor writes (a match from the
// full 32 KiB back, codes zlib refuses).
#ifndef TOVAREL_TESTS_SUPPORT_DEFLATE_BITS_H
#define TOVAREL_TESTS_SUPPORT_DEFLATE_BITS_H

#include <cstdint>
#include <string>

namespace tovarel::testing {

// Writes deflate's bit order: values least significant bit first, Huffman
// codes most significant bit first.
class BitWriter {
public:
  void put(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
      bit((value >> i) & 1);
  }
  void code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;)
      bit((code >> i) & 1);
  }
  std::string bytes() const { return bytes_ + (filled_ > 0 ? std::string(1, char(byte_)) : ""); }

private:
  void bit(uint32_t b) {
    byte_ |= b << filled_;
    if (++filled_ == 8) {
      bytes_ += char(byte_);
      byte_ = 0;
      filled_ = 0;
    }
  }
  std::string bytes_;
  uint32_t byte_ = 0;
  unsigned filled_ = 0;
};

// A symbol of a fixed-code block.
inline void fixed_symbol(BitWriter &w, unsigned symbol) {
  if (symbol < 144)
    w.code(0x30 + symbol, 8);
  else if (symbol < 256)
    w.code(0x190 + symbol - 144, 9);
  else if (symbol < 280)
    w.code(symbol - 256, 7);
  else
    w.code(0xc0 + symbol - 280, 8);
}

// Raw deflate data that inflates to `data` (whose bytes from 32,768 on
// repeat the bytes 32,768 before them): the first 32,768 bytes in a stored
// block, then a final fixed-code block of matches of 258 bytes from exactly
// 32,768 back, the farthest deflate reaches and further than zlib's own
// compressor ever looks, and literals for what is left.
inline std::string deflate_from_full_window(const std::string &data) {
  constexpr size_t kWindow = 32768;
  BitWriter w;
  w.put(0, 1); // not final
  w.put(0, 2); // stored
  std::string out = w.bytes();
  out += char(kWindow & 0xff);
  out += char(kWindow >> 8);
  out += char(~kWindow & 0xff);
  out += char((~kWindow >> 8) & 0xff);
  out += data.substr(0, kWindow);
  BitWriter fixed;
  fixed.put(1, 1); // final
  fixed.put(1, 2); // fixed codes
  size_t at = kWindow;
  for (; at + 258 <= data.size(); at += 258) {
    fixed_symbol(fixed, 285); // length 258
    fixed.code(29, 5);        // distance 24,577 + 13 extra bits
    fixed.put(kWindow - 24577, 13);
  }
  for (; at < data.size(); ++at)
    fixed_symbol(fixed, uint8_t(data[at]));
  fixed_symbol(fixed, 256);
  return out + fixed.bytes();
}

} // namespace tovarel::testing

#endif
