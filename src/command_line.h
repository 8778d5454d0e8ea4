// The command line: declared once, parsed before the run, read by the run at
// the step that uses each option.
#ifndef TOVAREL_SRC_COMMAND_LINE_H
#define TOVAREL_SRC_COMMAND_LINE_H

#include "imaging/mat.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovarel {

// --boxes: which boxes the difference image draws and --details lists.
enum class BoxMode {
  edges, // around the edges of the difference (a faint change may have none)
  all,   // around every group of differing pixels
};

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
  // Opt-in answers; without them the report holds only the verdict and path.
  bool details = false;            // --details: counts and regions in the report
  std::vector<Rect> ignore;        // --ignore X,Y,W,H: blanked in both inputs
  bool no_image = false;           // --no-image: the verdict without a picture
  bool fail_on_difference = false; // --fail-on-difference: the verdict as status
  bool size_change_report = false; // --size-change report: a report, not a stop
  BoxMode boxes = BoxMode::edges;  // --boxes all
  // --max-different-pixels N, --max-different-ratio R: a difference within
  // both passes --fail-on-difference.
  std::optional<uint64_t> max_different_pixels;
  std::optional<double> max_different_ratio;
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
