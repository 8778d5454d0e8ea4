/*
 * Compares two folder trees file by file and makes one JSON line per file. The folders are checked
 * and canonicalised first, so a bad option stops the run before any comparison starts; then both
 * trees are listed and this shard's entries kept. Worker threads claim entries through an atomic
 * counter, and each entry gets a FileRun of its own, which yields the line, a verdict and a page
 * record. The workers share the plan and the entries read-only. The page records, stored by entry
 * index, feed the review page and the JUnit file once the comparisons are over.
 */
#include "src/dirs.h"

#include "src/batch.h"
#include "src/exit_status.h"
#include "src/file_copy.h"
#include "src/folders.h"
#include "src/junit.h"
#include "src/messages.h"
#include "src/parallel.h"
#include "src/review_page.h"
#include "src/stop.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace tovarel {
namespace {

using Json = nlohmann::ordered_json;

// The checked roots and folders of a run.
struct Plan {
  // A reference, not a copy: the CommandLine must outlive the plan.
  const CommandLine &line;
  std::string baseline;
  std::string current;
  // Empty when its option was not given, like the two below; FileRun tests them to decide what to
  // read and write.
  std::optional<std::string> mask_dir;
  std::optional<std::string> diff_dir;
  std::optional<std::string> html;
};

// Equal paths count as inside. Both paths must be canonical already, because is_within compares
// text: "/a/b" is inside "/a", "/ab" is not.
void refuse_inside(std::string_view what, const std::string &folder, const Plan &plan) {
  for (const std::string *root : {&plan.baseline, &plan.current})
    if (is_within(folder, *root))
      stop(messages::folder_inside(what, folder, *root));
}

Plan plan_of(const CommandLine &line) {
  Plan plan{line,
            canonical_folder(line.dirs.at(0)),
            canonical_folder(line.dirs.at(1)),
            std::nullopt,
            std::nullopt,
            std::nullopt};
  // Tested before the nesting checks, because is_within also holds for equal paths and would
  // report a folder as lying inside itself.
  if (plan.baseline == plan.current)
    stop(std::string(messages::kSameFolders));
  if (is_within(plan.current, plan.baseline))
    stop(messages::folder_inside("CURRENT", plan.current, plan.baseline));
  if (is_within(plan.baseline, plan.current))
    stop(messages::folder_inside("BASELINE", plan.baseline, plan.current));
  // Pictures written into a compared tree would be compared next time, and
  // masks there are compared as images.
  if (line.mask_dir) {
    // The mask folder must exist, so canonical_folder stops when it does not; the two output
    // folders below may still be unmade and go through canonical_to_be.
    plan.mask_dir = canonical_folder(*line.mask_dir);
    refuse_inside("--mask-dir", *plan.mask_dir, plan);
  }
  if (line.diff_dir) {
    plan.diff_dir = canonical_to_be(*line.diff_dir);
    refuse_inside("--diff-dir", *plan.diff_dir, plan);
  }
  if (line.html) {
    plan.html = canonical_to_be(*line.html);
    refuse_inside("--html", *plan.html, plan);
  }
  return plan;
}

// stat follows links, so a link to a regular file counts; a missing path gives false.
bool is_file(const std::string &path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Where a pair's difference image goes under a folder: its relative path,
// with ".png" added unless it ends so, so that "a.jpg" and "a.png" never
// share one.
std::string difference_name(const std::string &path) {
  return path.ends_with(".png") ? path : path + ".png";
}

// The status a compared pair gets from its report.
const char *status_of(const Report &report) {
  // The result is read only once success is known. The statuses "new" and "deleted" come from
  // FileRun::run, which has no report for them.
  if (!report.success)
    return "failed";
  return report.result->images_match ? "match" : "differ";
}

// Everything known of one file once it is done.
struct Done {
  // An ordered_json keeps insertion order: path, status, result or error, then the outcome of a
  // baseline update.
  Json line;
  // Stays null when neither --html nor --junit was given.
  Json page;
  int verdict = kExitReported;
};

// Takes one entry from comparison to page record. The index is the entry's position in this
// shard's list: index 3 gets "files/3/", a folder no other entry of the same run uses.
class FileRun {
public:
  FileRun(const Plan &plan, const FolderEntry &entry, size_t index)
      : plan_(plan), entry_(entry), folder_("files/" + std::to_string(index) + "/") {}

  Done run() {
    Done done;
    const std::string baseline = plan_.baseline + "/" + entry_.path;
    const std::string current = plan_.current + "/" + entry_.path;
    done.line["path"] = entry_.path;
    // Stays empty for a new or deleted file, which has no counterpart to compare with; page_entry
    // allows for that.
    std::optional<Report> report;
    ChangedPixels changed;
    if (!entry_.in_current) {
      done.line["status"] = "deleted";
      done.verdict = kExitImagesDiffer;
    } else if (!entry_.in_baseline) {
      done.line["status"] = "new";
      done.verdict = kExitImagesDiffer;
    } else {
      report = compare(baseline, current, changed);
      done.line["status"] = status_of(*report);
      done.verdict = verdict_status(*report);
      // Takes both fields from the report's own JSON line, so that their layout is defined in one
      // place.
      const Json printed = Json::parse(to_json_line(*report));
      for (const char *key : {"result", "error"})
        if (printed.contains(key))
          done.line[key] = printed[key];
    }
    const std::string status = done.line["status"];
    // Must come before the baseline update: the page shows the baseline read from its path, which
    // after the copy would be the new picture.
    if (plan_.html || plan_.line.junit)
      done.page = page_entry(status, baseline, current, report, changed);
    // A deleted file has nothing to copy, and a failed pair keeps its old baseline. A copy that
    // fails is noted in the line and leaves the verdict as it was.
    if (plan_.line.update_baseline && (status == "differ" || status == "new")) {
      if (Status copied = copy_atomically(current, baseline); copied)
        done.line["baseline_updated"] = true;
      else
        done.line["update_error"] = copied.error().text();
    }
    return done;
  }

private:
  // Runs the pair through a CommandLine of its own, which takes only the details and ignore
  // settings from the run's.
  Report compare(const std::string &baseline, const std::string &current, ChangedPixels &changed) {
    CommandLine pair;
    pair.input = {baseline, current};
    pair.details = plan_.line.details;
    pair.ignore = plan_.line.ignore;
    // Masks are looked up by the same relative path; a pair without one is compared unmasked.
    if (plan_.mask_dir && is_file(*plan_.mask_dir + "/" + entry_.path))
      pair.mask = *plan_.mask_dir + "/" + entry_.path;
    // --diff-dir wins over the page's folder: "a.jpg" goes to DIFF/a.jpg.png, or, with only --html
    // and index 3, to HTML/files/3/difference.png.
    if (plan_.diff_dir)
      pair.output = *plan_.diff_dir + "/" + difference_name(entry_.path);
    else if (plan_.html)
      pair.output = *plan_.html + "/" + folder_ + "difference.png";
    else
      pair.no_image = true;
    // A folder that cannot be made shows as the picture's write error.
    std::error_code ignored;
    if (pair.output)
      std::filesystem::create_directories(std::filesystem::path(*pair.output).parent_path(),
                                          ignored);
    if (!plan_.html)
      return answer_pair(pair);
    // The page's own folder for the file, which --diff-dir leaves unmade.
    changed.path = *plan_.html + "/" + folder_ + "changed.png";
    std::filesystem::create_directories(std::filesystem::path(changed.path).parent_path(), ignored);
    return answer_pair(pair, &changed);
  }

  // A picture for the page under its folder, named in `pictures` as `name`;
  // why not, in `problems`, when it cannot be.
  void place(const std::string &from, const std::string &name, Json &pictures, Json &problems) {
    // A failed pair's files may not be images at all: only what decodes is shown.
    auto placed = place_picture(from, *plan_.html, folder_ + name, failed_);
    if (placed)
      pictures[name] = placed.value();
    else
      problems.push_back(placed.error().text());
  }

  Json page_entry(const std::string &status, const std::string &baseline,
                  const std::string &current, const std::optional<Report> &report,
                  const ChangedPixels &changed) {
    Json page;
    page["path"] = entry_.path;
    page["status"] = status;
    Json problems = Json::array();
    Json pictures = Json::object();
    // Set before the first call of place, which reads it.
    failed_ = status == "failed";
    const bool differ = report && report->success && !report->result->images_match;
    if (plan_.html) {
      // A matching pair shows its current picture alone, a new file has only that one, and a
      // deleted file only its baseline.
      if (entry_.in_baseline && status != "match")
        place(baseline, "baseline", pictures, problems);
      if (entry_.in_current)
        place(current, "current", pictures, problems);
    }
    if (differ) {
      const std::string &written = report->result->output_filepath;
      if (!written.empty())
        page["difference_image"] = written;
      if (plan_.html) {
        // With --diff-dir the picture was written outside the page's folder and has to be placed
        // there; otherwise compare already wrote it to this name.
        if (plan_.diff_dir)
          place(written, "difference", pictures, problems);
        else
          pictures["difference"] = folder_ + "difference.png";
        if (changed.error)
          problems.push_back(*changed.error);
        else
          pictures["changed"] = folder_ + "changed.png";
        page["changed_regions"] = regions_json(changed.regions);
      }
      if (const auto &details = report->result->details) {
        page["different_pixels"] = details->different_pixels;
        page["total_pixels"] = details->total_pixels;
        page["regions"] = regions_json(details->regions);
      }
    }
    if (report && report->error)
      page["error"] = *report->error;
    page["pictures"] = std::move(pictures);
    if (!problems.empty())
      page["problems"] = std::move(problems);
    if (status == "differ" || status == "new")
      page["accept"] =
          accept_command(plan_.current + "/" + entry_.path, plan_.baseline + "/" + entry_.path);
    return page;
  }

  static Json regions_json(const std::vector<Region> &regions) {
    Json list = Json::array();
    for (const Region &region : regions)
      list.push_back(
          {{"x", region.x}, {"y", region.y}, {"width", region.width}, {"height", region.height}});
    return list;
  }

  // Both references must stay valid for the whole run of this object; run_dirs keeps the plan and
  // the entries as unchanging locals.
  const Plan &plan_;
  const FolderEntry &entry_;
  std::string folder_;
  bool failed_ = false;
};

// The entries of this shard: the k-th path (from 1) when (k - 1) mod N = I - 1.
std::vector<FolderEntry> shard_of(std::vector<FolderEntry> entries, const Shard &shard) {
  std::vector<FolderEntry> mine;
  // With 5 entries and 2 shards, shard 1 keeps k = 0, 2 and 4, and shard 2 keeps 1 and 3. The
  // count must not be 0, since k is divided by it.
  for (size_t k = 0; k < entries.size(); ++k)
    if (k % shard.count == shard.index - 1)
      mine.push_back(std::move(entries[k]));
  return mine;
}

} // namespace

int run_dirs(const CommandLine &line) {
  const auto started = std::chrono::steady_clock::now();
  const Plan plan = plan_of(line);
  FolderListing listing = list_folders(plan.baseline, plan.current);
  // Counted over both whole trees before the split, so it is not a figure for this shard alone.
  if (listing.skipped > 0) {
    const std::string said = "tovarel: " + messages::skipped_files(listing.skipped) + "\n";
    std::fwrite(said.data(), 1, said.size(), stderr);
  }
  // The listing is sorted by path, so shards run separately over the same trees agree on each
  // path's place and split them without gap or overlap.
  const std::vector<FolderEntry> entries =
      shard_of(std::move(listing.entries), line.shard.value_or(Shard{1, 1}));

  const bool paged = plan.html || line.junit;
  // Sized before the workers start: each one writes only its own element, so no lock is needed and
  // nothing is moved by growth.
  std::vector<Json> pages(paged ? entries.size() : 0);
  std::atomic<size_t> next{0};
  const int workers = static_cast<int>(line.jobs.value_or(unsigned(cores())));
  const int verdict = answer_in_order(workers, [&]() -> std::optional<std::pair<size_t, Answer>> {
    // The atomic increment hands each index to one worker; an index past the end means that no
    // entries are left.
    const size_t index = next++;
    if (index >= entries.size())
      return std::nullopt;
    Done done = FileRun(plan, entries[index], index).run();
    if (!pages.empty())
      pages[index] = std::move(done.page);
    // A Linux file name may hold bytes that are not UTF-8. The replace handler substitutes them,
    // where the default one would throw.
    return std::pair{index,
                     Answer{done.line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n",
                            done.verdict}};
  });
  // Covers the checks, the listing and the comparisons, but not the writing of the page and the
  // JUnit file.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  if (paged) {
    Json data;
    data["baseline"] = plan.baseline;
    data["current"] = plan.current;
    data["seconds"] = seconds;
    data["skipped"] = listing.skipped;
    data["files"] = std::move(pages);
    if (plan.html)
      write_review_page(*plan.html, data);
    if (line.junit)
      write_junit(*line.junit, data);
  }
  // Without --fail-on-difference, differences and failed pairs show in the lines only and the
  // status is 0.
  return line.fail_on_difference ? verdict : kExitReported;
}

} // namespace tovarel
