// Putting the difference image at its path: never torn, never lost, and a
// default name never shared between runs.
#ifndef TOVAREL_SRC_OUTPUT_FILE_H
#define TOVAREL_SRC_OUTPUT_FILE_H

#include "imaging/mat.h"
#include "imaging/result.h"

#include <string>
#include <string_view>

namespace tovarel {

struct OutputTarget {
  std::string path;
  // An explicit --output replaces what is there. A default name is claimed
  // only where nothing exists; when it is taken, "_2", "_3", ... go before
  // its extension.
  bool replace = true;
};

// Writes the image to a new temporary file in the destination's folder,
// flushes it and renames it into place, so that the path holds either what
// was there before or the whole image. A symbolic link at the path stays a
// link and its target receives the image. A new file gets 0666 less the
// umask, a replaced one keeps its mode. Returns the path written (for a
// default name, the one claimed), or the image-writing error, after which
// the temporary file is gone and the path untouched.
[[nodiscard]] Result<std::string> write_atomically(const Mat &image, const OutputTarget &target);

// `path` with "_<number>" put before its extension (the part from the last
// dot of its file name): "a/b.png", 2 gives "a/b_2.png".
[[nodiscard]] std::string numbered_alternative(std::string_view path, unsigned number);

} // namespace tovarel

#endif
