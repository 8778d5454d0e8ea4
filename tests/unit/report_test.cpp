// The report line: key order, absent fields, escaping, the line feed.
#include "src/report.h"

#include <gtest/gtest.h>

namespace tovarel {
namespace {

// Whole lines are compared, so key order, spacing and the closing line feed are all pinned.
// make_report takes either a MatchResult or an Error, and the error form carries no result object.
TEST(Report, ThreeFormsOfTheLine) {
  EXPECT_EQ(to_json_line(make_report(MatchResult{true, ""})),
            "{\"success\":true,\"result\":{\"images_match\":true,\"output_filepath\":\"\"}}\n");
  // A difference is still a success of the run: success stays true and only images_match turns
  // false.
  EXPECT_EQ(
      to_json_line(make_report(MatchResult{false, R"(C:\shots\diff.png)"})),
      R"({"success":true,"result":{"images_match":false,"output_filepath":"C:\\shots\\diff.png"}})"
      "\n");
  EXPECT_EQ(
      to_json_line(make_report(Error(R"(Unknown error: "Unable to save this image to disk")"))),
      R"({"success":false,"error":"Unknown error: \"Unable to save this image to disk\""})"
      "\n");
}

TEST(Report, DetailsFollowTheOutputPathInTheirOrder) {
  MatchResult differ{false, "/d.png"};
  // Setting the optional details adds three keys after output_filepath; the regions keep the order
  // of the list and are not sorted by x.
  differ.details = Details{992, 2073600, {{270, 61, 106, 22}, {5, 80, 1, 2}}};
  EXPECT_EQ(to_json_line(make_report(differ)),
            R"({"success":true,"result":{"images_match":false,"output_filepath":"/d.png",)"
            R"("different_pixels":992,"total_pixels":2073600,"regions":[)"
            R"({"x":270,"y":61,"width":106,"height":22},{"x":5,"y":80,"width":1,"height":2}]}})"
            "\n");
  MatchResult match{true, ""};
  // An empty region list is still written, as [], once details are set.
  match.details = Details{0, 12, {}};
  EXPECT_EQ(to_json_line(make_report(match)),
            R"({"success":true,"result":{"images_match":true,"output_filepath":"",)"
            R"("different_pixels":0,"total_pixels":12,"regions":[]}})"
            "\n");
}

TEST(Report, VerdictStatusOfFailOnDifference) {
  EXPECT_EQ(verdict_status(make_report(MatchResult{true, ""})), 0);
  EXPECT_EQ(verdict_status(make_report(MatchResult{false, "/d.png"})), 2);
  EXPECT_EQ(verdict_status(make_report(Error("no"))), 3);
}

// The slash, the 0x7F byte and valid UTF-8 pass through unchanged, while the lone byte FF, which
// is not UTF-8, becomes U+FFFD, written EF BF BD.
TEST(Report, EscapesTextsAsJsonRequires) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The control bytes are given with a length of 3 because the first is a zero, which would end a
  // plain C string. The bad byte's literal is split so that the b of byte is not read as another
  // hex digit.
  const Case cases[] = {
      {"quote\" backslash\\ slash/", R"("quote\" backslash\\ slash/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF"
       "byte",
       "\"bad\xEF\xBF\xBD"
       "byte\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(to_json_line(make_report(Error(c.text))),
              "{\"success\":false,\"error\":" + c.expected + "}\n");
  }
}

} // namespace
} // namespace tovarel
