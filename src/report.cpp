/*
 * Turns the outcome of a comparison into a Report, the Report into one line of JSON, and its
 * verdict into an exit status. make_report fills either the result or the error, never both, and
 * verdict_status relies on that when it reads the result of a successful report without checking
 * for it. print_report joins the JSON step to the writing step, while write_stdout_line also
 * serves callers that already hold a finished line.
 */
#include "src/report.h"

#include "src/exit_status.h"
#include "src/messages.h"
#include "src/paths.h"
#include "src/stop.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>

namespace tovarel {

Report make_report(const Result<MatchResult> &outcome) {
  if (outcome.ok())
    return {true, outcome.value(), std::nullopt};
  return {false, std::nullopt, outcome.error().text()};
}

std::string to_json_line(const Report &report) {
  nlohmann::ordered_json json;
  // The id is held as JSON text, so it is parsed rather than assigned: the text 7 comes out as the
  // number 7, not as the string "7". Text that is not JSON makes the parse throw.
  if (report.id)
    json["id"] = nlohmann::ordered_json::parse(*report.id);
  json["success"] = report.success;
  if (report.result) {
    nlohmann::ordered_json result;
    result["images_match"] = report.result->images_match;
    result["output_filepath"] = report.result->output_filepath;
    if (const auto &details = report.result->details) {
      result["different_pixels"] = details->different_pixels;
      result["total_pixels"] = details->total_pixels;
      nlohmann::ordered_json regions = nlohmann::ordered_json::array();
      for (const Region &region : details->regions)
        regions.push_back(
            {{"x", region.x}, {"y", region.y}, {"width", region.width}, {"height", region.height}});
      result["regions"] = std::move(regions);
    }
    if (const auto &sizes = report.result->sizes)
      result["sizes"] = {{sizes->first_width, sizes->first_height},
                         {sizes->second_width, sizes->second_height}};
    if (report.result->within_budget)
      result["within_budget"] = *report.result->within_budget;
    json["result"] = std::move(result);
  }
  if (report.error)
    json["error"] = *report.error;
  if (report.failure) {
    if (!report.failure->path.empty())
      json["path"] = report.failure->path;
    json["reason"] = report.failure->reason;
  }
  // The replace handler matters for file paths, which may hold bytes that are not UTF-8: the
  // default handler would throw on them and the report would be lost.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int verdict_status(const Report &report) {
  if (!report.success)
    return kExitRunFailed;
  const MatchResult &result = *report.result;
  // A difference within the budget counts as a pass. Without a budget within_budget is empty,
  // value_or gives false, and images_match alone decides.
  return result.images_match || result.within_budget.value_or(false) ? kExitReported
                                                                     : kExitImagesDiffer;
}

void write_stdout_line(const std::string &line) {
  // Cleared first, so that a failure below is not described by an error left over from an earlier
  // call.
  errno = 0;
  // The flush is part of the check: stdout is buffered, so fwrite can accept the whole line and a
  // full disk or closed pipe shows only when the buffer is written out.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
    stop(messages::failed_printing(os_error_text(errno)));
}

void print_report(const Report &report) { write_stdout_line(to_json_line(report)); }

} // namespace tovarel
