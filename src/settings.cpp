#include "src/settings.h"

#include "imaging/utf8.h"
#include "src/decimal.h"
#include "src/messages.h"
#include "src/paths.h"
#include "src/stop.h"

#include <cerrno>
#include <chrono>
#include <unistd.h>

namespace tovarel {

std::optional<uint32_t> parse_tolerance(std::string_view text) {
  return parse_decimal<uint32_t>(text);
}

std::optional<Rect> parse_ignore_rect(std::string_view text) {
  int32_t numbers[4] = {};
  for (int i = 0; i < 4; ++i) {
    const auto comma = text.find(',');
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
