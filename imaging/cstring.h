// Texts handed to native functions as NUL-terminated C strings.
#ifndef TOVAREL_IMAGING_CSTRING_H
#define TOVAREL_IMAGING_CSTRING_H

#include "imaging/result.h"

#include <string>
#include <string_view>

namespace tovarel {

// An owned C string: c_str() is borrowed by the native call and released
// with the object.
using CString = std::string;

// The text as a C string; fails when it holds a zero byte.
[[nodiscard]] Result<CString> to_cstring(std::string_view text);

// A path as a C string of its UTF-8 bytes; fails with CvError::InvalidPath
// when the path is not valid UTF-8, and when it holds a zero byte.
[[nodiscard]] Result<CString> path_to_cstring(std::string_view path);

} // namespace tovarel

#endif
