// The one reader of decimal integers on the command line and in manifests.
#ifndef TOVAREL_SRC_DECIMAL_H
#define TOVAREL_SRC_DECIMAL_H

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace tovarel {

// A decimal integer of type T: an optional sign ('+', or '-' where T is
// signed), then digits only, within T's range. Anything else gives nothing:
// no spaces, no second sign, no base prefix, no fraction or exponent.
template <class T> [[nodiscard]] std::optional<T> parse_decimal(std::string_view text) {
  const bool plus = text.starts_with('+');
  if (plus)
    text.remove_prefix(1);
  // from_chars takes a '-' of its own; one sign at most, and a digit after it.
  const std::string_view digits = !plus && text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9')
    return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

} // namespace tovarel

#endif
