// Putting a copy of a file at a path: never torn, never lost.
#ifndef TOVAREL_SRC_FILE_COPY_H
#define TOVAREL_SRC_FILE_COPY_H

#include "imaging/result.h"

#include <string>
#include <string_view>

namespace tovarel {

// Copies the file at `from` (a link followed) to a temporary file beside
// `to`, gives it the mode of the file it replaces (or `from`'s when there is
// none), flushes it and renames it over `to`, so that `to` holds either what
// it held or the whole copy. A symbolic link at `to` stays a link and its
// target receives the copy. Folders leading to `to` are made as needed.
// The error says what failed, with the OS's reason.
[[nodiscard]] Status copy_atomically(const std::string &from, const std::string &to);

// Writes `text` to `path` in the same way: a temporary file beside it,
// flushed, renamed into place; a new file gets 0666 less the umask.
[[nodiscard]] Status write_text_atomically(const std::string &path, std::string_view text);

// The same file at `to` as a hard link where the file system allows one,
// else as a copy; what was at `to` is replaced.
[[nodiscard]] Status link_or_copy(const std::string &from, const std::string &to);

} // namespace tovarel

#endif
