// The manifest keys of the opt-in answers, beside those of a pair's files:
// each takes the command line's value as its default.
#ifndef TOVAREL_SRC_MANIFEST_KEYS_H
#define TOVAREL_SRC_MANIFEST_KEYS_H

#include "src/command_line.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tovarel {

// The batch's own --size-change, --boxes and budgets, as a pair's defaults.
void take_answer_defaults(const CommandLine &batch, CommandLine &pair);

// Whether `key` is one of these keys ("id" among them).
[[nodiscard]] bool is_answer_key(std::string_view key);

// Applies one such key to the pair; its problem when the value does not fit.
[[nodiscard]] std::optional<std::string>
apply_answer_key(const std::string &key, const nlohmann::json &value, CommandLine &pair);

// The JSON text of a manifest line's "id" when it is a text or a number,
// for its answer to carry first; nothing otherwise (also for a line that is
// no object, or that was refused while parsed).
[[nodiscard]] std::optional<std::string> answer_id(const nlohmann::json &object);

} // namespace tovarel

#endif
