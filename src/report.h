// The report: the one JSON line a run prints.
#ifndef TOVAREL_SRC_REPORT_H
#define TOVAREL_SRC_REPORT_H

#include "imaging/result.h"

#include <optional>
#include <string>

namespace tovarel {

struct MatchResult {
  bool images_match = false;
  // Empty when the images match; else the reported path of the difference
  // image.
  std::string output_filepath;
};

struct Report {
  bool success = false;
  std::optional<MatchResult> result; // exactly when success
  std::optional<std::string> error;  // exactly when not success
};

[[nodiscard]] Report make_report(const Result<MatchResult> &outcome);

// Compact JSON, keys in field order, absent fields left out, non-ASCII text
// as UTF-8 (invalid bytes as U+FFFD), followed by one line feed.
[[nodiscard]] std::string to_json_line(const Report &report);

// Writes the line to standard output and flushes it; stops when that fails.
void print_report(const Report &report);

} // namespace tovarel

#endif
