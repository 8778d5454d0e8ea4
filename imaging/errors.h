// The imaging layer's error record and the texts it shows.
//
// Every message of the imaging layer is made here. The payload of a CvError is
// written in its debug form (see debug_form) after a fixed prefix.
#ifndef TOVAREL_IMAGING_ERRORS_H
#define TOVAREL_IMAGING_ERRORS_H

#include "imaging/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tovarel {

class CvError {
public:
  // The tags are part of the record: 0 to 3 in this order.
  enum class Kind { InvalidPath = 0, EntryNotFound = 1, UnknownError = 2, UnicodeChars = 3 };

  CvError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string &payload() const { return payload_; }

  // The display text, e.g. `Unknown error: "Unable to save this image to disk"`.
  [[nodiscard]] std::string message() const;
  // The diagnostic form, e.g. `InvalidPath("/tmp/a\xFF.png")`.
  [[nodiscard]] std::string diagnostic() const;

  // The error object whose display text is message().
  [[nodiscard]] Error to_error() const { return Error(message(), diagnostic()); }

private:
  Kind kind_;
  std::string payload_;
};

// Payloads used by the imaging layer.
inline constexpr std::string_view kUnableToSave = "Unable to save this image to disk";
inline constexpr std::string_view kUnableToEncode = "Unable to convert this image to bytes";

// A text written in its debug form: in double quotes; backslash, double and
// single quote preceded by a backslash; tab, carriage return and line feed as
// \t, \r and \n; any other control character as \u{hex}; bytes that are not
// valid UTF-8 as \xHH; everything else unchanged.
[[nodiscard]] std::string debug_form(std::string_view text);

// The error of a text with a zero byte that had to become a C string.
[[nodiscard]] Error nul_byte_error(std::size_t position);

} // namespace tovarel

#endif
