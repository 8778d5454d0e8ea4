// The review page of a folder comparison: DIR/index.html, one file with
// inline style and script and the run's data as one JSON block, beside the
// pictures it shows under DIR/files/, so that the folder alone is the whole
// report; no network, works from file://.
//
// The run's data, also kept as DIR/data.json for merging shards:
//   {"baseline": root, "current": root, "seconds": run time, "skipped": N,
//    "files": [{"path", "status", "pictures": {"baseline", "current",
//    "difference", "changed"} (names under DIR), "error", "difference_image",
//    "different_pixels", "total_pixels", "regions", "changed_regions",
//    "accept", "problems"}, ...]}
#ifndef TOVAREL_SRC_REVIEW_PAGE_H
#define TOVAREL_SRC_REVIEW_PAGE_H

#include "imaging/result.h"
#include "src/command_line.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tovarel {

// Puts the image at `from` under `dir` as `name` plus an extension, hard
// linked or copied when browsers show its format, else (or when `decode`
// asks for it, for a file that may not be an image) decoded and written as
// PNG. Returns its name relative to `dir`.
[[nodiscard]] Result<std::string> place_picture(const std::string &from, const std::string &dir,
                                                const std::string &name, bool decode = false);

// The shell command that copies one current file over its baseline.
[[nodiscard]] std::string accept_command(const std::string &current, const std::string &baseline);

// The page's text for the run's data. Names reach the page as text only: the
// JSON block cannot end early ("<" is written \u003c) and the script inserts
// every name with textContent.
[[nodiscard]] std::string review_page_html(const nlohmann::ordered_json &data);

// Writes index.html and data.json under `dir`; stops with the OS's reason
// when that fails.
void write_review_page(const std::string &dir, const nlohmann::ordered_json &data);

// --merge-report OUT SHARD...: the review folders of shards, copied into one
// place, made one page at OUT (pictures linked or copied there) and, with
// --junit, one JUnit file. Returns the exit status.
[[nodiscard]] int merge_reports(const CommandLine &line);

} // namespace tovarel

#endif
