// Inflating under zlib's rules for a deflate stream (zlib 1.2.13, inflate.c
// and inftrees.c), which are checked as the codes are read:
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
#include "native/png/zlib_inflate.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr unsigned kMaxBits = 15;
// Bits looked up at once. The literal/length table, rebuilt for every
// dynamic block, takes two literals in one look-up where both codes fit and
// a length with its extra bits; most look-ups are of literals.
constexpr unsigned kLengthTableBits = 11;
constexpr unsigned kDistanceTableBits = 10;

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
  // Copies `n` whole bytes after align() to `out`: those already taken
  // in, then the rest of the data; bytes beyond its end are not written
  // but counted as read past it, which refuses the stream.
  void copy_bytes(uint8_t *out, size_t n) {
    for (; n > 0 && count_ >= 8; --n) {
      *out++ = uint8_t(bits_);
      drop(8);
    }
    if (n == 0)
      return;
    // Nothing is taken in now; bits of the next bytes read ahead by a
    // refill would be stale after the copy.
    bits_ = 0;
    const size_t now = std::min(n, size_t(end_ - next_));
    std::memcpy(out, next_, now);
    next_ += now;
    padding_ += n - now;
  }
  // Bits taken so far, counting the zeros read past the end.
  [[nodiscard]] size_t bits_used() const { return size_t(next_ - start_ + padding_) * 8 - count_; }
  [[nodiscard]] bool past_end() const { return padding_ > 8; }

  // The fast loop's reading: while a whole word is left, fill up to at
  // least 56 bits and take what one symbol with its extra bits needs
  // (at most 48) without a test.
  [[nodiscard]] bool word_left() const { return end_ - next_ >= 8; }
  void fill_word() {
    // Bits above `count_` beyond the whole bytes taken are the next byte's
    // own, so the next fill writes the same values over them.
    uint64_t word;
    std::memcpy(&word, next_, 8);
    bits_ |= word << count_;
    next_ += (63 - count_) >> 3;
    count_ |= 56;
  }
  [[nodiscard]] uint64_t window() const { return bits_; }
  uint32_t take_filled(unsigned n) {
    const auto value = uint32_t(bits_ & ((uint64_t{1} << n) - 1));
    drop(n);
    return value;
  }

private:
  void refill() {
    if (word_left()) {
      fill_word();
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

// A canonical Huffman code: its codeword count by length and its symbols
// in code order.
struct Code {
  std::array<uint16_t, kMaxBits + 1> count{};
  std::array<uint16_t, 288> symbols{};
  unsigned max_length = 0;
  bool over_subscribed = false;
  bool incomplete = false;
};

void build(Code &h, const uint8_t *lengths, unsigned n) {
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
}

// The next symbol, or -1 for a bit pattern no codeword starts (the unused
// part of an incomplete code: zlib's "invalid code").
int decode(const Code &h, BitReader &in) {
  const uint32_t bits = in.peek(kMaxBits);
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
bool usable(const Code &h, bool may_be_empty) {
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

// A table entry: bits 0-4 the bits it takes, 5-7 what it gives, 8-12 the
// literals it holds or the extra bits still to take, 16-31 a length, a
// distance or the literals (the first in the low byte). Entry 0, for
// codewords longer than the table, the unused part of an incomplete code
// and the symbols zlib refuses, sends the inflating to decode().
enum Kind : uint32_t { kDecode = 0, kLiterals = 1, kValue = 2, kValuePlusExtra = 3, kEnd = 4 };

constexpr uint32_t entry(unsigned bits, Kind kind, unsigned small, unsigned value) {
  return bits | kind << 5 | small << 8 | value << 16;
}
constexpr unsigned bits_of(uint32_t e) { return e & 31; }
constexpr Kind kind_of(uint32_t e) { return Kind((e >> 5) & 7); }
constexpr unsigned small_of(uint32_t e) { return (e >> 8) & 31; }
constexpr unsigned value_of(uint32_t e) { return e >> 16; }

// A value with extra bits: resolved in the table where the codeword and
// its extra bits fit, `above` being the table bits after the codeword.
uint32_t value_entry(unsigned length, unsigned table_bits, unsigned base, unsigned extra,
                     unsigned above) {
  if (length + extra <= table_bits)
    return entry(length + extra, kValue, 0, base + (above & ((1u << extra) - 1)));
  return entry(length, kValuePlusExtra, extra, base);
}

template <unsigned Bits> struct TableCode {
  Code code;
  std::array<uint32_t, 1u << Bits> table{};

  // Fills the table from the code, `entry_of(symbol, length, above)`
  // giving each codeword's entry.
  template <typename EntryOf> void fill(EntryOf entry_of) {
    table.fill(0);
    unsigned next = 0, index = 0;
    for (unsigned len = 1; len <= Bits; ++len, next <<= 1)
      for (unsigned i = 0; i < code.count[len]; ++i, ++next, ++index) {
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b)
          reversed |= ((next >> b) & 1) << (len - 1 - b);
        for (unsigned at = reversed; at < (1u << Bits); at += 1u << len)
          table[at] = entry_of(code.symbols[index], len, at >> len);
      }
  }
};

using LengthCode = TableCode<kLengthTableBits>;
using DistanceCode = TableCode<kDistanceTableBits>;

void build_lengths(LengthCode &h, const uint8_t *lengths, unsigned n) {
  build(h.code, lengths, n);
  if (h.code.over_subscribed)
    return;
  h.fill([](unsigned symbol, unsigned length, unsigned above) {
    if (symbol < 256)
      return entry(length, kLiterals, 1, symbol);
    if (symbol == 256)
      return entry(length, kEnd, 0, 0);
    if (symbol > 285)
      return uint32_t{0};
    return value_entry(length, kLengthTableBits, kLengthBase[symbol - 257],
                       kLengthExtra[symbol - 257], above);
  });
  // A literal whose codeword leaves room for the next one's takes both.
  // Going down, the entry of the bits after the first codeword, lower in
  // the table, still holds one symbol.
  for (unsigned at = 1u << kLengthTableBits; at-- > 0;) {
    const uint32_t first = h.table[at];
    const uint32_t second = h.table[at >> bits_of(first)];
    const unsigned both = bits_of(first) + bits_of(second);
    const bool pair =
        kind_of(first) == kLiterals && kind_of(second) == kLiterals && both <= kLengthTableBits;
    h.table[at] = pair ? entry(both, kLiterals, 2, value_of(first) | value_of(second) << 8) : first;
  }
}

void build_distances(DistanceCode &h, const uint8_t *lengths, unsigned n) {
  build(h.code, lengths, n);
  if (h.code.over_subscribed)
    return;
  h.fill([](unsigned symbol, unsigned length, unsigned above) {
    if (symbol > 29)
      return uint32_t{0};
    return value_entry(length, kDistanceTableBits, kDistanceBase[symbol], kDistanceExtra[symbol],
                       above);
  });
}

// Whether a table entry gives a length or distance; if so takes it from
// the filled reader, with any extra bits (a resolved entry has none left).
[[gnu::always_inline]] inline bool take_value(uint32_t e, BitReader &in, size_t &value) {
  if (kind_of(e) != kValue && kind_of(e) != kValuePlusExtra)
    return false;
  in.drop(bits_of(e));
  value = value_of(e) + in.take_filled(small_of(e));
  return true;
}

// Copies a match of `length` bytes from `distance` back to `to`, a byte
// at a time: near the end of the output, no store may pass the match.
void copy_exactly(uint8_t *to, size_t distance, size_t length) {
  const uint8_t *const from = to - distance;
  for (size_t i = 0; i < length; ++i)
    to[i] = from[i];
}

// The same 32 bytes at a time, writing up to 31 bytes past the match,
// which the bytes after it overwrite. A match nearer than 16 bytes repeats
// a pattern: 16 bytes of it are stored again and again, as many whole
// patterns apart as fit in 16 bytes, with no load waiting on a store.
[[gnu::always_inline]] inline void copy_match(uint8_t *to, size_t distance, size_t length) {
  uint8_t *const end = to + length;
  if (distance >= 16) {
    for (; to < end; to += 32) {
      std::memcpy(to, to - distance, 16);
      std::memcpy(to + 16, to + 16 - distance, 16);
    }
    return;
  }
  const uint8_t *const from = to - distance;
  alignas(16) uint8_t pattern[16];
  if (distance == 1) {
    std::memset(pattern, from[0], 16);
  } else {
    for (size_t i = 0, j = 0; i < 16; ++i, j = j + 1 == distance ? 0 : j + 1)
      pattern[i] = from[j];
  }
  // The whole patterns in 16 bytes, by distance (a division costs more).
  static constexpr std::array<uint8_t, 16> kApart = {0,  16, 16, 15, 16, 15, 12, 14,
                                                     16, 9,  10, 11, 12, 13, 14, 15};
  const size_t apart = kApart[distance];
#ifdef __SSE2__
  // One store of a register each time, not two of general registers.
  const __m128i repeated = _mm_load_si128(reinterpret_cast<const __m128i *>(pattern));
  for (; to < end; to += apart)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), repeated);
#else
  for (; to < end; to += apart)
    std::memcpy(to, pattern, 16);
#endif
}

// A match of `length` whose distance is decoded bit by bit; false on an
// error.
bool match(const DistanceCode &distances, BitReader &in, size_t length, uint8_t *out,
           size_t &produced, size_t output_size) {
  const int distance_code = decode(distances.code, in);
  if (distance_code < 0 || distance_code > 29)
    return false;
  const size_t distance =
      kDistanceBase[size_t(distance_code)] + in.take(kDistanceExtra[size_t(distance_code)]);
  if (distance > produced || length > output_size - produced)
    return false;
  copy_exactly(out + produced, distance, length);
  produced += length;
  return true;
}

// One symbol of a block decoded bit by bit, reading past the end of the
// data as zeros: 1 to go on, 0 at the end of the block, -1 on an error.
int step(const LengthCode &lengths, const DistanceCode &distances, BitReader &in, uint8_t *out,
         size_t &produced, size_t output_size) {
  const int symbol = decode(lengths.code, in);
  if (symbol < 256) {
    if (symbol < 0 || produced >= output_size)
      return -1;
    out[produced++] = uint8_t(symbol);
    return 1;
  }
  if (symbol == 256)
    return 0;
  if (symbol > 285)
    return -1;
  const size_t code = size_t(symbol - 257);
  const size_t length = kLengthBase[code] + in.take(kLengthExtra[code]);
  return match(distances, in, length, out, produced, output_size) ? 1 : -1;
}

// Output room for one turn of the fast loop with every store unchecked:
// six literals (two bytes stored for each look-up) and a match of 258
// bytes with the copy's 31 beyond it.
constexpr size_t kFastRoom = 6 + 258 + 32;

// The fast loop of inflate_block, while a whole word of data is left and
// the output is short of `end`; `result` as in step().
[[gnu::always_inline]] inline void fast_loop(const LengthCode &lengths,
                                             const DistanceCode &distances, BitReader &in,
                                             uint8_t *out, size_t &at, size_t end,
                                             size_t output_size, int &result) {
  constexpr uint32_t kLengthMask = (1u << kLengthTableBits) - 1;
  constexpr uint32_t kDistanceMask = (1u << kDistanceTableBits) - 1;
  while (result > 0 && in.word_left() && at < end) {
    in.fill_word();
    uint32_t e = lengths.table[in.window() & kLengthMask];
    if (kind_of(e) == kLiterals) {
      // Up to three look-ups of literals take at most 33 of the 56 bits.
      for (int i = 0; i < 3 && kind_of(e) == kLiterals; ++i) {
        in.drop(bits_of(e));
        const auto two = uint16_t(value_of(e));
        std::memcpy(out + at, &two, 2);
        at += small_of(e);
        e = lengths.table[in.window() & kLengthMask];
      }
      if (kind_of(e) == kLiterals)
        continue;
      // The entry looked up stays valid: a fill keeps the bits there are.
      // Without a word left, the symbol is decoded again below.
      if (!in.word_left())
        break;
      in.fill_word();
    }
    size_t length = 0;
    if (!take_value(e, in, length)) {
      if (kind_of(e) == kEnd) {
        in.drop(bits_of(e));
        result = 0;
        break;
      }
      BitReader slow = in;
      size_t slow_at = at;
      result = step(lengths, distances, slow, out, slow_at, output_size);
      in = slow;
      at = slow_at;
      continue;
    }
    size_t distance = 0;
    if (!take_value(distances.table[in.window() & kDistanceMask], in, distance)) {
      BitReader slow = in;
      size_t slow_at = at;
      result = match(distances, slow, length, out, slow_at, output_size) ? 1 : -1;
      in = slow;
      at = slow_at;
      continue;
    }
    if (distance > at) {
      result = -1;
      break;
    }
    copy_match(out + at, distance, length);
    at += length;
  }
}

// The symbols of one Huffman-coded block; false on any error. While a whole
// word of data and room for a turn of stores are left, the symbols are
// looked up in the tables, the reader and the count in locals that stay in
// registers (the rare symbols the tables leave to decode() are decoded from
// copies); the rest goes symbol by symbol.
//
// With `progress`, the fast loop stops to tell it how far the output has
// come each time it has gone `every` bytes further: its own test of the
// output's room, against the nearer of the two ends.
bool inflate_block(const LengthCode &lengths, const DistanceCode &distances, BitReader &reader,
                   uint8_t *out, size_t &produced, size_t output_size,
                   const InflateProgress *progress) {
  BitReader in = reader;
  size_t at = produced;
  int result = 1;
  const size_t fast_end = output_size >= kFastRoom ? output_size - kFastRoom : 0;
  size_t pause = progress == nullptr ? fast_end : std::min(fast_end, at + progress->every);
  for (;;) {
    fast_loop(lengths, distances, in, out, at, pause, output_size, result);
    if (result <= 0 || !in.word_left() || at >= fast_end)
      break;
    progress->reached(progress->context, at);
    pause = std::min(fast_end, at + progress->every);
  }
  reader = in;
  produced = at;
  while (result > 0)
    result = step(lengths, distances, reader, out, produced, output_size);
  return result == 0;
}

bool read_dynamic_codes(BitReader &in, LengthCode &lengths, DistanceCode &distances) {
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
  Code codes;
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
  build_lengths(lengths, all.data(), length_codes);
  build_distances(distances, all.data() + length_codes, distance_codes);
  return usable(lengths.code, false) && usable(distances.code, true);
}

const LengthCode &fixed_lengths() {
  static const LengthCode table = [] {
    std::array<uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    LengthCode h;
    build_lengths(h, lengths.data(), 288);
    return h;
  }();
  return table;
}

const DistanceCode &fixed_distances() {
  static const DistanceCode table = [] {
    std::array<uint8_t, 32> lengths{};
    lengths.fill(5);
    DistanceCode h;
    build_distances(h, lengths.data(), 32);
    return h;
  }();
  return table;
}

bool inflate_stream(const uint8_t *deflate, size_t size, uint8_t *out, size_t output_size,
                    const InflateProgress *progress) {
  BitReader in(deflate, size);
  size_t produced = 0;
  // Tables of 9 and 5 KB, built per dynamic block.
  LengthCode lengths;
  DistanceCode distances;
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
      in.copy_bytes(out + produced, length);
      produced += length;
      break;
    }
    case 1:
      if (!inflate_block(fixed_lengths(), fixed_distances(), in, out, produced, output_size,
                         progress))
        return false;
      break;
    case 2:
      if (!read_dynamic_codes(in, lengths, distances) ||
          !inflate_block(lengths, distances, in, out, produced, output_size, progress))
        return false;
      break;
    default:
      return false;
    }
    if (progress != nullptr && !last)
      progress->reached(progress->context, produced);
  }
  const size_t used = in.bits_used();
  return used <= size * 8 && (used + 7) / 8 == size && produced == output_size;
}

} // namespace

bool inflate_like_zlib(const uint8_t *deflate, size_t size, uint8_t *out, size_t output_size) {
  return inflate_stream(deflate, size, out, output_size, nullptr);
}

bool inflate_like_zlib(const uint8_t *deflate, size_t size, uint8_t *out, size_t output_size,
                       const InflateProgress &progress) {
  return inflate_stream(deflate, size, out, output_size, &progress);
}
