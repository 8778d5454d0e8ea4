// Checks JSON values against a JSON Schema, for the keywords the report's
// schema uses; a schema with any other keyword is refused, so that nothing in
// it goes unchecked.
#ifndef TOVAREL_TESTS_SUPPORT_JSON_SCHEMA_H
#define TOVAREL_TESTS_SUPPORT_JSON_SCHEMA_H

#include <nlohmann/json.hpp>

#include <string>

namespace tovarel::testing {

// The first violation found, as "<where>: <what>", or "" when `value` is
// valid. Keywords: type, const, properties, required, additionalProperties
// (false), dependentRequired, items, minItems, maxItems, minimum, enum, oneOf
// and $ref to "#/$defs/…".
std::string schema_violation(const nlohmann::json &schema, const nlohmann::json &value);

// The report schema of the checkout (docs/report.schema.json), read once.
const nlohmann::json &report_schema();

} // namespace tovarel::testing

#endif
