// Many pairs in one process: JSON Lines in, the report lines of the same
// single runs out, in input order, with pairs run side by side.
#ifndef TOVAREL_SRC_BATCH_H
#define TOVAREL_SRC_BATCH_H

#include "imaging/result.h"
#include "src/command_line.h"
#include "src/report.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tovarel {

// The single run's command line that one manifest line stands for, with
// `defaults` (the batch's own --details and --no-image) for the keys it does
// not give; or the line's error, "line N: ...".
[[nodiscard]] Result<CommandLine> pair_of_line(std::string_view text, size_t number,
                                               const CommandLine &defaults);

// The report that the single run of `pair` would print; what would stop
// that run, or reject its tolerance, becomes a report with success false and
// that message.
[[nodiscard]] Report answer_pair(const CommandLine &pair);

// Runs the batch that `line` names and returns the exit status. Stops when
// the manifest cannot be read or standard output cannot be written.
[[nodiscard]] int run_batch(const CommandLine &line);

} // namespace tovarel

#endif
