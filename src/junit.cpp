/*
 * Turns the run's JSON data into one XML document and writes it out. A single pass over "files"
 * builds the test cases and tallies failures and errors as it goes, and the header that carries
 * those totals is put in front afterwards. File names and messages go through xml_text on their
 * way in.
 */
#include "src/junit.h"

#include "src/file_copy.h"
#include "src/stop.h"

#include <cstdio>

namespace tovarel {
namespace {

using Json = nlohmann::ordered_json;

// Text as XML 1.0 may hold it, inside quotes or between tags: invalid UTF-8
// and characters XML forbids become U+FFFD, markup characters references.
std::string xml_text(const std::string &raw) {
  // The JSON writer's replacement makes it valid UTF-8.
  const std::string text =
      Json::parse(Json(raw).dump(-1, ' ', false, Json::error_handler_t::replace))
          .get<std::string>();
  // Dumping with the replace handler and parsing back has already turned broken UTF-8 into U+FFFD,
  // so the loop can go byte by byte.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass the
    // test for control characters below; as unsigned they are 0x80 or more and are copied.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\n':
      // An XML reader turns a literal line break or tab inside an attribute into a space; a
      // reference survives.
      out += "&#10;";
      break;
    case '\t':
      out += "&#9;";
      break;
    case '\r':
      out += "&#13;";
      break;
    default:
      out += byte < 0x20 ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    }
  }
  return out;
}

// Indexing a const object with a key it lacks is undefined in this JSON library, hence the test
// first.
std::string text_of(const Json &entry, const char *key) {
  return entry.contains(key) ? entry[key].get<std::string>() : std::string();
}

} // namespace

std::string junit_xml(const Json &data) {
  size_t failures = 0;
  size_t errors = 0;
  std::string cases;
  for (const Json &entry : data["files"]) {
    const std::string status = entry["status"];
    cases += "    <testcase classname=\"tovarel\" name=\"" + xml_text(entry["path"]) + "\"";
    // A match closes its element at once and touches neither counter.
    if (status == "match") {
      cases += "/>\n";
      continue;
    }
    cases += ">\n";
    if (status == "failed") {
      ++errors;
      const std::string error = text_of(entry, "error");
      cases += "      <error type=\"failed\" message=\"" + xml_text(error) + "\">" +
               xml_text(error) + "</error>\n";
    } else {
      ++failures;
      std::string said = status == "differ" ? "the images differ"
                         : status == "new"  ? "new: only in CURRENT"
                                            : "deleted: only in BASELINE";
      // Appended before escaping, so the picture's path is escaped once along with the rest.
      if (const std::string picture = text_of(entry, "difference_image"); !picture.empty())
        said += "; difference image: " + picture;
      cases += "      <failure type=\"" + status + "\" message=\"" + xml_text(said) + "\">" +
               xml_text(said) + "</failure>\n";
    }
    cases += "    </testcase>\n";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", data.value("seconds", 0.0));
  // One string serves both elements, as there is a single suite: one match, three differing and
  // one failed file give tests 5, failures 3, errors 1.
  const std::string counts = "tests=\"" + std::to_string(data["files"].size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                             "\" time=\"" + seconds + "\"";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"tovarel\" " + counts +
         ">\n  <testsuite name=\"tovarel --dirs\" " + counts + " skipped=\"0\">\n" + cases +
         "  </testsuite>\n</testsuites>\n";
}

void write_junit(const std::string &path, const Json &data) {
  if (Status written = write_text_atomically(path, junit_xml(data)); !written)
    stop(written.error().text());
}

} // namespace tovarel
