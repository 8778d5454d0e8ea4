// The process's exit statuses, the contract with scripts that call it.
#ifndef TOVAREL_SRC_EXIT_STATUS_H
#define TOVAREL_SRC_EXIT_STATUS_H

namespace tovarel {

enum ExitStatus : int {
  // The report line was printed (whatever its outcome), or help or version.
  kExitReported = 0,
  // The command line could not be parsed; the parser's error is on stderr.
  kExitCommandLine = 1,
  // A tolerance above 100 (the shell sees 255).
  kExitToleranceOutOfRange = -1,
  // A stop: no report, a diagnostic on stderr.
  kExitStop = 101,
  // With --fail-on-difference, after the report: the images differ, or the
  // run failed (success false). Without it both are kExitReported.
  kExitImagesDiffer = 2,
  kExitRunFailed = 3,
};

} // namespace tovarel

#endif
