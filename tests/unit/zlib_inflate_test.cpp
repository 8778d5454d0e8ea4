// The inflating under zlib's rules against zlib's own inflate: hand-made
// streams that break each of zlib's rules where libdeflate is more lenient,
// then thousands of bit flips in zlib's output of every strategy, on text,
// noise and repeats at every distance up to 40. It must take the data
// exactly when zlib inflates it to the given size and ends with it, and
// then give zlib's bytes.
#include "native/png/zlib_inflate.h"
#include "tests/support/deflate_bits.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using tovarel::testing::BitWriter;
using tovarel::testing::fixed_symbol;
using Inflated = std::optional<std::vector<uint8_t>>;

// zlib's inflate of raw deflate data, where the whole of it inflates to
// exactly `output_size` bytes.
Inflated zlib_inflates(const std::string &deflate, size_t output_size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK)
    return std::nullopt;
  std::vector<Bytef> out(output_size + 1);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflate.data()));
  z.avail_in = uInt(deflate.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool ok = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == output_size;
  inflateEnd(&z);
  if (!ok)
    return std::nullopt;
  out.resize(output_size);
  return out;
}

// The data and the output in buffers of their own sizes, where the
// sanitizers' build sees any access past their ends.
Inflated inflated(const std::string &deflate, size_t output_size) {
  const std::vector<uint8_t> exact(deflate.begin(), deflate.end());
  std::vector<uint8_t> out(output_size);
  if (!inflate_like_zlib(exact.data(), exact.size(), out.data(), output_size))
    return std::nullopt;
  return out;
}

// Canonical codes of a set of lengths.
std::vector<uint32_t> codes_of(const std::vector<uint8_t> &lengths) {
  std::array<uint32_t, 16> count{}, next{};
  for (const uint8_t l : lengths)
    ++count[l];
  count[0] = 0;
  for (unsigned len = 1, code = 0; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0)
      codes[s] = next[lengths[s]]++;
  return codes;
}

struct Dynamic {
  std::vector<uint8_t> lengths;   // of the length/literal codes
  std::vector<uint8_t> distances; // of the distance codes
  // The code lengths code, in symbol order; by default 0-15 four bits each.
  std::vector<uint8_t> code_code = std::vector<uint8_t>(16, 4);
  // Code-lengths symbols with their extra bits; by default each length as is.
  std::vector<std::pair<unsigned, unsigned>> code_symbols = {};
};

// A final dynamic block header; returns the codes to write symbols with.
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> dynamic_header(BitWriter &w, Dynamic d) {
  static constexpr std::array<unsigned, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
  d.code_code.resize(19);
  w.put(1, 1);
  w.put(2, 2);
  w.put(unsigned(d.lengths.size() - 257), 5);
  w.put(unsigned(d.distances.size() - 1), 5);
  w.put(15, 4); // all 19 code lengths follow
  for (const unsigned s : kOrder)
    w.put(d.code_code[s], 3);
  const std::vector<uint32_t> code_codes = codes_of(d.code_code);
  if (d.code_symbols.empty()) {
    for (const uint8_t l : d.lengths)
      d.code_symbols.push_back({l, 0});
    for (const uint8_t l : d.distances)
      d.code_symbols.push_back({l, 0});
  }
  for (const auto &[symbol, extra] : d.code_symbols) {
    w.code(code_codes[symbol], d.code_code[symbol]);
    if (symbol >= 16)
      w.put(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
  }
  return {codes_of(d.lengths), codes_of(d.distances)};
}

// Complete literal/length lengths: every byte value 9 bits (half the code
// space), end-of-block 2 bits, the length codes 257-284 7 bits and 285 5
// bits (the other half); with 287 codes, 285 and 286 take 6 bits each.
std::vector<uint8_t> full_lengths(size_t count = 286) {
  std::vector<uint8_t> l(count, 7);
  std::fill(l.begin(), l.begin() + 256, 9);
  l[256] = 2;
  l[285] = count == 286 ? 5 : 6;
  if (count == 287)
    l[286] = 6;
  return l;
}

struct Case {
  std::string name;
  std::string deflate;
  size_t output_size;
};

TEST(InflateLikeZlib, HandMadeStreamsAsZlib) {
  std::vector<Case> cases;
  {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    fixed_symbol(w, 'a');
    fixed_symbol(w, 256);
    cases.push_back({"fixed: one literal", w.bytes(), 1});
  }
  // Each symbol that breaks a rule is met once in the last bytes, where
  // the inflating reads symbol by symbol, and once with literals after it,
  // where it looks symbols up while a whole word of data is left.
  const auto tail = [](BitWriter &w, int literals) {
    for (int i = 0; i < literals; ++i)
      fixed_symbol(w, 'a');
  };
  for (const int after : {0, 64}) {
    const std::string more = after == 0 ? "" : ", literals after";
    for (const unsigned symbol : {285u, 286u, 287u}) {
      BitWriter w;
      w.put(1, 1);
      w.put(1, 2);
      fixed_symbol(w, 'a');
      fixed_symbol(w, symbol);
      w.code(0, 5); // distance 1
      tail(w, after);
      fixed_symbol(w, 256);
      cases.push_back(
          {"fixed: length code " + std::to_string(symbol) + more, w.bytes(), 259 + size_t(after)});
    }
    for (const unsigned code : {29u, 30u, 31u}) {
      BitWriter w;
      w.put(1, 1);
      w.put(1, 2);
      for (int i = 0; i < 40000; ++i)
        fixed_symbol(w, 'a');
      fixed_symbol(w, 257); // length 3
      w.code(code, 5);
      w.put(0, 13);
      tail(w, after);
      fixed_symbol(w, 256);
      cases.push_back({"fixed: distance code " + std::to_string(code) + more, w.bytes(),
                       40003 + size_t(after)});
    }
    {
      BitWriter w;
      w.put(1, 1);
      w.put(1, 2);
      fixed_symbol(w, 257);
      w.code(0, 5);
      tail(w, after);
      fixed_symbol(w, 256);
      cases.push_back({"a distance before the start" + more, w.bytes(), 3 + size_t(after)});
    }
  }
  for (const auto &[name, stored] : std::vector<std::pair<std::string, std::string>>{
           {"stored block", std::string("\x01\x03\x00\xfc\xff"
                                        "abc",
                                        8)},
           {"stored block, bad complement", std::string("\x01\x03\x00\xfc\xfe"
                                                        "abc",
                                                        8)},
           {"stored block, cut short", std::string("\x01\x03\x00\xfc\xff"
                                                   "ab",
                                                   7)},
           {"block type 3", std::string("\x07\x00", 2)}})
    cases.push_back({name, stored, 3});

  // Written twice: as given, and with 64 literals before the end-of-block
  // code (or at the end where there is none).
  const auto dynamic = [&](const std::string &name, const Dynamic &d,
                           const std::vector<std::pair<unsigned, unsigned>> &symbols,
                           size_t output_size) {
    for (const size_t after : {size_t{0}, size_t{64}}) {
      std::vector<std::pair<unsigned, unsigned>> all = symbols;
      const bool ends = !all.empty() && all.back() == std::pair<unsigned, unsigned>{256, 0};
      all.insert(all.end() - (ends ? 1 : 0), after, {'a', 0});
      BitWriter w;
      const auto [lengths, distances] = dynamic_header(w, d);
      for (const auto &[symbol, is_distance] : all) {
        const auto &codes = is_distance != 0 ? distances : lengths;
        const auto &lens = is_distance != 0 ? d.distances : d.lengths;
        w.code(codes[symbol], lens[symbol]);
      }
      cases.push_back(
          {name + (after == 0 ? "" : ", literals after"), w.bytes(), output_size + after});
    }
  };
  // 'a' 'b', then a match of 3 at distance 2 (distance code 1): "ababa".
  const std::vector<std::pair<unsigned, unsigned>> text = {
      {'a', 0}, {'b', 0}, {257, 0}, {1, 1}, {256, 0}};
  dynamic("dynamic: complete codes", {full_lengths(), std::vector<uint8_t>(2, 1)}, text, 5);
  dynamic("dynamic: 287 length codes", {full_lengths(287), std::vector<uint8_t>(2, 1)}, text, 5);
  dynamic("dynamic: 31 distance codes",
          {full_lengths(),
           [] {
             std::vector<uint8_t> l(31, 0);
             l[0] = l[1] = 1;
             return l;
           }()},
          text, 5);
  dynamic("dynamic: one distance codeword, used as 0", {full_lengths(), {0, 1}}, text, 5);
  for (const int after : {0, 64}) {
    // The one distance codeword is '0'; zlib takes '1' as an invalid code,
    // libdeflate as the same codeword.
    BitWriter w;
    Dynamic d{full_lengths(), {0, 1}};
    const auto [lengths, distances] = dynamic_header(w, d);
    w.code(lengths['a'], 9);
    w.code(lengths['b'], 9);
    w.code(lengths[257], 7);
    w.code(1, 1);
    for (int i = 0; i < after; ++i)
      w.code(lengths['a'], 9);
    w.code(lengths[256], 2);
    cases.push_back({"dynamic: one distance codeword, used as 1" +
                         std::string(after == 0 ? "" : ", literals after"),
                     w.bytes(), 5 + size_t(after)});
  }
  dynamic("dynamic: no distance codes, a match", {full_lengths(), {0}},
          {{'a', 0}, {257, 0}, {0, 1}, {256, 0}}, 4);
  dynamic("dynamic: no distance codes, literals only", {full_lengths(), {0}}, {{'a', 0}, {256, 0}},
          1);
  dynamic("dynamic: no end-of-block code",
          {[] {
             auto l = full_lengths();
             l[256] = 0;
             return l;
           }(),
           {1, 1}},
          {{'a', 0}}, 1);
  dynamic("dynamic: incomplete length codes",
          {[] {
             auto l = full_lengths();
             l[260] = 0;
             return l;
           }(),
           {1, 1}},
          text, 5);
  dynamic("dynamic: over-subscribed distance codes", {full_lengths(), {1, 1, 1}}, text, 5);
  dynamic("dynamic: incomplete code lengths code",
          {full_lengths(),
           {1, 1},
           [] {
             std::vector<uint8_t> c(16, 4);
             c[3] = 0;
             return c;
           }()},
          text, 5);
  {
    // The same codes written with repeats: a nine and 43 repeats of it
    // (16), the end-of-block's 2, a seven and five repeats, the 5, then
    // the distances 1, 1 and three zeros (17).
    std::vector<uint8_t> code_code(19, 0);
    code_code[16] = code_code[9] = 2;
    code_code[7] = code_code[2] = code_code[17] = 3;
    code_code[5] = code_code[1] = 4;
    std::vector<std::pair<unsigned, unsigned>> symbols = {{9, 0}};
    for (int i = 0; i < 42; ++i)
      symbols.push_back({16, 3}); // 6 each: 253 nines
    symbols.push_back({16, 0});   // 256
    symbols.push_back({2, 0});
    symbols.push_back({7, 0});
    for (int i = 0; i < 4; ++i)
      symbols.push_back({16, 3}); // 25 sevens
    symbols.push_back({16, 0});   // 28
    symbols.push_back({5, 0});
    symbols.push_back({1, 0});
    symbols.push_back({1, 0});
    const Dynamic base{full_lengths(), {1, 1, 0, 0, 0}, code_code};
    Dynamic fits = base;
    fits.code_symbols = symbols;
    fits.code_symbols.push_back({17, 0}); // three zeros: up to the last code
    dynamic("dynamic: repeats that end on the last code", fits, text, 5);
    Dynamic over = base;
    over.code_symbols = symbols;
    over.code_symbols.push_back({17, 1}); // four zeros: one past it
    dynamic("dynamic: a repeat past the last code", over, text, 5);
    Dynamic first = base;
    first.code_symbols = {{16, 0}};
    dynamic("dynamic: a repeat with nothing before it", first, text, 5);
  }

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inflated(c.deflate, c.output_size), zlib_inflates(c.deflate, c.output_size));
  }
  // The table holds both verdicts, so neither side can pass by always
  // saying the same.
  int accepted = 0;
  for (const Case &c : cases)
    accepted += zlib_inflates(c.deflate, c.output_size).has_value() ? 1 : 0;
  EXPECT_GE(accepted, 5);
  EXPECT_LE(accepted, int(cases.size()) - 10);
}

TEST(InflateLikeZlib, FlippedBitsAsZlib) {
  std::mt19937 rng(20261215);
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "row " + std::to_string(i % 37) + (i % 5 == 0 ? " of the page\n" : ", ");
  std::string noise(6000, '\0');
  for (char &c : noise)
    c = char(rng() % 7);
  // Runs of a random pattern of every length up to 40, each run long
  // enough for matches of 258, with a literal between them: matches at
  // every distance, where the copies nearer than 16 bytes repeat a pattern.
  std::string repeats;
  for (size_t period = 1; period <= 40; ++period) {
    std::string pattern(period, '\0');
    for (char &c : pattern)
      c = char(rng());
    for (size_t i = 0; i < 300 + period * 7; ++i)
      repeats += pattern[i % period];
    repeats += char(rng());
  }
  for (const std::string &data : {text, noise, repeats})
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED})
      for (const int level : {0, 1, 9}) {
        SCOPED_TRACE("strategy " + std::to_string(strategy) + ", level " + std::to_string(level));
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
        std::string deflate(deflateBound(&z, uLong(data.size())), '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef *>(deflate.data());
        z.avail_out = uInt(deflate.size());
        ASSERT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
        deflate.resize(z.total_out);
        deflateEnd(&z);
        const Inflated whole = inflated(deflate, data.size());
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(std::string(whole->begin(), whole->end()), data);
        EXPECT_FALSE(inflated(deflate, data.size() - 1));
        EXPECT_FALSE(inflated(deflate, data.size() + 1));
        EXPECT_FALSE(inflated(deflate + "x", data.size()));
        int differ = 0;
        for (int trial = 0; trial < 300; ++trial) {
          std::string flipped = deflate;
          // The first bytes hold the block headers, where most rules live.
          const size_t span =
              trial % 2 == 0 ? std::min<size_t>(flipped.size(), 80) : flipped.size();
          for (unsigned n = 1 + rng() % 3; n > 0; --n) {
            const size_t at = rng() % span;
            flipped[at] = char(flipped[at] ^ (1 << (rng() % 8)));
          }
          const Inflated zlib = zlib_inflates(flipped, data.size());
          if (inflated(flipped, data.size()) != zlib && ++differ <= 3)
            ADD_FAILURE() << "trial " << trial << ": zlib "
                          << (zlib.has_value() ? "takes" : "refuses") << " the data";
        }
      }
}

} // namespace

// Told how far it has come, the inflater reads nothing more than 32 KiB
// behind: each time it tells, every byte further back is scribbled over,
// and once the scribbles are undone the output must still be zlib's. The
// streams reach back as far as deflate allows: zlib's at its levels (whose
// matches reach 32,506 bytes at most) and a hand-made one that copies from
// exactly 32,768 back, told after every few bytes or seldom.
TEST(InflateLikeZlib, ToldHowFarItHasComeItReadsNoFurtherBackThanTheWindow) {
  constexpr size_t kWindow = 32768;
  std::mt19937 random(11);
  // Blocks of noise, each repeated from between 1 and 32,768 bytes back.
  std::string repeats;
  while (repeats.size() < 300000) {
    const size_t length = 50 + random() % 2000;
    const size_t back = 1 + random() % kWindow;
    if (repeats.size() > back && random() % 2 == 0) {
      for (size_t i = 0; i < length; ++i)
        repeats += repeats[repeats.size() - back];
    } else {
      for (size_t i = 0; i < length; ++i)
        repeats += char(random() % 7);
    }
  }
  const auto zlib_deflate = [](const std::string &data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  std::string full_window(kWindow, '\0');
  for (char &c : full_window)
    c = char(random());
  while (full_window.size() < 200001)
    full_window += full_window[full_window.size() - kWindow];
  const std::vector<std::pair<std::string, std::string>> streams = {
      {"zlib level 0", zlib_deflate(repeats, 0)},
      {"zlib level 1", zlib_deflate(repeats, 1)},
      {"zlib level 9", zlib_deflate(repeats, 9)},
      {"matches from 32,768 back", tovarel::testing::deflate_from_full_window(full_window)}};
  const std::vector<size_t> sizes = {repeats.size(), repeats.size(), repeats.size(),
                                     full_window.size()};

  struct Scribbler {
    std::vector<uint8_t> *out = nullptr;
    std::vector<uint8_t> kept = {};
    size_t last = 0;
    size_t scribbled = 0;
    size_t calls = 0;
    bool in_order = true;
    static void tell(void *self, size_t produced) {
      auto &s = *static_cast<Scribbler *>(self);
      ++s.calls;
      s.in_order = s.in_order && produced >= s.last && produced <= s.out->size();
      s.last = produced;
      for (; s.scribbled + kWindow < produced; ++s.scribbled) {
        s.kept.push_back((*s.out)[s.scribbled]);
        (*s.out)[s.scribbled] = uint8_t(0xa5 ^ s.scribbled);
      }
    }
  };
  for (size_t k = 0; k < streams.size(); ++k)
    for (const size_t every : {size_t{1}, size_t{4096}, size_t{65536}}) {
      SCOPED_TRACE(::testing::Message() << streams[k].first << ", told every " << every);
      const Inflated expected = zlib_inflates(streams[k].second, sizes[k]);
      ASSERT_TRUE(expected.has_value());
      const std::vector<uint8_t> data(streams[k].second.begin(), streams[k].second.end());
      std::vector<uint8_t> out(sizes[k]);
      Scribbler scribbler;
      scribbler.out = &out;
      ASSERT_TRUE(inflate_like_zlib(data.data(), data.size(), out.data(), out.size(),
                                    {&Scribbler::tell, &scribbler, every}));
      EXPECT_TRUE(scribbler.in_order);
      EXPECT_GT(scribbler.scribbled, 0U);
      // At the end of every block (a stored block holds 64 KiB at most).
      EXPECT_GE(scribbler.calls, out.size() / 65536);
      std::copy(scribbler.kept.begin(), scribbler.kept.end(), out.begin());
      EXPECT_TRUE(out == *expected);
    }
}
