// The command line: declared once, parsed before the run, read by the run at
// the step that uses each option.
#ifndef TOVAREL_SRC_COMMAND_LINE_H
#define TOVAREL_SRC_COMMAND_LINE_H

#include "native/cv_abi.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovarel {

// --shard I/N: the lines k with (k - 1) mod N == I - 1.
struct Shard {
  unsigned index = 1;
  unsigned count = 1;
};

struct CommandLine {
  // Every value of every --input, in command-line order (always an even count).
  std::vector<std::string> input;
  std::optional<std::string> output;
  std::optional<std::string> tolerance;
  std::optional<std::string> mask;
  // Opt-in answers; without them a run is exactly as it always was.
  bool details = false;            // --details: counts and regions in the report
  std::vector<Rect> ignore;        // --ignore X,Y,W,H: blanked in both inputs
  bool no_image = false;           // --no-image: the verdict without a picture
  bool fail_on_difference = false; // --fail-on-difference: the verdict as status
  // --batch FILE: many pairs, one manifest line each; with --jobs and --shard.
  std::optional<std::string> batch;
  std::optional<unsigned> jobs;
  std::optional<Shard> shard;
  // --dirs BASELINE CURRENT: two trees of images paired by relative path,
  // one line per file; with the folder options below.
  std::vector<std::string> dirs;
  std::optional<std::string> diff_dir;
  std::optional<std::string> mask_dir;
  std::optional<std::string> html;
  std::optional<std::string> junit;
  bool update_baseline = false;
  // --merge-report OUT SHARD...: the review folders of shards made one.
  std::vector<std::string> merge_report;
};

// Either the parsed command line, or the exit status of a parse that ended
// the process (help and version printed to `out`, errors to `err`).
using ParseOutcome = std::variant<CommandLine, int>;

ParseOutcome parse_command_line(int argc, const char *const *argv, std::ostream &out,
                                std::ostream &err);

} // namespace tovarel

#endif
