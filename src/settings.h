// Settings that the run derives from the command line: the tolerance and the
// default output path.
#ifndef TOVAREL_SRC_SETTINGS_H
#define TOVAREL_SRC_SETTINGS_H

#include "imaging/mat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovarel {

// An unsigned 32-bit decimal: an optional '+', then digits only, at most
// 4294967295. Anything else gives nothing.
[[nodiscard]] std::optional<uint32_t> parse_tolerance(std::string_view text);

// An --ignore rectangle "X,Y,W,H": four decimal integers in 32 bits, each
// with an optional sign, W and H not negative; nothing else, no spaces.
[[nodiscard]] std::optional<Rect> parse_ignore_rect(std::string_view text);

// "I/N" with 1 <= I <= N, both decimal without sign; else nothing.
[[nodiscard]] std::optional<std::pair<unsigned, unsigned>> parse_shard(std::string_view text);

// Whether `text` is a decimal number above 100: an optional '+', digits with
// an optional point, an optional exponent ("1e3", "1000.0", "100.5"),
// compared exactly.
[[nodiscard]] bool decimal_above_100(std::string_view text);

// A --max-different-pixels budget: an unsigned 64-bit decimal, digits only.
[[nodiscard]] std::optional<uint64_t> parse_pixel_budget(std::string_view text);

// A --max-different-ratio budget: a finite decimal number from 0 to 1.
[[nodiscard]] std::optional<double> parse_ratio_budget(std::string_view text);

// Whether `different` of `total` pixels lie within the budgets given: at
// most `max_pixels`, and different / total at most `max_ratio`.
[[nodiscard]] bool within_budget(uint64_t different, uint64_t total,
                                 std::optional<uint64_t> max_pixels,
                                 std::optional<double> max_ratio);

// Throws ToleranceOutOfRange for a tolerance above 100: an unsigned 32-bit
// integer, or a number written with a point or an exponent. Any other value
// is ignored, as is an absent one. The tolerance takes no part in the
// comparison.
void validate_tolerance(const std::optional<std::string> &text);

// "tovarel_result_<unix seconds>.png" in the working directory, as display
// text (anything that is not UTF-8 replaced by U+FFFD). Stops when the clock
// stands before the epoch or the working directory cannot be read.
[[nodiscard]] std::string default_output_path();

// The same, for a given time and working directory.
[[nodiscard]] std::string default_output_path(uint64_t unix_seconds, std::string_view directory);

} // namespace tovarel

#endif
