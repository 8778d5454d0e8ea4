// Runs with --mask: what the mask leaves out of the comparison and of the
// rectangles, what it leaves in the picture, and how unusable masks end.
#include "tests/support/images.h"
#include "tests/support/process.h"
#include "tests/support/reference_pipeline.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tovarel {
namespace {

using testing::ProcessResult;
using testing::random_image;
using testing::same_image;
using testing::TempDir;
using testing::write_image;

// Tests compare this with the whole of standard output, so the field order, the empty path and the
// final newline are all part of what is checked.
const std::string kMatchLine =
    "{\"success\":true,\"result\":{\"images_match\":true,\"output_filepath\":\"\"}}\n";

// Odd sizes and two regions apart from each other: R1 is the one the masks
// cover, R2 one they leave alone.
constexpr int kRows = 41;
constexpr int kCols = 57;
// R1 spans columns 5 to 16 and rows 6 to 15, R2 columns 35 to 49 and rows 20 to 33. Both must stay
// inside the 57 by 41 picture, because taking a region of a cv::Mat beyond its bounds throws.
const cv::Rect kR1(5, 6, 12, 10);
const cv::Rect kR2(35, 20, 15, 14);

// The clone is needed because copying a cv::Mat shares its pixels, and setTo through the region
// view would then change the caller's image. Colours are in BGR order, so {0, 0, 255} is red.
cv::Mat with_region(const cv::Mat &image, const cv::Rect &region, const cv::Scalar &colour) {
  cv::Mat out = image.clone();
  out(region).setTo(colour);
  return out;
}

// XOR changes exactly the given bits of every sample in the region, whatever the random picture
// holds there, which painting a fixed colour could not promise.
cv::Mat with_bits_flipped(const cv::Mat &image, const cv::Rect &region, int bits) {
  cv::Mat out = image.clone();
  cv::bitwise_xor(out(region), cv::Scalar::all(bits), out(region));
  return out;
}

// White everywhere but `region`, which gets `value` in every channel.
cv::Mat mask_with(const cv::Rect &region, int value, int type = CV_8UC3) {
  // Scalar::all sets all four channels, so the same call also suits a mask with an alpha channel.
  cv::Mat mask(kRows, kCols, type, cv::Scalar::all(255));
  mask(region).setTo(cv::Scalar::all(value));
  return mask;
}

// A set makes the comparison independent of the order in which the directory is listed, which is
// unspecified. Only names are compared, not contents.
std::set<std::string> files_in(const TempDir &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

// The difference image built independently: the unmasked second image under
// boxes drawn around the edges of the masked difference.
testing::ReferenceDifference expected_difference(const cv::Mat &first, const cv::Mat &second,
                                                 const cv::Mat &mask) {
  // Both images are masked before the XOR, so a bit counts as different only where the mask has it
  // set. The boxes come from that result, while the picture under them is the second image as it
  // was given.
  cv::Mat masked_first, masked_second, difference;
  cv::bitwise_and(first, mask, masked_first);
  cv::bitwise_and(second, mask, masked_second);
  cv::bitwise_xor(masked_first, masked_second, difference);
  return testing::reference_difference_image(second, difference);
}

// GoogleTest builds a new fixture object for each test, and SetUp writes first.png before the test
// body runs. Each test adds its own second image and mask, then calls run.
class MaskTest : public ::testing::Test {
protected:
  TempDir dir;
  const cv::Mat first = random_image(kRows, kCols, CV_8UC3, 61);

  void SetUp() override { write_image(dir.file("first.png"), first); }

  // The program runs inside the test's folder, so relative names in the arguments mean files
  // written through dir.file.
  ProcessResult run(const std::vector<std::string> &args) {
    return testing::run_tovarel(args, dir.path());
  }

  // The report of a run that wrote its difference image to `name`.
  std::string difference_line(const std::string &name) const {
    // canonical throws when the file does not exist, so this may only be called after the run that
    // should have written it. The report is expected to hold the absolute path with links
    // resolved, even though -o was given a relative name.
    const auto path = std::filesystem::canonical(dir.file(name)).string();
    return "{\"success\":true,\"result\":{\"images_match\":false,\"output_filepath\":\"" + path +
           "\"}}\n";
  }

  cv::Mat written(const std::string &name) const { return testing::read_image(dir.file(name)); }
};

// ANDing with 255 changes no bit, so a white mask has to give the same report and the same pixels
// as no mask. The change lies in R2, and a last run covers a pair that matches.
TEST_F(MaskTest, AllWhiteMaskGivesTheUnmaskedOutcome) {
  write_image(dir.file("second.png"), with_region(first, kR2, {0, 0, 255}));
  write_image(dir.file("white.png"), mask_with(kR1, 255));

  // The two runs write to different names so that both pictures are still there to be compared.
  const auto plain = run({"-i", "first.png", "second.png", "-o", "plain.png"});
  const auto masked =
      run({"-i", "first.png", "second.png", "-o", "masked.png", "--mask", "white.png"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, difference_line("plain.png"));
  EXPECT_EQ(masked.status, 0);
  EXPECT_EQ(masked.out, difference_line("masked.png"));
  EXPECT_TRUE(same_image(written("masked.png"), written("plain.png")));

  const auto same = run({"-i", "first.png", "first.png", "--mask", "white.png"});
  EXPECT_EQ(same.out, kMatchLine);
}

// ANDing with 0 turns every sample of both images into 0, so even two unrelated random pictures
// have nothing left that differs.
TEST_F(MaskTest, AllBlackMaskMakesAnyPairMatch) {
  write_image(dir.file("other.png"), random_image(kRows, kCols, CV_8UC3, 62));
  write_image(dir.file("black.png"), cv::Mat(kRows, kCols, CV_8UC3, cv::Scalar::all(0)));
  // Taken after the inputs are written and before the run, so that any file the run adds shows up
  // in the comparison at the end.
  const auto before = files_in(dir);

  const auto result = run({"-i", "first.png", "other.png", "--mask", "black.png"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kMatchLine);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(files_in(dir), before);
}

// The mask is black over exactly the rectangle that was changed, so this also fails if the mask is
// applied even one pixel out of place.
TEST_F(MaskTest, MaskBlackWhereTheInputsDifferMakesThemMatch) {
  write_image(dir.file("second.png"), with_region(first, kR1, {0, 255, 0}));
  write_image(dir.file("mask.png"), mask_with(kR1, 0));

  const auto result = run({"-i", "first.png", "second.png", "--mask", "mask.png"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kMatchLine);
}

// One change lies under the black part of the mask and one outside it, so the run must still
// report a difference but box only the second.
TEST_F(MaskTest, DifferenceImageBoxesOnlyTheUnmaskedDifferences) {
  const cv::Mat second = with_region(with_region(first, kR1, {0, 255, 0}), kR2, {255, 0, 0});
  const cv::Mat mask = mask_with(kR1, 0);
  write_image(dir.file("second.png"), second);
  write_image(dir.file("mask.png"), mask);

  const auto result =
      run({"-i", "first.png", "second.png", "-o", "diff.png", "--mask", "mask.png"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, difference_line("diff.png"));

  const auto expected = expected_difference(first, second, mask);
  // The fixture means what it says: no box reaches R1, and R2 is boxed.
  cv::Mat r1_boxes, r2_boxes;
  // countNonZero accepts a single channel only, hence the conversion to grey.
  cv::cvtColor(expected.rectangles(kR1), r1_boxes, cv::COLOR_BGR2GRAY);
  cv::cvtColor(expected.rectangles(kR2), r2_boxes, cv::COLOR_BGR2GRAY);
  // These assertions check the reference picture, not the program. If a box reached R1, or R2 had
  // none, the final comparison would prove nothing, so the test stops here.
  ASSERT_EQ(cv::countNonZero(r1_boxes), 0);
  ASSERT_GT(cv::countNonZero(r2_boxes), 0);
  // The picture is the unmasked second image, green in R1 and all.
  ASSERT_FALSE(same_image(expected.blend, expected_difference(first, second & mask, mask).blend));
  EXPECT_TRUE(same_image(written("diff.png"), expected.blend));
}

// The three regions take the mask values 0, 128 and 255, so the grey file has to be spread
// correctly over all three channels for hidden, partly kept and fully kept samples alike.
TEST_F(MaskTest, GreyMaskFileActsLikeItsColourForm) {
  // R1 blanked, R2 kept to its top bit, a third region kept whole.
  cv::Mat grey(kRows, kCols, CV_8UC1, cv::Scalar(255));
  grey(kR1).setTo(0);
  grey(kR2).setTo(128);
  cv::Mat colour;
  // GRAY2BGR copies the grey value into each channel, so both mask files hold the same value for
  // every sample.
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  write_image(dir.file("grey.png"), grey);
  write_image(dir.file("colour.png"), colour);
  const cv::Rect r3(20, 30, 8, 8);
  // The change in R1 is hidden by 0, the flipped top bit in R2 survives 128, and r3, which touches
  // neither region, is compared in full.
  write_image(dir.file("second.png"),
              with_region(with_bits_flipped(with_region(first, kR1, {0, 255, 0}), kR2, 0x80), r3,
                          {9, 9, 9}));

  const auto by_grey =
      run({"-i", "first.png", "second.png", "-o", "grey_diff.png", "--mask", "grey.png"});
  const auto by_colour =
      run({"-i", "first.png", "second.png", "-o", "colour_diff.png", "--mask", "colour.png"});
  EXPECT_EQ(by_grey.status, 0);
  EXPECT_EQ(by_grey.out, difference_line("grey_diff.png"));
  EXPECT_EQ(by_colour.out, difference_line("colour_diff.png"));
  EXPECT_TRUE(same_image(written("grey_diff.png"), written("colour_diff.png")));
}

// With 128 in the mask only bit 0x80 of a sample is compared. A sample 0x35 flipped by 0x7F
// becomes 0x4A, and both mask to 0x00, a match; flipped by 0x80 it becomes 0xB5, which masks to
// 0x80 and differs.
TEST_F(MaskTest, MidGreyMaskKeepsOnlyTheTopBit) {
  write_image(dir.file("mask.png"), mask_with(kR1, 128));
  struct Case {
    const char *name;
    int flipped_bits;
    bool match;
  };
  const std::vector<Case> cases = {
      {"lower seven bits differ", 0x7F, true},
      {"top bit differs", 0x80, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_image(dir.file("second.png"), with_bits_flipped(first, kR1, c.flipped_bits));
    const auto result =
        run({"-i", "first.png", "second.png", "-o", "diff.png", "--mask", "mask.png"});
    EXPECT_EQ(result.status, 0);
    // Only the chosen branch is evaluated. That matters because a matching run writes no diff.png,
    // and difference_line would throw on the missing file.
    EXPECT_EQ(result.out, c.match ? kMatchLine : difference_line("diff.png"));
  }
}

TEST_F(MaskTest, AlphaOfAWhiteMaskIgnoresNothing) {
  // White colours everywhere; transparency marks R1, where the inputs differ.
  cv::Mat mask(kRows, kCols, CV_8UC4, cv::Scalar::all(255));
  // Only alpha is 0 here while the colours stay 255, so a program that read transparency as
  // "ignore" would report a match.
  mask(kR1).setTo(cv::Scalar(255, 255, 255, 0));
  write_image(dir.file("alpha.png"), mask);
  // Makes sure the alpha channel survived being written to the file; with three channels the test
  // would pass without trying transparency at all.
  ASSERT_EQ(testing::read_image(dir.file("alpha.png")).channels(), 4);
  write_image(dir.file("second.png"), with_region(first, kR1, {0, 255, 0}));

  const auto plain = run({"-i", "first.png", "second.png", "-o", "plain.png"});
  const auto masked =
      run({"-i", "first.png", "second.png", "-o", "masked.png", "--mask", "alpha.png"});
  EXPECT_EQ(masked.status, 0);
  EXPECT_EQ(masked.out, difference_line("masked.png"));
  EXPECT_TRUE(same_image(written("masked.png"), written("plain.png")));
}

// An empty value must act as if the option were absent, rather than be opened as a file name and
// fail.
TEST_F(MaskTest, EmptyMaskOptionRunsNoMaskStage) {
  write_image(dir.file("second.png"), with_region(first, kR2, {0, 0, 255}));

  const auto plain = run({"-i", "first.png", "second.png", "-o", "plain.png"});
  const auto empty = run({"-i", "first.png", "second.png", "-o", "empty.png", "--mask", ""});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, difference_line("empty.png"));
  EXPECT_EQ(empty.err, "");
  EXPECT_TRUE(same_image(written("empty.png"), written("plain.png")));
}

// The inputs are one and the same file, so the missing mask is the only thing that can stop the
// run, and identical inputs must not skip over it. This ending has status 101 and nothing on
// standard output.
TEST_F(MaskTest, MissingMaskFileStops) {
  const auto result = run({"-i", "first.png", "first.png", "--mask", "nowhere.png"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("nowhere.png"), std::string::npos) << result.err;
}

// Unlike a missing mask, one that can be read but not decoded ends with status 0 and a JSON error.
// The quotes around the path are escaped in that JSON, hence the doubled escaping in the literal.
TEST_F(MaskTest, UndecodableMaskIsReportedWithItsPath) {
  testing::write_bytes(dir.file("mask.txt"), "not an image\n");
  const auto result = run({"-i", "first.png", "first.png", "--mask", "mask.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "{\"success\":false,\"error\":\"the mask \\\"mask.txt\\\" could not be "
                        "decoded as an image\"}\n");
}

// OpenCV's message names the native source file and the line of the check,
// and that line is the same from one build to the next.
TEST_F(MaskTest, MaskOfAnotherSizeIsReportedWithOpenCVsMessage) {
  // One row short, 40 instead of 41, with the width unchanged, so a difference in height alone has
  // to be caught.
  write_image(dir.file("small.png"), cv::Mat(kRows - 1, kCols, CV_8UC3, cv::Scalar::all(255)));
  const auto result = run({"-i", "first.png", "first.png", "--mask", "small.png"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out.starts_with("{\"success\":false,\"error\":\"OpenCV(")) << result.out;
  // The pattern leaves the OpenCV version open and accepts any number of leading "../", including
  // none, but fixes the file name and the line number.
  EXPECT_TRUE(std::regex_search(
      result.out, std::regex(R"(OpenCV\([0-9.]+\) (\.\./)*native/imgproc\.cpp:290: error: )")))
      << result.out;
  EXPECT_NE(result.out.find("(-215:Assertion failed) orig->size() == mask->size() in function "
                            "'cv_apply_bw_mask'"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(result.out.ends_with("\"}\n")) << result.out;
}

} // namespace
} // namespace tovarel
