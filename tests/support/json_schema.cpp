/*
 * Walks a schema and a value together and returns the first mismatch as text, with an empty string
 * meaning valid. The check starts at the root, and objects pass through check_object, which calls
 * check again for their members, so the two recurse down the value while the path grows by "/key"
 * or "/index". The root schema stays at hand throughout because references are looked up from it
 * at any depth. A schema that uses something unsupported throws instead of returning a mismatch,
 * which keeps mistakes in the schema apart from mistakes in the value.
 */
#include "tests/support/json_schema.h"

#include "tests/support/images.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace tovarel::testing {
namespace {

using nlohmann::json;

bool has_type(const json &value, const std::string &type) {
  if (type == "object")
    return value.is_object();
  if (type == "array")
    return value.is_array();
  if (type == "string")
    return value.is_string();
  if (type == "boolean")
    return value.is_boolean();
  // Goes by how the number is stored: 3 passes, while 3.0 is held as floating point and passes
  // only as "number".
  if (type == "integer")
    return value.is_number_integer();
  if (type == "number")
    return value.is_number();
  if (type == "null")
    return value.is_null();
  throw std::invalid_argument("unknown type " + type);
}

class Checker {
public:
  explicit Checker(const json &root) : root_(root) {}

  std::string check(const json &schema, const json &value, const std::string &where) const {
    static const std::set<std::string> known = {"$schema",
                                                "title",
                                                "description",
                                                "type",
                                                "const",
                                                "properties",
                                                "required",
                                                "$defs",
                                                "additionalProperties",
                                                "items",
                                                "minimum",
                                                "oneOf",
                                                "$ref",
                                                "dependentRequired",
                                                "enum",
                                                "minItems",
                                                "maxItems"};
    // Runs at each level the recursion reaches, before any keyword is applied.
    for (const auto &[keyword, _] : schema.items())
      if (!known.contains(keyword))
        throw std::invalid_argument("unsupported keyword " + keyword);

    // The target's answer is the whole answer; `where` stays the same because the value has not
    // moved.
    if (schema.contains("$ref"))
      return check(resolve(schema["$ref"]), value, where);
    if (schema.contains("type") && !has_type(value, schema["type"]))
      return where + ": not of type " + schema["type"].get<std::string>();
    if (schema.contains("const") && value != schema["const"])
      return where + ": not " + schema["const"].dump();
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
      return where + ": not one of " + schema["enum"].dump();
    if (value.is_array() && schema.contains("minItems") && value.size() < schema["minItems"])
      return where + ": fewer items than " + schema["minItems"].dump();
    if (value.is_array() && schema.contains("maxItems") && value.size() > schema["maxItems"])
      return where + ": more items than " + schema["maxItems"].dump();
    // The bound is inclusive: with a minimum of 0, 0 passes and -1 fails. Values that are not
    // numbers skip it.
    if (schema.contains("minimum") && value.is_number() && value < schema["minimum"])
      return where + ": below " + schema["minimum"].dump();
    if (schema.contains("oneOf")) {
      // Every option is tried, since a second match is as much a violation as none. The options'
      // own messages are dropped and only the count is reported.
      int matching = 0;
      for (const auto &option : schema["oneOf"])
        matching += check(option, value, where).empty() ? 1 : 0;
      if (matching != 1)
        return where + ": matches " + std::to_string(matching) + " of oneOf";
    }
    if (value.is_object())
      return check_object(schema, value, where);
    if (value.is_array() && schema.contains("items"))
      for (size_t i = 0; i < value.size(); ++i)
        if (auto found = check(schema["items"], value[i], where + "/" + std::to_string(i));
            !found.empty())
          return found;
    return {};
  }

private:
  std::string check_object(const json &schema, const json &value, const std::string &where) const {
    for (const auto &key : schema.value("required", json::array()))
      if (!value.contains(key))
        return where + ": lacks " + key.get<std::string>();
    // Kept in a named variable because items() refers to the object it is called on, and value()
    // returns a temporary. For {"a": ["b"]}, a value holding "a" but not "b" gives "a without b".
    const json dependent = schema.value("dependentRequired", json::object());
    for (const auto &[key, needed] : dependent.items())
      if (value.contains(key))
        for (const auto &other : needed)
          if (!value.contains(other))
            return where + ": " + key + " without " + other.get<std::string>();
    const json properties = schema.value("properties", json::object());
    for (const auto &[key, member] : value.items()) {
      // A declared member is checked against its own schema; an undeclared one is refused only
      // when additionalProperties is false, and its absence counts as true.
      if (properties.contains(key)) {
        if (auto found = check(properties[key], member, where + "/" + key); !found.empty())
          return found;
      } else if (schema.value("additionalProperties", true) == false) {
        return where + ": unexpected key " + key;
      }
    }
    return {};
  }

  const json &resolve(const std::string &reference) const {
    const std::string prefix = "#/$defs/";
    if (!reference.starts_with(prefix))
      throw std::invalid_argument("unsupported $ref " + reference);
    // What follows the prefix is taken as a single key, so "#/$defs/run" looks up "run". at()
    // throws when the name is not defined.
    return root_.at("$defs").at(reference.substr(prefix.size()));
  }

  // Held by reference, so the schema must outlive the checker.
  const json &root_;
};

} // namespace

std::string schema_violation(const nlohmann::json &schema, const nlohmann::json &value) {
  // The path starts empty, so a violation at the top reads ": lacks x" and a nested one "/list/0:
  // not of type string".
  return Checker(schema).check(schema, value, "");
}

const nlohmann::json &report_schema() {
  // A file that cannot be opened reads as empty text, which parse refuses by throwing.
  static const nlohmann::json schema = nlohmann::json::parse(read_bytes(TOVAREL_REPORT_SCHEMA));
  return schema;
}

} // namespace tovarel::testing
