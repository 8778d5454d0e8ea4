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

// How run_tovarel_with starts the binary.
struct Launch {
  // Words put in front of the binary, e.g. {"prlimit", "--as=100000000"}.
  std::vector<std::string> prefix;
  // Standard input; empty for a closed one.
  std::string stdin_path = "/dev/null";
  // Whether the prefix runs the binary as another user (setpriv): it is then
  // started from where that user may reach it (binary_for_other_users).
  bool as_other_user = false;
};

// The binary's path for another user to run: the built binary when every
// folder above it lets others through, else a copy in a folder of the
// temporary directory that anyone may enter, made once and removed at
// exit. A clone in a private folder (mktemp -d) keeps other users out.
const std::string &binary_for_other_users();

// Whether the binary is built with the sanitizers, under which each run
// costs some tens of times what it does in a release build: the tests that
// repeat runs to catch a race or a moment repeat fewer there, enough to show
// a memory fault on the same paths.
#ifdef TOVAREL_SANITIZED_BINARY
inline constexpr bool kSanitizedBinary = true;
#else
inline constexpr bool kSanitizedBinary = false;
#endif

// Why the binary cannot be run under a limit on its address space here, or
// "" when it can: AddressSanitizer's shadow memory and valgrind each reserve
// far more than any limit that shows something.
std::string why_address_space_cannot_be_limited();

// Runs the binary as `launch` says, killed after `seconds` (status -9).
ProcessResult run_tovarel_with(const Launch &launch, int seconds,
                               const std::vector<std::string> &args, const std::string &cwd);

// A started binary with a pipe to its standard input and one from its
// standard output (standard error goes to /dev/null).
struct PipedProcess {
  pid_t pid = -1;
  int in = -1;  // write end: the program's standard input
  int out = -1; // read end: the program's standard output
};
PipedProcess start_tovarel_piped(const std::vector<std::string> &args, const std::string &cwd);

// Waits for a started binary; kills it after `seconds` (status -9).
int wait_tovarel(pid_t pid, int seconds);

} // namespace tovarel::testing

#endif
