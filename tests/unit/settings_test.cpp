// Tolerance parsing and the default output path.
#include "imaging/mat.h"
#include "src/decimal.h"
#include "src/output_file.h"
#include "src/settings.h"
#include "src/stop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

namespace tovarel {
namespace {

// The limit here is the type's and not the tolerance's: 101 parses, 4294967295 is the last value
// to fit, and 4294967296 gives nothing.
TEST(Tolerance, ParsesUnsigned32BitDecimalsOnly) {
  struct Case {
    std::string text;
    std::optional<uint32_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"100", 100},
      {"+50", 50},
      {"007", 7},
      {"101", 101},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"abc", std::nullopt},
      {"5.5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"++5", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_tolerance(c.text), c.value);
  }
}

TEST(Tolerance, OnlyValuesAbove100AreRejected) {
  // A tolerance that was not given passes.
  EXPECT_NO_THROW(validate_tolerance(std::nullopt));
  // Text that is no number, such as abc or the empty text, passes here, so acceptance by
  // validate_tolerance does not mean that parse_tolerance gives a value.
  for (const char *accepted : {"0", "100", "+50", "abc", "", "99999999999"}) {
    SCOPED_TRACE(accepted);
    EXPECT_NO_THROW(validate_tolerance(std::string(accepted)));
  }
  for (const char *rejected : {"101", "+500", "4294967295"}) {
    SCOPED_TRACE(rejected);
    EXPECT_THROW(validate_tolerance(std::string(rejected)), ToleranceOutOfRange);
  }
}

// Numbers written with a point or an exponent are compared with 100 exactly,
// beyond what a double holds.
TEST(Tolerance, DecimalsAreRefusedByTheirValue) {
  struct Case {
    std::string text;
    bool above;
  };
  // The exponent moves the point before the comparison: 10000e-2 is exactly 100 and not above,
  // 10001e-2 is 100.01 and above. An exponent of 999999999999 does not fit 32 bits, yet the answer
  // must still follow the value: above for 1, not above for 0. Malformed text such as 1e or 0x1p10
  // counts as not above.
  const Case cases[] = {
      {"1e3", true},
      {"1000.0", true},
      {"1E3", true},
      {"100.0", false},
      {"1e2", false},
      {"100.000", false},
      {"100.0000000000000000001", true},
      {"99.99999999999999999999", false},
      {"1.005e2", true},
      {"0.1e3", false},
      {".5e3", true},
      {"10000e-2", false},
      {"10001e-2", true},
      {"0e999999999999", false},
      {"1e999999999999", true},
      {"1e-999999999999", false},
      {"5.5", false},
      {"+1e3", true},
      {"-1e3", false},
      {"1e", false},
      {"e3", false},
      {".", false},
      {"1e3x", false},
      {"inf", false},
      {"nan", false},
      {"0x1p10", false},
      {"000101.0", true},
      {"0.000", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decimal_above_100(c.text), c.above);
    // Both functions must agree on each text: validate_tolerance throws exactly where
    // decimal_above_100 says true.
    if (c.above) {
      EXPECT_THROW(validate_tolerance(c.text), ToleranceOutOfRange);
    } else {
      EXPECT_NO_THROW(validate_tolerance(c.text));
    }
  }
}

// The position may be negative and a size may be zero, but a negative size refuses the whole text.
// Each number must fit int32_t on its own; x plus width may exceed it, as in the third case, and
// still parse.
TEST(IgnoreRect, FourIntegersWithSizesNotNegative) {
  struct Case {
    std::string text;
    std::optional<Rect> rect;
  };
  const Case cases[] = {
      {"1,2,3,4", Rect{1, 2, 3, 4}},
      {"-5,+6,0,0", Rect{-5, 6, 0, 0}},
      {"2147483647,-2147483648,2147483647,1", Rect{2147483647, -2147483648, 2147483647, 1}},
      {"1,2,3", std::nullopt},
      {"1,2,3,4,5", std::nullopt},
      {"1,2,3,-4", std::nullopt},
      {"1,2,-3,4", std::nullopt},
      {"1, 2,3,4", std::nullopt},
      {"1,2,3,4 ", std::nullopt},
      {"1,,3,4", std::nullopt},
      {"a,2,3,4", std::nullopt},
      {"1.5,2,3,4", std::nullopt},
      {"2147483648,0,1,1", std::nullopt},
      {"-2147483649,0,1,1", std::nullopt},
      {"", std::nullopt},
      {"-,0,1,1", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_ignore_rect(c.text);
    // This has to be an ASSERT: the fields of c.rect are read below whenever parsed holds a value,
    // and that is valid only if both hold one.
    ASSERT_EQ(parsed.has_value(), c.rect.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->x, c.rect->x);
      EXPECT_EQ(parsed->y, c.rect->y);
      EXPECT_EQ(parsed->width, c.rect->width);
      EXPECT_EQ(parsed->height, c.rect->height);
    }
  }
}

// The one rule behind --tolerance, --ignore and --shard: std::from_chars
// alone would take "-" for unsigned types as an error but "+1" as nothing,
// and a sign must be followed by a digit.
TEST(Decimal, SignThenDigitsWithinTheType) {
  struct Case {
    std::string text;
    std::optional<int32_t> as_int32;
    std::optional<uint32_t> as_uint32;
  };
  // A minus sign is refused for the unsigned type even where the value is zero, so -0 is 0 as
  // int32_t and nothing as uint32_t. 2147483648 is one past the signed range and still fits the
  // unsigned one.
  const Case cases[] = {
      {"0", 0, 0u},
      {"+7", 7, 7u},
      {"-7", -7, std::nullopt},
      {"-0", 0, std::nullopt},
      {"000012", 12, 12u},
      {"2147483647", 2147483647, 2147483647u},
      {"2147483648", std::nullopt, 2147483648u},
      {"-2147483648", -2147483648, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"1000.0", std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    // The quotes make leading and trailing spaces visible in a failure message.
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(parse_decimal<int32_t>(c.text), c.as_int32);
    EXPECT_EQ(parse_decimal<uint32_t>(c.text), c.as_uint32);
  }
}

// The temporary file of a write ends as the output does, so that OpenCV
// picks the same writer for both: by the letters and digits after the last
// dot of the whole path, at most 128 of them.
TEST(WriteExtension, LettersAndDigitsAfterTheLastDot) {
  // The directory part is not set aside: a.b/out gives .b, since the slash ends the run of letters
  // and digits, just as the tilde does in out.png~. The limit of 128 does not count the dot, so
  // the last case returns 129 characters.
  const std::pair<std::string, std::string> cases[] = {
      {"out.png", ".png"},
      {"/w/out.PNG", ".PNG"},
      {"x.tar.gz", ".gz"},
      {"out.png~", ".png"},
      {"out.jp2", ".jp2"},
      {"a.b/out", ".b"},
      {"out.", "."},
      {"out", ""},
      {"", ""},
      {"out." + std::string(200, 'x'), "." + std::string(128, 'x')},
  };
  for (const auto &[path, extension] : cases)
    EXPECT_EQ(write_extension(path), extension) << path;
}

TEST(DefaultOutputPath, NumberedAlternativesGoBeforeTheExtension) {
  // Here, unlike in write_extension, only a dot in the file name counts: a.b/out has no extension
  // and gets _3 at its end. The leading dot of .hidden starts no extension either, and of x.tar.gz
  // only .gz is kept behind the number.
  const std::pair<std::string, std::string> cases[] = {
      {"/w/tovarel_result_17.png", "/w/tovarel_result_17_3.png"},
      {"out", "out_3"},
      {"a.b/out", "a.b/out_3"},
      {"/w/.hidden", "/w/.hidden_3"},
      {"x.tar.gz", "x.tar_3.gz"},
  };
  for (const auto &[path, numbered] : cases)
    EXPECT_EQ(numbered_alternative(path, 3), numbered) << path;
}

TEST(DefaultOutputPath, NamesAPngInTheDirectory) {
  // The time and directory are passed in, so the names are fixed. The root directory must not give
  // a double slash, and a byte that is not UTF-8 is replaced by U+FFFD in the path.
  EXPECT_EQ(default_output_path(1700000000, "/work"), "/work/tovarel_result_1700000000.png");
  EXPECT_EQ(default_output_path(5, "/"), "/tovarel_result_5.png");
  EXPECT_EQ(default_output_path(1, "/d\xFF"), "/d\xEF\xBF\xBD/tovarel_result_1.png");

  // Without arguments the name comes from the clock and the working directory, so only its shape
  // can be checked.
  const std::string now = default_output_path();
  char cwd[4096];
  // getcwd returns null when the path does not fit the buffer, and cwd must not be read then.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string prefix = std::string(cwd) + "/tovarel_result_";
  // With a start position of 0, rfind can match only at the beginning, which makes this a
  // starts-with check. It must stop the test on failure, because the substr below counts from the
  // prefix's length.
  ASSERT_EQ(now.rfind(prefix, 0), 0u) << now;
  // The 4 is the length of .png, so what remains between prefix and extension is the seconds
  // alone.
  const std::string seconds = now.substr(prefix.size(), now.size() - prefix.size() - 4);
  EXPECT_EQ(now.substr(now.size() - 4), ".png");
  // Unix time has ten digits from 1000000000 to 9999999999, that is from 2001 to 2286; a clock set
  // outside that range fails here.
  EXPECT_EQ(seconds.size(), 10u) << now;
  EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << now;
}

} // namespace
} // namespace tovarel
