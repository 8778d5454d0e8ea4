// UTF-8 checks and conversions for texts that cross into or out of the
// imaging layer (paths, native error texts).
#ifndef TOVAREL_IMAGING_UTF8_H
#define TOVAREL_IMAGING_UTF8_H

#include <string>
#include <string_view>

namespace tovarel {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The text with every invalid byte sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

} // namespace tovarel

#endif
