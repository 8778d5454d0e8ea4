// Two folders compared file by file: --dirs and what it makes (the lines,
// the difference pictures, the review page, the JUnit file, new baselines).
#ifndef TOVAREL_SRC_DIRS_H
#define TOVAREL_SRC_DIRS_H

#include "src/command_line.h"

namespace tovarel {

// Runs the comparison of the folders that `line` names and returns the
// exit status. Stops when a root cannot be read, the roots overlap, or a
// written folder lies inside a root.
[[nodiscard]] int run_dirs(const CommandLine &line);

} // namespace tovarel

#endif
