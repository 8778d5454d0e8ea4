#include "src/settings.h"

#include "imaging/utf8.h"
#include "src/paths.h"
#include "src/stop.h"

#include <cerrno>
#include <chrono>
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
    stop("Time has gone backwards: SystemTimeError(" +
         std::to_string(-std::chrono::duration<double>(since_epoch).count()) + "s)");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  std::string directory(256, '\0');
  while (getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE)
      stop("cannot read the working directory: " + os_error_text(errno));
    directory.resize(directory.size() * 2);
  }
  directory.resize(directory.find('\0'));
  return default_output_path(static_cast<uint64_t>(seconds), directory);
}

} // namespace tovarel
