/*
 * Swaps file descriptor 2 for an in-memory file and back. begin() keeps the real standard error as
 * a duplicate, take() reads the held text, and finish(), which the destructor also calls, restores
 * it once; a negative saved_ marks a capture that is over. The C and C++ streams are flushed
 * before each swap, so buffered text lands on the side where it was written.
 */
#include "src/stderr_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <utility>

namespace tovarel {

namespace {
std::atomic<bool> forbidden_flag{false};
} // namespace

void StderrCapture::forbid() { forbidden_flag.store(true); }

bool StderrCapture::forbidden() { return forbidden_flag.load(); }

std::optional<StderrCapture> StderrCapture::begin() {
  if (forbidden())
    return std::nullopt;
  std::fflush(stderr);
  std::cerr.flush();
  const int held = memfd_create("tovarel-stderr", MFD_CLOEXEC);
  if (held < 0)
    return std::nullopt;
  // The duplicate gets a number of 3 or more, clear of the standard streams.
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || dup2(held, STDERR_FILENO) < 0) {
    if (saved >= 0)
      close(saved);
    close(held);
    return std::nullopt;
  }
  return StderrCapture(saved, held);
}

StderrCapture::StderrCapture(StderrCapture &&other) noexcept
    : saved_(std::exchange(other.saved_, -1)), held_(std::exchange(other.held_, -1)),
      quiet_(other.quiet_) {}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::take() {
  std::string text;
  if (saved_ >= 0) {
    std::fflush(stderr);
    std::cerr.flush();
    char buffer[4096];
    off_t at = 0;
    // pread with its own offset leaves alone the file position that descriptor 2 shares.
    for (ssize_t got; (got = pread(held_, buffer, sizeof buffer, at)) > 0; at += got)
      text.append(buffer, size_t(got));
  }
  finish();
  return text;
}

bool StderrCapture::finish() {
  if (saved_ < 0)
    return quiet_;
  std::fflush(stderr);
  std::cerr.flush();
  struct stat written {};
  // A capture that cannot be measured counts as written to: the caller then
  // repeats the work with standard error in place, which loses nothing.
  quiet_ = fstat(held_, &written) == 0 && written.st_size == 0;
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  close(held_);
  saved_ = held_ = -1;
  return quiet_;
}

} // namespace tovarel
