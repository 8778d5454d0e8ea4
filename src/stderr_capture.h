// Holds back what the process writes to standard error for a while, so that
// work done at the same time on two threads cannot interleave its messages.
#ifndef TOVAREL_SRC_STDERR_CAPTURE_H
#define TOVAREL_SRC_STDERR_CAPTURE_H

#include <optional>
#include <string>

namespace tovarel {

class StderrCapture {
public:
  // Points file descriptor 2 at a fresh in-memory file; nothing when that
  // cannot be done (the caller then works without a capture).
  static std::optional<StderrCapture> begin();
  // From now on begin() gives nothing: pairs of a batch run side by side,
  // and standard error is one for the whole process.
  static void forbid();
  [[nodiscard]] static bool forbidden();

  StderrCapture(StderrCapture &&other) noexcept;
  StderrCapture &operator=(StderrCapture &&) = delete;
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  ~StderrCapture();

  // Puts standard error back and drops what was held; true when nothing was
  // written meanwhile. Later calls return the first call's answer.
  bool finish();
  // Puts standard error back and gives what was written meanwhile; empty
  // after finish().
  std::string take();

private:
  StderrCapture(int saved, int held) : saved_(saved), held_(held) {}

  int saved_;
  int held_;
  bool quiet_ = true;
};

} // namespace tovarel

#endif
