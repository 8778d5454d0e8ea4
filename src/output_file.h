// Putting the difference image at its path: never torn, never lost, and a
// default name never shared between runs.
#ifndef TOVAREL_SRC_OUTPUT_FILE_H
#define TOVAREL_SRC_OUTPUT_FILE_H

#include "imaging/mat.h"
#include "imaging/result.h"

#include <cstddef>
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

// Encodes the image in memory, then puts the bytes at the path:
// - A regular file or a missing name is written as a new temporary file in
//   the destination's folder, flushed and renamed into place, so that the
//   path holds either what was there before or the whole image. A symbolic
//   link at the path stays a link and its target receives the image.
// - Whatever a plain open for writing refuses is refused alike (a read-only
//   file of one's own, a loop of links, a socket), and a FIFO without a
//   reader is refused rather than waited on.
// - The bytes are written into the file itself, as an open would, where a
//   rename would change what the path is: a character device or a FIFO
//   (never replaced), a file with more than one name (its names stay one
//   file), a file of another owner that only root could give back, and a
//   file in a folder where no new file can be made. A block device is
//   refused.
// - A new file gets 0666 less the umask; a replaced one keeps its owner, its
//   group and its permission bits, but never setuid, setgid or sticky.
// Returns the path written (for a default name, the one claimed), or the
// image-writing error, after which no temporary file is left and a replaced
// file is untouched; the reason is told on standard error first.
[[nodiscard]] Result<std::string> write_atomically(const Mat &image, const OutputTarget &target);

// While one lives, the failures this thread tells on standard error name the
// manifest line being answered (a batch's pairs run on several threads).
class ManifestLineNamed {
public:
  explicit ManifestLineNamed(size_t number);
  ManifestLineNamed(const ManifestLineNamed &) = delete;
  ManifestLineNamed &operator=(const ManifestLineNamed &) = delete;
  ~ManifestLineNamed();
};

// `path` with "_<number>" put before its extension (the part from the last
// dot of its file name): "a/b.png", 2 gives "a/b_2.png".
[[nodiscard]] std::string numbered_alternative(std::string_view path, unsigned number);

} // namespace tovarel

#endif
