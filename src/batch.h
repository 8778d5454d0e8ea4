// Many pairs in one process: JSON Lines in, the report lines of the same
// single runs out, in input order, with pairs run side by side.
#ifndef TOVAREL_SRC_BATCH_H
#define TOVAREL_SRC_BATCH_H

#include "imaging/result.h"
#include "src/command_line.h"
#include "src/report.h"
#include "src/run.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovarel {

// The single run's command line that one manifest line stands for, with
// `defaults` (the batch's own --details and --no-image) for the keys it does
// not give; or the line's error, "line N: ...".
[[nodiscard]] Result<CommandLine> pair_of_line(std::string_view text, size_t number,
                                               const CommandLine &defaults);

// The report that the single run of `pair` would print; what would stop
// that run, or reject its tolerance, becomes a report with success false and
// that message.
// With `changed`, a differing pair also gets its changed-pixels picture.
[[nodiscard]] Report answer_pair(const CommandLine &pair, ChangedPixels *changed = nullptr);

// A line's report as printed, and the status --fail-on-difference gives it.
struct Answer {
  std::string line;
  int verdict;
};

// The next job's slot among the answers (0, 1, ...) and its answer, or
// nothing when no job is left. Called on several threads at once.
using AnswerSource = std::function<std::optional<std::pair<size_t, Answer>>()>;

// Runs `source` on `workers` threads and writes the answers to standard
// output in slot order, each as soon as every one before it is written.
// Returns the worst verdict written; raises the stop of a failed write once
// the workers have stopped.
// `abandon`, when given, is called once a write has failed, to wake a source
// that waits for input.
[[nodiscard]] int answer_in_order(int workers, const AnswerSource &source,
                                  const std::function<void()> &abandon = {});

// Runs the batch that `line` names and returns the exit status. Stops when
// the manifest cannot be read or standard output cannot be written.
[[nodiscard]] int run_batch(const CommandLine &line);

} // namespace tovarel

#endif
