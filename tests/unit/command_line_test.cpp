// The parser's settings: what it accepts, what it refuses, and the statuses.
#include "src/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tovarel {
namespace {

// Runs the parser on the arguments alone: the program name is put in front here, so callers leave
// it out. Both streams are captured as text, and a null `out` or `err` drops that text.
ParseOutcome parse(std::vector<std::string> args, std::string *out = nullptr,
                   std::string *err = nullptr) {
  args.insert(args.begin(), "tovarel");
  // These pointers borrow from the strings in `args`, so the program name has to go in first: an
  // insertion after this loop could move the strings and leave the pointers dangling.
  std::vector<const char *> argv;
  for (const auto &arg : args)
    argv.push_back(arg.c_str());
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  auto outcome =
      parse_command_line(static_cast<int>(argv.size()), argv.data(), out_stream, err_stream);
  if (out)
    *out = out_stream.str();
  if (err)
    *err = err_stream.str();
  return outcome;
}

TEST(CommandLine, AcceptsInputPairsAndOptionalSettings) {
  // Repeated inputs add up in the order given, whichever spelling introduces them. The tolerance
  // is compared as text, so "+5" keeps its sign, and an empty mask counts as given.
  auto outcome = parse({"-i", "a.png", "b.png", "--input", "c.png", "d.png", "-o", "out.png",
                        "--tolerance", "+5", "--mask", ""});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(outcome));
  const auto &line = std::get<CommandLine>(outcome);
  EXPECT_EQ(line.input, (std::vector<std::string>{"a.png", "b.png", "c.png", "d.png"}));
  EXPECT_EQ(line.output, "out.png");
  EXPECT_EQ(line.tolerance, "+5");
  EXPECT_EQ(line.mask, "");

  // Empty paths are still two inputs, while settings that do not appear hold no value, unlike the
  // empty mask above.
  auto bare = parse({"-i", "", ""});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(bare));
  EXPECT_EQ(std::get<CommandLine>(bare).input, (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(std::get<CommandLine>(bare).output.has_value());
  EXPECT_FALSE(std::get<CommandLine>(bare).tolerance.has_value());
  EXPECT_FALSE(std::get<CommandLine>(bare).mask.has_value());
}

TEST(CommandLine, RefusesMalformedLinesWithStatus1OnStandardError) {
  // Inputs must be paired within each use of the option: "-i a.png -i b.png" is refused although
  // it totals two paths. The other settings may appear only once, and need a value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-o", "x.png"},
      {"-i", "a.png"},
      {"-i", "a.png", "b.png", "c.png"},
      {"-i", "a.png", "b.png", "-i", "c.png"},
      {"-i", "a.png", "-i", "b.png"},
      {"-i", "a.png", "b.png", "--bogus"},
      {"-i", "a.png", "b.png", "stray"},
      {"-i", "a.png", "b.png", "-o"},
      {"-i", "a.png", "b.png", "-o", "x", "-o", "y"},
      {"-i", "a.png", "b.png", "--tolerance", "1", "--tolerance", "2"},
      {"-i", "a.png", "b.png", "--mask", "m", "--mask", "n"},
  };
  for (const auto &args : cases) {
    std::string joined;
    for (const auto &arg : args)
      joined += arg + " ";
    SCOPED_TRACE(joined);
    std::string out;
    std::string err;
    auto outcome = parse(args, &out, &err);
    // Stops here on the wrong alternative, since std::get would throw on it.
    ASSERT_TRUE(std::holds_alternative<int>(outcome));
    EXPECT_EQ(std::get<int>(outcome), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("Usage: Tovarel"), std::string::npos) << err;
  }
}

TEST(CommandLine, HelpAndVersionPrintToStandardOutput) {
  std::string out;
  std::string err;
  auto help = parse({"--help"}, &out, &err);
  ASSERT_TRUE(std::holds_alternative<int>(help));
  EXPECT_EQ(std::get<int>(help), 0);
  EXPECT_EQ(err, "");
  for (const char *text : {"Tovarel", "Prints help information", "Prints version information",
                           "the paths of the input images", "the path of the output image",
                           "the tolerance for different pixel values [0-100]",
                           "path to the mask to ignore certain parts of the image"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }

  // `out` still holds the help text, but parse assigns to it instead of appending, so the exact
  // comparison below sees the version output alone.
  auto version = parse({"-V"}, &out, &err);
  ASSERT_TRUE(std::holds_alternative<int>(version));
  EXPECT_EQ(std::get<int>(version), 0);
  // The name and the version that CMake's project() sets.
  EXPECT_EQ(out, "Tovarel\n");
}

} // namespace
} // namespace tovarel
