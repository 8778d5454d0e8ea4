// The result of an operation that can fail in an expected way: the value, or
// the error object whose display text reaches the user.
//
// Expected failures (a path that cannot be resolved, a file that cannot be
// written) travel as values of this type. OpenCV's exceptions are not turned
// into results here: they travel to the driver, which reports them.
#ifndef TOVAREL_IMAGING_RESULT_H
#define TOVAREL_IMAGING_RESULT_H

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tovarel {

// An owned, type-erased error with a display text, and the diagnostic form
// that a stop shows (the display text unless the error has its own).
class Error {
public:
  explicit Error(std::string text, std::string diagnostic = {})
      : text_(std::move(text)), diagnostic_(std::move(diagnostic)) {}
  [[nodiscard]] const std::string &text() const { return text_; }
  [[nodiscard]] const std::string &diagnostic() const {
    return diagnostic_.empty() ? text_ : diagnostic_;
  }

private:
  std::string text_;
  std::string diagnostic_;
};

template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T &value() & { return std::get<0>(checked(true)); }
  const T &value() const & { return std::get<0>(checked(true)); }
  T &&value() && { return std::get<0>(std::move(checked(true))); }
  const Error &error() const { return std::get<1>(checked(false)); }

private:
  std::variant<T, Error> &checked(bool want_value) {
    if (ok() != want_value)
      throw std::logic_error(want_value ? "value() of a failed result"
                                        : "error() of a successful result");
    return state_;
  }
  const std::variant<T, Error> &checked(bool want_value) const {
    return const_cast<Result *>(this)->checked(want_value);
  }

  std::variant<T, Error> state_;
};

struct Unit {};

// A result that carries nothing on success.
using Status = Result<Unit>;

inline Status success() { return Unit{}; }

} // namespace tovarel

#endif
