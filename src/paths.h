// File-system paths as the operating system sees them.
#ifndef TOVAREL_SRC_PATHS_H
#define TOVAREL_SRC_PATHS_H

#include "imaging/result.h"

#include <string>
#include <string_view>

namespace tovarel {

// The platform's description of an errno value: "No such file or directory
// (os error 2)".
[[nodiscard]] std::string os_error_text(int error_number);

// The canonical form of a path (absolute, relative parts and links resolved),
// or the OS error as an error object.
[[nodiscard]] Result<std::string> canonicalize(std::string_view path);

} // namespace tovarel

#endif
