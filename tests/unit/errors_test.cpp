// The imaging layer's error texts and the conversion of texts into C strings.
#include "imaging/cstring.h"
#include "imaging/errors.h"
#include "imaging/utf8.h"

#include <gtest/gtest.h>

namespace tovarel {
namespace {

// Pins down, character for character, the escaped form of a text, the error messages built around
// that form, and the checks that turn a path into a C string. These meet in the path test: a byte
// that breaks UTF-8 makes the conversion fail, and the error's message carries the path in debug
// form.
TEST(DebugForm, EscapesAsDocumented) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain.png", R"("plain.png")"},
      {R"(C:\shots\diff.png)", R"("C:\\shots\\diff.png")"},
      {R"(say "hi" it's)", R"("say \"hi\" it\'s")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {std::string("nul\0bell\x07", 9), R"("nul\u{0}bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
      {"bad\xFF", R"("bad\xFF")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(debug_form(c.text), c.expected);
  }
}

TEST(CvError, MessagesCarryPrefixAndDebugPayload) {
  using Kind = CvError::Kind;
  EXPECT_EQ(static_cast<int>(Kind::InvalidPath), 0);
  EXPECT_EQ(static_cast<int>(Kind::UnicodeChars), 3);
  EXPECT_EQ(CvError(Kind::InvalidPath, R"(C:\a.png)").message(), R"(invalid path: "C:\\a.png")");
  EXPECT_EQ(CvError(Kind::EntryNotFound, "x").message(), R"(EntryNotFound: "x")");
  EXPECT_EQ(CvError(Kind::UnknownError, std::string(kUnableToSave)).message(),
            R"(Unknown error: "Unable to save this image to disk")");
  EXPECT_EQ(CvError(Kind::UnicodeChars, "é").message(),
            "Non ascii characters found in string: \"é\"");
  EXPECT_EQ(CvError(Kind::InvalidPath, "a\xFF").diagnostic(), R"(InvalidPath("a\xFF"))");
}

TEST(PathToCString, RefusesZeroBytesAndInvalidUtf8) {
  auto ok = path_to_cstring("/tmp/ü.png");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "/tmp/ü.png");

  // The length 7 is given because a plain literal would end at the zero byte. The position counts
  // from 0, after the five bytes of "/tmp/".
  auto zero = path_to_cstring(std::string("/tmp/\0x", 7));
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().text(), "nul byte found in provided data at position: 5");

  // C3 opens a two-byte sequence that '(' cannot continue, so C3 alone is escaped and '(' stays as
  // it is.
  auto invalid = path_to_cstring("/tmp/\xC3(");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().text(), R"(invalid path: "/tmp/\xC3(")");
}

TEST(Utf8, ValidatesAndReplacesMaximalBrokenPrefixes) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // One U+FFFD replaces the longest prefix that could still have become a character. E2 82 lacks
  // just its third byte and gives one; ED cannot be followed by A0, so that sequence breaks after
  // its first byte and gives three.
  const Case cases[] = {
      {"ascii", true, "ascii"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", false, fffd + fffd},            // overlong: no valid lead
      {"\xED\xA0\x80", false, fffd + fffd + fffd}, // surrogate
      {"\xE2\x82", false, fffd},                   // truncated at the end
      {"\xE2\x82x", false, fffd + "x"},
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd}, // above U+10FFFF
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(debug_form(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
}

} // namespace
} // namespace tovarel
