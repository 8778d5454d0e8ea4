/*
 * Handles the manifest keys that shape a pair's answer rather than name its files. A pair first
 * takes the batch's values, then a key of its own overwrites them, so the defaults must be copied
 * before any key is applied. "id" stands apart: it is only checked here, and answer_id takes it
 * from the JSON object itself.
 */
#include "src/manifest_keys.h"

#include "src/messages.h"
#include "src/settings.h"

#include <nlohmann/json.hpp>

namespace tovarel {

using nlohmann::json;

void take_answer_defaults(const CommandLine &batch, CommandLine &pair) {
  pair.size_change_report = batch.size_change_report;
  pair.boxes = batch.boxes;
  pair.max_different_pixels = batch.max_different_pixels;
  pair.max_different_ratio = batch.max_different_ratio;
}

// Must name the same keys as the branches of apply_answer_key, whose last branch takes whatever
// the others did not.
bool is_answer_key(std::string_view key) {
  return key == "id" || key == "size-change" || key == "boxes" || key == "max-different-pixels" ||
         key == "max-different-ratio";
}

namespace {

// A budget as the command line takes it: a text, or a number standing for
// its decimal form.
std::optional<std::string> budget_text(const json &value) {
  // Both forms end in the same parser: the text "0.5" and the number 0.5 are each read as 0.5.
  if (value.is_string())
    return value.get<std::string>();
  if (value.is_number())
    return value.dump();
  return std::nullopt;
}

} // namespace

std::optional<std::string> apply_answer_key(const std::string &key, const json &value,
                                            CommandLine &pair) {
  // Asking for a string throws when the value has another type, so only a text is fetched.
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  if (key == "id") {
    if (!value.is_string() && !value.is_number())
      return messages::must_be(key, "a text or a number");
  } else if (key == "size-change") {
    if (text != "stop" && text != "report")
      return messages::must_be(key, "\"stop\" or \"report\"");
    pair.size_change_report = text == "report";
  } else if (key == "boxes") {
    if (text != "edges" && text != "all")
      return messages::must_be(key, "\"edges\" or \"all\"");
    pair.boxes = text == "all" ? BoxMode::all : BoxMode::edges;
  } else if (key == "max-different-pixels") {
    const auto given = budget_text(value);
    // Assigned before it is tested, so a refused value also clears the default the pair had.
    pair.max_different_pixels = given ? parse_pixel_budget(*given) : std::nullopt;
    if (!pair.max_different_pixels)
      return messages::must_be(key, "a count of pixels");
  } else {
    const auto given = budget_text(value);
    pair.max_different_ratio = given ? parse_ratio_budget(*given) : std::nullopt;
    if (!pair.max_different_ratio)
      return messages::must_be(key, "a number from 0 to 1");
  }
  return std::nullopt;
}

std::optional<std::string> answer_id(const json &object) {
  if (!object.is_object())
    return std::nullopt;
  const auto id = object.find("id");
  if (id == object.end() || !(id->is_string() || id->is_number()))
    return std::nullopt;
  // Dumped, not unwrapped: a text keeps its quotes and escapes, so the result can stand in a JSON
  // line as it is.
  return id->dump();
}

} // namespace tovarel
