// zlib's rules for a deflate stream (zlib 1.2.13, inflate.c and
// inftrees.c), checked by walking the codes without writing the output:
// - block type 3 is an error; a stored block's length must be the one's
//   complement of the next 16 bits;
// - a dynamic block names at most 286 length and 30 distance codes; its
//   code lengths code must be complete; a repeat (16) needs a length before
//   it and no repeat may run past the last code; the end-of-block code must
//   have a length; the length and distance codes may not be over-subscribed,
//   and may be incomplete only with one codeword of one bit (whose other
//   half is an invalid code) or, for distances, no codeword at all;
// - decoding an invalid code, the fixed code's lengths 286 and 287 or its
//   distances 30 and 31 is an error, and so is a distance beyond the start
//   of the output.
#include "native/png/inflate_check.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr unsigned kMaxBits = 15;
constexpr unsigned kFastBits = 10;

class BitReader {
public:
  BitReader(const uint8_t *data, size_t size) : start_(data), next_(data), end_(data + size) {}

  uint32_t peek(unsigned n) {
    if (count_ < n)
      refill();
    return uint32_t(bits_ & ((uint64_t{1} << n) - 1));
  }
  void drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  uint32_t take(unsigned n) {
    const uint32_t value = peek(n);
    drop(n);
    return value;
  }
  void align() { drop(count_ % 8); }
  // Skips `n` whole bytes after align(): those already taken in, then the
  // rest of the data, counting any beyond its end as read past it.
  void skip_bytes(size_t n) {
    for (; n > 0 && count_ >= 8; --n)
      drop(8);
    if (n == 0)
      return;
    // Nothing is taken in now; bits of the next bytes read ahead by a
    // refill would be stale after the skip.
    bits_ = 0;
    const size_t available = size_t(end_ - next_);
    next_ += std::min(n, available);
    padding_ += n - std::min(n, available);
  }
  // Bits taken so far, counting the zeros read past the end.
  [[nodiscard]] size_t bits_used() const { return size_t(next_ - start_ + padding_) * 8 - count_; }
  [[nodiscard]] bool past_end() const { return padding_ > 8; }

private:
  void refill() {
    if (end_ - next_ >= 8) {
      // A whole word where the data allows it; bits above `count_` beyond
      // the whole bytes taken are the next byte's own, so the next refill
      // writes the same values over them.
      uint64_t word;
      std::memcpy(&word, next_, 8);
      bits_ |= word << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      uint64_t byte = 0;
      if (next_ < end_)
        byte = *next_++;
      else
        ++padding_;
      bits_ |= byte << count_;
      count_ += 8;
    }
  }

  const uint8_t *start_, *next_, *end_;
  size_t padding_ = 0;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
};

struct Huffman {
  std::array<uint16_t, kMaxBits + 1> count{};
  std::array<uint16_t, 288> symbols{};
  // The next kFastBits bits, least significant first, to symbol << 4 |
  // length; 0 for a longer or unused code.
  std::array<uint32_t, 1u << kFastBits> fast{};
  unsigned max_length = 0;
  bool over_subscribed = false;
  bool incomplete = false;
};

void build(Huffman &h, const uint8_t *lengths, unsigned n) {
  h.count.fill(0);
  for (unsigned s = 0; s < n; ++s)
    ++h.count[lengths[s]];
  h.count[0] = 0;
  int left = 1;
  h.max_length = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = left * 2 - h.count[len];
    if (left < 0) {
      h.over_subscribed = true;
      return;
    }
    if (h.count[len] != 0)
      h.max_length = len;
  }
  h.over_subscribed = false;
  h.incomplete = left > 0;
  std::array<uint16_t, kMaxBits + 2> offset{};
  for (unsigned len = 1; len <= kMaxBits; ++len)
    offset[len + 1] = uint16_t(offset[len] + h.count[len]);
  for (unsigned s = 0; s < n; ++s)
    if (lengths[s] != 0)
      h.symbols[offset[lengths[s]]++] = uint16_t(s);
  h.fast.fill(0);
  unsigned code = 0, index = 0;
  for (unsigned len = 1; len <= kFastBits; ++len, code <<= 1)
    for (unsigned i = 0; i < h.count[len]; ++i, ++code, ++index) {
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; ++b)
        reversed |= ((code >> b) & 1) << (len - 1 - b);
      for (unsigned at = reversed; at < (1u << kFastBits); at += 1u << len)
        h.fast[at] = uint32_t(h.symbols[index]) << 4 | len;
    }
}

// The next symbol, or -1 for a bit pattern no codeword starts (the unused
// part of an incomplete code: zlib's "invalid code").
[[gnu::always_inline]] inline int decode(const Huffman &h, BitReader &in) {
  const uint32_t bits = in.peek(kMaxBits);
  if (const uint32_t entry = h.fast[bits & ((1u << kFastBits) - 1)]; entry != 0) {
    in.drop(entry & 15);
    return int(entry >> 4);
  }
  int code = 0, first = 0, index = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    code |= int((bits >> (len - 1)) & 1);
    const int count = h.count[len];
    if (code - count < first) {
      in.drop(len);
      return h.symbols[size_t(index + (code - first))];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

// zlib's inflate_table test for length and distance codes.
bool usable(const Huffman &h, bool may_be_empty) {
  if (h.over_subscribed)
    return false;
  if (h.max_length == 0)
    return may_be_empty;
  return !h.incomplete || h.max_length == 1;
}

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The symbols of one Huffman-coded block; false on any error. The reader
// and the count are worked on in locals, which stay in registers.
bool walk_block(const Huffman &lengths, const Huffman &distances, BitReader &reader,
                size_t &produced, size_t output_size) {
  BitReader in = reader;
  size_t out = produced;
  const auto done = [&](bool ok) {
    reader = in;
    produced = out;
    return ok;
  };
  for (;;) {
    const int symbol = decode(lengths, in);
    if (symbol < 256) {
      if (symbol < 0 || ++out > output_size)
        return done(false);
      continue;
    }
    if (symbol == 256)
      return done(true);
    if (symbol > 285)
      return done(false);
    const size_t code = size_t(symbol - 257);
    const size_t length = kLengthBase[code] + in.take(kLengthExtra[code]);
    const int distance_code = decode(distances, in);
    if (distance_code < 0 || distance_code > 29)
      return done(false);
    const size_t distance =
        kDistanceBase[size_t(distance_code)] + in.take(kDistanceExtra[size_t(distance_code)]);
    if (distance > out || length > output_size - out)
      return done(false);
    out += length;
  }
}

bool read_dynamic_codes(BitReader &in, Huffman &lengths, Huffman &distances) {
  static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
  const unsigned length_codes = in.take(5) + 257;
  const unsigned distance_codes = in.take(5) + 1;
  const unsigned code_codes = in.take(4) + 4;
  if (length_codes > 286 || distance_codes > 30)
    return false;
  std::array<uint8_t, 19> code_lengths{};
  for (unsigned i = 0; i < code_codes; ++i)
    code_lengths[kOrder[i]] = uint8_t(in.take(3));
  Huffman codes;
  build(codes, code_lengths.data(), 19);
  // zlib takes an empty code lengths code but then reads every length as
  // zero, and fails for want of an end-of-block code.
  if (codes.over_subscribed || codes.incomplete || codes.max_length == 0)
    return false;
  std::array<uint8_t, 286 + 30> all{};
  const unsigned total = length_codes + distance_codes;
  for (unsigned have = 0; have < total;) {
    const int symbol = decode(codes, in);
    if (symbol < 0)
      return false;
    if (symbol < 16) {
      all[have++] = uint8_t(symbol);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (have == 0)
        return false;
      value = all[have - 1];
      repeat = 3 + in.take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (have + repeat > total)
      return false;
    std::fill_n(all.begin() + have, repeat, value);
    have += repeat;
  }
  if (all[256] == 0)
    return false;
  build(lengths, all.data(), length_codes);
  build(distances, all.data() + length_codes, distance_codes);
  return usable(lengths, false) && usable(distances, true);
}

const Huffman &fixed_lengths() {
  static const Huffman table = [] {
    std::array<uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    Huffman h;
    build(h, lengths.data(), 288);
    return h;
  }();
  return table;
}

const Huffman &fixed_distances() {
  static const Huffman table = [] {
    std::array<uint8_t, 32> lengths{};
    lengths.fill(5);
    Huffman h;
    build(h, lengths.data(), 32);
    return h;
  }();
  return table;
}

} // namespace

bool zlib_would_inflate(const uint8_t *deflate, size_t size, size_t output_size) {
  BitReader in(deflate, size);
  size_t produced = 0;
  // Two tables of some 5 KB each, built per dynamic block.
  Huffman lengths, distances;
  for (bool last = false; !last;) {
    if (in.past_end())
      return false;
    last = in.take(1) != 0;
    switch (in.take(2)) {
    case 0: {
      in.align();
      const uint32_t length = in.take(16);
      if ((length ^ 0xffff) != in.take(16) || length > output_size - produced)
        return false;
      in.skip_bytes(length);
      produced += length;
      break;
    }
    case 1:
      if (!walk_block(fixed_lengths(), fixed_distances(), in, produced, output_size))
        return false;
      break;
    case 2:
      if (!read_dynamic_codes(in, lengths, distances) ||
          !walk_block(lengths, distances, in, produced, output_size))
        return false;
      break;
    default:
      return false;
    }
  }
  const size_t used = in.bits_used();
  return used <= size * 8 && (used + 7) / 8 == size && produced == output_size;
}
