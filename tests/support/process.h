// Runs the built tovarel binary and captures what it prints.
#ifndef TOVAREL_TESTS_SUPPORT_PROCESS_H
#define TOVAREL_TESTS_SUPPORT_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace tovarel::testing {

struct ProcessResult {
  // The exit status as the shell sees it (0..255), or -signal when killed.
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the binary with `args` in the working directory `cwd`; standard input
// is /dev/null. Standard output goes to `stdout_path` when one is given (its
// text is then not captured).
ProcessResult run_tovarel(const std::vector<std::string> &args, const std::string &cwd,
                          const std::string &stdout_path = "");

// The same, killed after `seconds` if it has not ended by then (status -9):
// for cases that would otherwise hang the suite.
ProcessResult run_tovarel_within(int seconds, const std::vector<std::string> &args,
                                 const std::string &cwd);

// Starts the binary, with standard output and error on /dev/null, and
// returns at once; the caller waits for it or kills it.
pid_t start_tovarel(const std::vector<std::string> &args, const std::string &cwd);

} // namespace tovarel::testing

#endif
