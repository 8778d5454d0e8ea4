// One comparison run: load, check, mask, compare, draw the difference.
#ifndef TOVAREL_SRC_RUN_H
#define TOVAREL_SRC_RUN_H

#include "imaging/result.h"
#include "src/changed_pixels.h"
#include "src/command_line.h"
#include "src/report.h"

namespace tovarel {

// The outcome of one run, or the error that ended it. Stops (Stop) and a
// rejected tolerance (ToleranceOutOfRange) are thrown to main.
[[nodiscard]] Result<MatchResult> run_comparison(const CommandLine &line);

// The same, keeping in `failure` what a failed run, or a stop, concerns.
// With `changed`, images that differ also give their changed-pixels picture.
[[nodiscard]] Result<MatchResult> run_comparison(const CommandLine &line, Failure &failure,
                                                 ChangedPixels *changed = nullptr);

} // namespace tovarel

#endif
