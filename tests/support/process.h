// Runs the built tovarel binary and captures what it prints.
#ifndef TOVAREL_TESTS_SUPPORT_PROCESS_H
#define TOVAREL_TESTS_SUPPORT_PROCESS_H

#include <string>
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

} // namespace tovarel::testing

#endif
