// The JUnit XML file of a folder comparison: one test case per file.
#ifndef TOVAREL_SRC_JUNIT_H
#define TOVAREL_SRC_JUNIT_H

#include <nlohmann/json.hpp>

#include <string>

namespace tovarel {

// The XML for the run's data (see write_review_page): a failure for every
// file that differs, is new or was deleted, an error for every file whose
// comparison failed, naming its difference image where there is one.
[[nodiscard]] std::string junit_xml(const nlohmann::ordered_json &data);

// Writes it to `path` atomically; stops with the OS's reason when it fails.
void write_junit(const std::string &path, const nlohmann::ordered_json &data);

} // namespace tovarel

#endif
