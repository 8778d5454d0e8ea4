/*
 * Reads option text into typed values and checks the tolerance and the difference budgets. The
 * parsers take the whole text or give nothing, so a caller tells a refusal from a value by testing
 * the optional. validate_tolerance joins two steps: parse_tolerance judges plain integers, and
 * decimal_above_100 judges what is left with a point or an exponent. The default output path is
 * built from the clock and the working directory, and stop() ends the run when either cannot be
 * used.
 */
#include "src/settings.h"

#include "imaging/utf8.h"
#include "src/decimal.h"
#include "src/messages.h"
#include "src/paths.h"
#include "src/stop.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <unistd.h>

namespace tovarel {

std::optional<uint32_t> parse_tolerance(std::string_view text) {
  return parse_decimal<uint32_t>(text);
}

std::optional<Rect> parse_ignore_rect(std::string_view text) {
  int32_t numbers[4] = {};
  for (int i = 0; i < 4; ++i) {
    const auto comma = text.find(',');
    // A comma has to follow the first three numbers and must be absent after the fourth: "1,2,3"
    // fails at i = 2, "1,2,3,4,5" at i = 3. For the last number comma is npos, so substr takes the
    // rest.
    if ((i < 3) == (comma == std::string_view::npos))
      return std::nullopt;
    const auto number = parse_decimal<int32_t>(text.substr(0, comma));
    if (!number)
      return std::nullopt;
    numbers[i] = *number;
    text.remove_prefix(i < 3 ? comma + 1 : text.size());
  }
  if (numbers[2] < 0 || numbers[3] < 0)
    return std::nullopt;
  return Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::optional<std::pair<unsigned, unsigned>> parse_shard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  const auto unsigned_part = [](std::string_view part) -> std::optional<unsigned> {
    // parse_decimal takes a leading '+', so the sign is refused here first. Refusing zero in both
    // parts leaves only I <= N to test below.
    if (part.empty() || part.front() == '+')
      return std::nullopt;
    const auto value = parse_decimal<unsigned>(part);
    if (!value || *value == 0)
      return std::nullopt;
    return *value;
  };
  const auto index = unsigned_part(text.substr(0, slash));
  const auto count = unsigned_part(text.substr(slash + 1));
  if (!index || !count || *index > *count)
    return std::nullopt;
  return std::pair{*index, *count};
}

bool decimal_above_100(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  // The value is 0.DIGITS x 10^exponent, DIGITS without leading zeros.
  std::string digits;
  long long exponent = 0;
  bool seen_digit = false, seen_point = false;
  size_t at = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !seen_point) {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      seen_digit = true;
      // Zeros before the first other digit are not stored, but behind the point each lowers the
      // exponent: "0.001e5" gives DIGITS "1" and exponent -2, then +5 makes 3, which is exactly
      // 100 and not above it.
      if (c == '0' && digits.empty()) {
        exponent -= seen_point ? 1 : 0;
        continue;
      }
      digits += c;
      exponent += seen_point ? 0 : 1;
    } else {
      break;
    }
  }
  if (!seen_digit)
    return false;
  if (at < text.size()) {
    if (text[at] != 'e' && text[at] != 'E')
      return false;
    std::string_view power = text.substr(at + 1);
    const bool negative = !power.empty() && power.front() == '-';
    if (!power.empty() && (power.front() == '-' || power.front() == '+'))
      power.remove_prefix(1);
    if (power.empty())
      return false;
    long long value = 0;
    for (const char c : power) {
      if (c < '0' || c > '9')
        return false;
      // Capping after each digit keeps a long exponent from overflowing, as no more than 1e10 + 9
      // is ever computed.
      value = std::min(value * 10 + (c - '0'), 1'000'000'000LL);
    }
    exponent += negative ? -value : value;
  }
  // Without its trailing zeros "100.0" leaves "1" with exponent 3 and compares equal to 100; a
  // zero leaves no digits at all.
  digits.erase(digits.find_last_not_of('0') + 1);
  // 100 is 0.1 x 10^3.
  return !digits.empty() && (exponent > 3 || (exponent == 3 && digits != "1"));
}

std::optional<uint64_t> parse_pixel_budget(std::string_view text) {
  uint64_t value = 0;
  const char *end = text.data() + text.size();
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return std::nullopt;
  const auto [stopped, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stopped != end)
    return std::nullopt;
  return value;
}

std::optional<double> parse_ratio_budget(std::string_view text) {
  double value = 0;
  const char *end = text.data() + text.size();
  const auto [stopped, error] = std::from_chars(text.data(), end, value);
  // from_chars also reads "nan" and "inf". NaN compares false with both bounds and would slip past
  // the range tests, so isfinite is needed.
  if (text.empty() || error != std::errc() || stopped != end || !std::isfinite(value) ||
      value < 0 || value > 1)
    return std::nullopt;
  return value;
}

bool within_budget(uint64_t different, uint64_t total, std::optional<uint64_t> max_pixels,
                   std::optional<double> max_ratio) {
  if (max_pixels && different > *max_pixels)
    return false;
  // Both sides rounded once to the nearest double, so a count exactly at the
  // ratio (1536 of 153600 at 0.01) passes.
  if (max_ratio && total > 0 && double(different) / double(total) > *max_ratio)
    return false;
  return true;
}

void validate_tolerance(const std::optional<std::string> &text) {
  if (!text)
    return;
  if (const auto value = parse_tolerance(*text)) {
    if (*value > 100)
      throw ToleranceOutOfRange{};
    return;
  }
  // A number with a point or an exponent ("1e3", "1000.0", a batch line's
  // 1e3) is refused by its value; digits alone beyond 32 bits are no unsigned
  // tolerance and are ignored.
  if (text->find_first_of(".eE") != std::string::npos && decimal_above_100(*text))
    throw ToleranceOutOfRange{};
}

std::string default_output_path(uint64_t unix_seconds, std::string_view directory) {
  std::string path(directory);
  if (path.empty() || path.back() != '/')
    path += '/';
  path += "tovarel_result_" + std::to_string(unix_seconds) + ".png";
  return lossy_utf8(path);
}

std::string default_output_path() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast to an unsigned type below, where a negative time would turn into a huge
  // number.
  if (since_epoch.count() < 0)
    stop(messages::time_gone_backwards(-std::chrono::duration<double>(since_epoch).count()));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  std::string directory(256, '\0');
  // getcwd reports ERANGE while the buffer is too short for the path and its terminating zero, so
  // the size doubles from 256 until it fits; another error ends the run.
  while (getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE)
      stop(messages::cannot_read_working_directory(os_error_text(errno)));
    directory.resize(directory.size() * 2);
  }
  directory.resize(directory.find('\0'));
  return default_output_path(static_cast<uint64_t>(seconds), directory);
}

} // namespace tovarel
