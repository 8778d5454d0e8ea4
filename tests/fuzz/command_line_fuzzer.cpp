// Fuzzes the command line and the report writer: any argument vector parses
// to a command line (a single run with its inputs in pairs, or a batch,
// folders or shards to merge) or to an exit status of 0 or 1, and any text
// in a report makes one line of valid JSON that gives the text back (invalid
// UTF-8 replaced).
//
// Input layout: arguments separated by NUL bytes.
#include "imaging/utf8.h"
#include "src/command_line.h"
#include "src/report.h"
#include "tests/fuzz/fuzz_target.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

void check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> args{"tovarel"};
  for (size_t start = 0; start <= bytes.size();) {
    const size_t end = std::min(bytes.find('\0', start), bytes.size());
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char *> argv;
  for (const auto &arg : args)
    argv.push_back(arg.c_str());

  std::ostringstream out;
  std::ostringstream err;
  const auto outcome =
      tovarel::parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  if (const int *status = std::get_if<int>(&outcome)) {
    check(*status == 0 || *status == 1, "parse status 0 or 1");
    check((*status == 1) == out.str().empty(), "errors go to standard error only");
  } else {
    const auto &line = std::get<tovarel::CommandLine>(outcome);
    // A manifest, two folders or shards to merge name their own pairs.
    const bool many = line.batch || !line.dirs.empty() || !line.merge_report.empty();
    check(many || (line.input.size() >= 2 && line.input.size() % 2 == 0),
          "a single run's inputs come in pairs");
  }

  for (const bool success : {false, true}) {
    tovarel::Report report;
    report.success = success;
    if (success)
      report.result = tovarel::MatchResult{false, bytes};
    else
      report.error = bytes;
    const std::string json_line = tovarel::to_json_line(report);
    check(json_line.find('\n') == json_line.size() - 1, "one line");
    const auto parsed = nlohmann::json::parse(json_line, nullptr, false);
    check(!parsed.is_discarded(), "valid JSON");
    const auto text = success ? parsed["result"]["output_filepath"] : parsed["error"];
    check(text.get<std::string>() == tovarel::lossy_utf8(bytes), "the text comes back");
  }
  return 0;
}
