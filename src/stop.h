// The two ways a run ends the process without a report. Both are thrown and
// caught in main, so every image handle is released on the way up.
#ifndef TOVAREL_SRC_STOP_H
#define TOVAREL_SRC_STOP_H

#include <string>
#include <utility>

namespace tovarel {

// An unexpected condition: main writes the diagnostic to standard error and
// exits with kExitStop. Deliberately not a std::exception, so that the
// handlers for OpenCV's errors never take it for one.
struct Stop {
  std::string diagnostic;
};

// A tolerance above 100: main prints the message on standard output and exits
// with kExitToleranceOutOfRange.
struct ToleranceOutOfRange {};

[[noreturn]] inline void stop(std::string diagnostic) { throw Stop{std::move(diagnostic)}; }

} // namespace tovarel

#endif
