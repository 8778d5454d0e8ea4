// A file descriptor owned by an object and closed with it.
#ifndef TOVAREL_SRC_DESCRIPTOR_H
#define TOVAREL_SRC_DESCRIPTOR_H

#include <unistd.h>
#include <utility>

namespace tovarel {

class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor &operator=(Descriptor &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (fd_ >= 0)
      close(fd_);
  }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Closes now, as the last step of a write: false with errno on failure.
  bool close_checked() { return close(std::exchange(fd_, -1)) == 0; }

private:
  int fd_;
};

} // namespace tovarel

#endif
