/*
 * Checks texts and paths before they become NUL-terminated strings, so that a zero byte cannot cut
 * one short in native code.
 */
#include "imaging/cstring.h"

#include "imaging/errors.h"
#include "imaging/utf8.h"

namespace tovarel {

Result<CString> to_cstring(std::string_view text) {
  if (const auto zero = text.find('\0'); zero != std::string_view::npos)
    return nul_byte_error(zero);
  return CString(text);
}

Result<CString> path_to_cstring(std::string_view path) {
  // This check comes first, so a path with both faults is reported as InvalidPath.
  if (!is_valid_utf8(path))
    return CvError(CvError::Kind::InvalidPath, std::string(path)).to_error();
  return to_cstring(path);
}

} // namespace tovarel
