#include "src/settings.h"

#include "imaging/utf8.h"
#include "src/messages.h"
#include "src/paths.h"
#include "src/stop.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <unistd.h>

namespace tovarel {

std::optional<uint32_t> parse_tolerance(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max())
      return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

namespace {

std::optional<int32_t> parse_int32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
      return std::nullopt;
  }
  value = negative ? -value : value;
  if (value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

} // namespace

std::optional<Rect> parse_ignore_rect(std::string_view text) {
  int32_t numbers[4] = {};
  for (int i = 0; i < 4; ++i) {
    const auto comma = text.find(',');
    if ((i < 3) == (comma == std::string_view::npos))
      return std::nullopt;
    const auto number = parse_int32(text.substr(0, comma));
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
    if (part.empty() || part.front() == '+')
      return std::nullopt;
    const auto value = parse_tolerance(part);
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
  if (const auto value = parse_tolerance(*text); value && *value > 100)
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
  if (since_epoch.count() < 0)
    stop(messages::time_gone_backwards(-std::chrono::duration<double>(since_epoch).count()));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  std::string directory(256, '\0');
  while (getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE)
      stop(messages::cannot_read_working_directory(os_error_text(errno)));
    directory.resize(directory.size() * 2);
  }
  directory.resize(directory.find('\0'));
  return default_output_path(static_cast<uint64_t>(seconds), directory);
}

} // namespace tovarel
