// tovarel: compares two images sample for sample and prints one JSON line.
#include "imaging/mat.h"
#include "src/batch.h"
#include "src/command_line.h"
#include "src/dirs.h"
#include "src/exit_status.h"
#include "src/messages.h"
#include "src/parallel.h"
#include "src/report.h"
#include "src/review_page.h"
#include "src/run.h"
#include "src/settings.h"
#include "src/stop.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <variant>

int main(int argc, char **argv) {
  using namespace tovarel;
  // A closed pipe on standard output must fail the write (a stop), not kill
  // the process with a signal.
  std::signal(SIGPIPE, SIG_IGN);
#ifndef TOVAREL_MALLOC_IMAGES
  use_page_allocator();
#endif

  auto parsed = parse_command_line(argc, argv, std::cout, std::cerr);
  if (const int *status = std::get_if<int>(&parsed))
    return *status;
  // One pair at a time until a batch says otherwise.
  plan_threads(1);

  try {
    const CommandLine &line = std::get<CommandLine>(parsed);
    // Many pairs reuse what the last one freed; a single run keeps its
    // smaller peak, and its threads share malloc's heap, so that its address
    // space stays close to the memory it uses.
    if (line.batch || !line.dirs.empty())
      keep_freed_memory();
    else
      share_one_heap();
    if (line.batch)
      return run_batch(line);
    if (!line.dirs.empty())
      return run_dirs(line);
    if (!line.merge_report.empty())
      return merge_reports(line);
    Failure failure;
    Report report = make_report(run_comparison(line, failure));
    if (!report.success && line.details)
      report.failure = failure;
    print_report(report);
    return line.fail_on_difference ? verdict_status(report) : kExitReported;
  } catch (const ToleranceOutOfRange &) {
    std::printf("%.*s\n", static_cast<int>(messages::kToleranceOutOfRange.size()),
                messages::kToleranceOutOfRange.data());
    std::fflush(stdout);
    return kExitToleranceOutOfRange;
  } catch (const Stop &stopped) {
    std::fprintf(stderr, "tovarel: %s\n", stopped.diagnostic.c_str());
    return kExitStop;
  }
}
