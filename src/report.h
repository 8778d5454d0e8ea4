// The report: the one JSON line a run prints.
#ifndef TOVAREL_SRC_REPORT_H
#define TOVAREL_SRC_REPORT_H

#include "imaging/result.h"
#include "src/regions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovarel {

// How much and where the images differ, for --details.
struct Details {
  // Pixel positions where any sample of the compared images differs.
  uint64_t different_pixels = 0;
  uint64_t total_pixels = 0;
  std::vector<Region> regions;
};

// Width and height of each image, for images of different sizes under
// --size-change report.
struct Sizes {
  int32_t first_width = 0;
  int32_t first_height = 0;
  int32_t second_width = 0;
  int32_t second_height = 0;
};

struct MatchResult {
  bool images_match = false;
  // Empty when the images match or no picture was asked for; else the
  // reported path of the difference image.
  std::string output_filepath;
  std::optional<Details> details = std::nullopt;
  std::optional<Sizes> sizes = std::nullopt;
  // Whether the difference lies within the budgets, when one was given.
  std::optional<bool> within_budget = std::nullopt;
};

// What a failed run concerns, for --details: the file (empty when none) and
// the kind of failure, one of "missing", "unreadable", "undecodable",
// "size", "write", "tolerance", "manifest" and "refused".
struct Failure {
  std::string path;
  std::string reason;
};

struct Report {
  bool success = false;
  std::optional<MatchResult> result;             // exactly when success
  std::optional<std::string> error;              // exactly when not success
  std::optional<Failure> failure = std::nullopt; // only when not success, with --details
  // A batch answer's "id", as the JSON text of the manifest line's value.
  std::optional<std::string> id = std::nullopt;
};

[[nodiscard]] Report make_report(const Result<MatchResult> &outcome);

// Compact JSON, keys in field order, absent fields left out, non-ASCII text
// as UTF-8 (invalid bytes as U+FFFD), followed by one line feed.
[[nodiscard]] std::string to_json_line(const Report &report);

// The exit status that --fail-on-difference gives for a printed report.
[[nodiscard]] int verdict_status(const Report &report);

// Writes the line to standard output and flushes it; stops when that fails.
void print_report(const Report &report);
// The same for a line already made (ending with its line feed).
void write_stdout_line(const std::string &line);

} // namespace tovarel

#endif
