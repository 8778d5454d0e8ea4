// The command line as a caller meets it: statuses and which stream gets what.
#include "tests/support/images.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

namespace tovarel {
namespace {

using testing::run_tovarel;
using testing::TempDir;

// A run that gets past parsing but fails to write its image exits 0 with a JSON report on standard
// output, so status 1 with empty output marks a usage error.
TEST(CommandLineE2E, ParseErrorsExit1WithNothingOnStandardOutput) {
  const TempDir dir;
  // In order: no arguments, one input, three inputs, an unknown flag, and -o without its value.
  for (const auto &args : std::vector<std::vector<std::string>>{
           {}, {"-i", "a.png"}, {"-i", "a", "b", "c"}, {"--unknown"}, {"-i", "a", "b", "-o"}}) {
    const auto result = run_tovarel(args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
}

TEST(CommandLineE2E, HelpAndVersionExit0OnStandardOutput) {
  const TempDir dir;
  for (const char *flag : {"-h", "--help", "-V", "--version"}) {
    // Names the flag in a failure message, since the expectations below don't stop the loop.
    SCOPED_TRACE(flag);
    const auto result = run_tovarel({flag}, dir.path());
    EXPECT_EQ(result.status, 0);
    // Matches just a substring, so the rest of the text can change freely.
    EXPECT_NE(result.out.find("Tovarel"), std::string::npos);
    EXPECT_EQ(result.err, "");
  }
}

} // namespace
} // namespace tovarel
