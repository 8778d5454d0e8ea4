// One comparison run: load, check, mask, compare, draw the difference.
#ifndef TOVAREL_SRC_RUN_H
#define TOVAREL_SRC_RUN_H

#include "imaging/result.h"
#include "src/command_line.h"
#include "src/report.h"

namespace tovarel {

// The outcome of one run, or the error that ended it. Stops (Stop) and a
// rejected tolerance (ToleranceOutOfRange) are thrown to main.
[[nodiscard]] Result<MatchResult> run_comparison(const CommandLine &line);

// The same, keeping in `failure` what a failed run, or a stop, concerns.
[[nodiscard]] Result<MatchResult> run_comparison(const CommandLine &line, Failure &failure);

} // namespace tovarel

#endif
