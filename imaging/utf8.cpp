#include "imaging/utf8.h"

#include <cstddef>
#include <cstdint>

namespace tovarel {
namespace {

// What a lead byte promises: the sequence length and the allowed range of the
// second byte (narrower after E0, ED, F0 and F4, which rules out overlong
// forms, surrogates and code points above U+10FFFF). Length 0: no lead byte.
struct Lead {
  std::size_t length;
  std::uint8_t low;
  std::uint8_t high;
};

Lead lead_of(std::uint8_t b) {
  if (b < 0x80)
    return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF)
    return {2, 0x80, 0xBF};
  if (b >= 0xE0 && b <= 0xEF)
    return {3, std::uint8_t(b == 0xE0 ? 0xA0 : 0x80), std::uint8_t(b == 0xED ? 0x9F : 0xBF)};
  if (b >= 0xF0 && b <= 0xF4)
    return {4, std::uint8_t(b == 0xF0 ? 0x90 : 0x80), std::uint8_t(b == 0xF4 ? 0x8F : 0xBF)};
  return {0, 0, 0};
}

// How many bytes at `pos` form the start of a sequence (all of it when it is
// well formed); `complete` tells whether they form a whole one.
std::size_t scan(std::string_view s, std::size_t pos, bool &complete) {
  const Lead lead = lead_of(static_cast<std::uint8_t>(s[pos]));
  complete = lead.length == 1;
  if (lead.length <= 1)
    return 1;
  std::size_t n = 1;
  while (n < lead.length && pos + n < s.size()) {
    const auto b = static_cast<std::uint8_t>(s[pos + n]);
    const std::uint8_t low = n == 1 ? lead.low : 0x80;
    const std::uint8_t high = n == 1 ? lead.high : 0xBF;
    if (b < low || b > high)
      break;
    ++n;
  }
  complete = n == lead.length;
  return n;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    bool complete = false;
    pos += scan(bytes, pos, complete);
    if (!complete)
      return false;
  }
  return true;
}

// A broken sequence is replaced by one U+FFFD per maximal broken prefix, the
// practice Unicode recommends.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    bool complete = false;
    const std::size_t n = scan(bytes, pos, complete);
    if (complete)
      out.append(bytes.substr(pos, n));
    else
      out.append("\xEF\xBF\xBD");
    pos += n;
  }
  return out;
}

} // namespace tovarel
