#include "src/paths.h"

#include "src/messages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tovarel {

std::string os_error_text(int error_number) {
  // strerror_r: runs of a batch resolve paths on several threads at once.
  char buffer[256];
  return messages::os_error(strerror_r(error_number, buffer, sizeof buffer), error_number);
}

Result<std::string> canonicalize(std::string_view path) {
  // A path with a zero byte cannot name a file; the kernel would say the same.
  if (path.find('\0') != std::string_view::npos)
    return Error(os_error_text(EINVAL));
  const std::string owned(path);
  errno = 0;
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(owned.c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr)
    return Error(os_error_text(errno));
  return std::string(resolved.get());
}

} // namespace tovarel
