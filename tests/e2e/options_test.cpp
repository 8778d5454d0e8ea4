// The opt-in answers: --details, --ignore, --no-image, --fail-on-difference.
#include "tests/support/images.h"
#include "tests/support/json_schema.h"
#include "tests/support/process.h"
#include "tests/support/reference_pipeline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tovarel {
namespace {

using nlohmann::json;
using testing::ProcessResult;
using testing::random_image;
using testing::read_image;
using testing::same_image;
using testing::TempDir;
using testing::write_image;

namespace fs = std::filesystem;

// Comes from the build as a macro. The samples are named by this folder because the program runs
// in a temporary one, where a bare name would not find them.
const std::string kExamples = TOVAREL_EXAMPLES_DIR;

std::set<std::string> files_in(const TempDir &dir) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

// Equality of JSON objects does not depend on the order of their keys, so only the four names and
// values matter.
json region(int x, int y, int width, int height) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

class OptionsTest : public ::testing::Test {
protected:
  TempDir dir;
  ProcessResult run(const std::vector<std::string> &args) {
    return testing::run_tovarel(args, dir.path());
  }
  // For runs that should end with status 0. The status check is an EXPECT because GoogleTest's
  // fatal assertions need a function returning void. If the output is not exactly one JSON value,
  // parse throws and the test fails.
  json report_of(const std::vector<std::string> &args) {
    const auto result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out);
  }
};

// The two boxes of docs/difference-example.png: the changed digit and the
// recoloured button.
TEST_F(OptionsTest, SampleImagesListTheirTwoBoxes) {
  const std::vector<std::string> pair = {"-i", kExamples + "/before.png", kExamples + "/after.png"};
  // Regions are compared as a JSON array, so their order counts: the digit at y 219 has to come
  // before the button at y 262.
  const json digit = region(140, 219, 13, 17);
  const json button = region(358, 262, 104, 40);
  struct Case {
    std::vector<std::string> extra;
    bool match;
    json regions;
  };
  // Each ignored rectangle is exactly the box it removes. The last case spells out json::array()
  // because empty braces would make a JSON null, which is not equal to an empty list.
  const std::vector<Case> cases = {
      {{}, false, {digit, button}},
      {{"--ignore", "140,219,13,17"}, false, {button}},
      {{"--ignore", "140,219,13,17", "--ignore", "358,262,104,40"}, true, json::array()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    std::vector<std::string> args = pair;
    args.insert(args.end(), {"--details", "--no-image"});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const json report = report_of(args);
    EXPECT_EQ(report["result"]["images_match"], c.match);
    EXPECT_EQ(report["result"]["regions"], c.regions);
    // The total stays the whole picture, 153,600 pixels, even when rectangles are ignored.
    EXPECT_EQ(report["result"]["total_pixels"], 480 * 320);
    // Ties the count to the verdict: it is zero in the case that matches and above zero in the
    // others.
    EXPECT_EQ(report["result"]["different_pixels"] == 0, c.match);
  }
  // The samples lie outside this folder, so with --no-image it must still be empty after all three
  // runs.
  EXPECT_EQ(files_in(dir), std::set<std::string>{});
}

// Inputs with the same bytes (one file twice, or two copies) are decoded
// once and share their samples: they match under every option that blanks,
// counts or judges, and nothing is written.
TEST_F(OptionsTest, InputsWithTheSameBytesMatchUnderEveryOption) {
  const cv::Mat picture = random_image(40, 50, CV_8UC3, 9);
  write_image(dir.file("a.png"), picture);
  fs::copy_file(dir.file("a.png"), dir.file("copy.png"));
  cv::Mat mask(picture.size(), CV_8UC3, cv::Scalar::all(255));
  // Blanks the left 20 of the 50 columns. With the ignored rectangle 30,0,20,40 on top, only
  // columns 20 to 29 are still compared.
  mask(cv::Rect(0, 0, 20, 40)).setTo(cv::Scalar::all(0));
  write_image(dir.file("mask.png"), mask);
  const std::vector<std::vector<std::string>> options = {
      {},
      {"--details"},
      {"--ignore", "5,5,10,10", "--details"},
      {"--mask", "mask.png", "--details"},
      {"--mask", "mask.png", "--ignore", "30,0,20,40", "--max-different-pixels", "0"},
      {"--no-image", "--details"},
  };
  // Both ways of giving the same bytes go through every option set, twelve runs in all. Each names
  // an output, so a picture written in spite of the match would show in the file list at the end.
  for (const std::string second : {"a.png", "copy.png"})
    for (const auto &extra : options) {
      SCOPED_TRACE(second + " " + ::testing::PrintToString(extra));
      std::vector<std::string> args = {"-i", "a.png", second, "-o", "out.png"};
      args.insert(args.end(), extra.begin(), extra.end());
      const json report = report_of(args);
      EXPECT_EQ(report["result"]["images_match"], true);
      EXPECT_EQ(report["result"]["output_filepath"], "");
      // The counts are not in every report, so they are checked only where present. The total
      // stays 2,000 pixels whatever the mask or the rectangles blank.
      if (report["result"].contains("different_pixels")) {
        EXPECT_EQ(report["result"]["different_pixels"], 0);
        EXPECT_EQ(report["result"]["total_pixels"], 40 * 50);
      }
    }
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"a.png", "copy.png", "mask.png"}));
}

// The regions of every kind of difference against the boxes that an
// independent composition draws: every drawn pixel lies in a listed region,
// every listed region is drawn (but for the outline's missing corners), and
// none lies inside another.
TEST_F(OptionsTest, RegionsAreExactlyTheOutermostBoxesDrawn) {
  const cv::Mat first = random_image(90, 120, CV_8UC3, 5);
  struct Case {
    std::string name;
    std::vector<cv::Rect> changed;
    cv::Rect masked; // blanked by a mask when not empty
  };
  // The cases aim at where boxes are hard to get right: a contour within a contour, blocks sharing
  // columns and rows 30 to 39, blocks touching the borders, and two pixels that meet only at a
  // corner. In the last, the mask starts at column 60, so of a block over columns 40 to 79 only 40
  // to 59 remain.
  const std::vector<Case> cases = {
      {"one block", {{30, 20, 15, 10}}, {}},
      {"a ring: a hole inside", {{20, 20, 40, 40}}, {}},
      {"overlapping blocks", {{10, 10, 30, 30}, {30, 30, 30, 30}}, {}},
      {"blocks at every edge", {{0, 0, 10, 10}, {110, 80, 10, 10}, {0, 80, 120, 10}}, {}},
      {"single pixels", {{5, 5, 1, 1}, {60, 40, 1, 1}, {61, 41, 1, 1}}, {}},
      {"a block half masked", {{40, 30, 40, 30}}, {60, 0, 60, 90}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat second = first.clone();
    for (const auto &rect : c.changed) {
      second(rect).setTo(cv::Scalar(255, 255, 255));
      // The case's name selects this step, so renaming the case would turn the ring into a plain
      // block. The 40 by 40 block at 20,20 gets its original pixels back in a 24 by 24 hole at
      // 28,28, which leaves a band 8 pixels wide.
      if (c.name.starts_with("a ring")) {
        const cv::Rect hole(rect.x + 8, rect.y + 8, rect.width - 16, rect.height - 16);
        first(hole).copyTo(second(hole));
      }
    }
    // Every case passes a mask file; where nothing is to be blanked it stays white and has no
    // effect.
    cv::Mat mask(first.size(), CV_8UC3, cv::Scalar::all(255));
    if (!c.masked.empty())
      mask(c.masked).setTo(cv::Scalar::all(0));
    write_image(dir.file("a.png"), first);
    write_image(dir.file("b.png"), second);
    write_image(dir.file("m.png"), mask);

    const json report =
        report_of({"-i", "a.png", "b.png", "--mask", "m.png", "--details", "-o", "d.png"});
    // The reference follows the same steps as the program should: mask both images, XOR them, then
    // draw boxes for the result over the unmasked second image.
    cv::Mat masked_first, masked_second, difference;
    cv::bitwise_and(first, mask, masked_first);
    cv::bitwise_and(second, mask, masked_second);
    cv::bitwise_xor(masked_first, masked_second, difference);
    const auto reference = testing::reference_difference_image(second, difference);
    EXPECT_TRUE(same_image(read_image(dir.file("d.png")), reference.blend));
    // Counts pixels, not samples: one that differs in all three channels adds 1. The count uses
    // the masked difference, so blanked pixels are left out.
    int differing = 0;
    for (int r = 0; r < difference.rows; ++r)
      for (int col = 0; col < difference.cols; ++col)
        differing += difference.at<cv::Vec3b>(r, col) != cv::Vec3b(0, 0, 0) ? 1 : 0;
    EXPECT_EQ(report["result"]["different_pixels"], differing);

    std::vector<cv::Rect> regions;
    for (const auto &r : report["result"]["regions"])
      regions.emplace_back(r["x"], r["y"], r["width"], r["height"]);
    // Without any region the loops below would check nothing and pass.
    ASSERT_FALSE(regions.empty());
    cv::Mat drawn;
    cv::cvtColor(reference.rectangles, drawn, cv::COLOR_BGR2GRAY);
    cv::Mat covered(drawn.size(), CV_8U, cv::Scalar(0));
    for (const auto &r : regions) {
      covered(r).setTo(255);
      // The whole area of a region has to be drawn, not just its border. The four corners are
      // filled in first because the outline may lack them, and the clone keeps that from changing
      // `drawn`, which other regions and the last check still use.
      cv::Mat inside = drawn(r).clone();
      for (const cv::Point corner :
           {cv::Point(0, 0), cv::Point(r.width - 1, 0), cv::Point(0, r.height - 1),
            cv::Point(r.width - 1, r.height - 1)})
        inside.at<uchar>(corner) = 255;
      EXPECT_EQ(cv::countNonZero(inside), r.area()) << "listed but not drawn: " << r;
      // The intersection equals r exactly when r lies within the other region. The first half of
      // the condition lets a region be compared with itself, and partial overlaps are allowed.
      for (const auto &other : regions) {
        EXPECT_TRUE(other == r || (other & r) != r) << r << " lies inside " << other;
      }
    }
    cv::Mat drawn_outside;
    // Each comparison gives a mask of 0 and 255, so their AND marks the pixels that were drawn but
    // belong to no listed region.
    cv::bitwise_and(drawn != 0, covered == 0, drawn_outside);
    EXPECT_EQ(cv::countNonZero(drawn_outside), 0) << "drawn but not listed";
  }
}

// --ignore is a black mask painted over the rectangles, line for line and
// pixel for pixel, alone and together with a mask file.
TEST_F(OptionsTest, IgnoreIsTheSameAsAMaskPaintedBlack) {
  const cv::Mat first = random_image(60, 80, CV_8UC3, 9);
  cv::Mat second = first.clone();
  second(cv::Rect(10, 10, 20, 15)).setTo(cv::Scalar(0, 0, 255));
  second(cv::Rect(50, 30, 25, 25)).setTo(cv::Scalar(255, 0, 0));
  write_image(dir.file("a.png"), first);
  write_image(dir.file("b.png"), second);
  cv::Mat mask_file(first.size(), CV_8UC3, cv::Scalar::all(255));
  mask_file(cv::Rect(0, 50, 80, 10)).setTo(cv::Scalar::all(0));
  // Painted after the black strip, so the corner where the two meet, rows 50 to 59 of columns 0 to
  // 4, ends up 128 and not 0.
  mask_file(cv::Rect(0, 0, 5, 60)).setTo(cv::Scalar(128, 128, 128));
  write_image(dir.file("mask-file.png"), mask_file);

  struct Case {
    std::string name;
    std::vector<std::string> rects;
    bool with_mask_file;
  };
  // The rectangles may be negative in position, stick out or be empty. In an 80 by 60 picture
  // -10,-10,25,25 comes down to 0,0,15,15, and 70,50,100,100 to 70,50,10,10. The three of the
  // fifth case blank nothing.
  const std::vector<Case> cases = {
      {"inside", {"12,12,5,5"}, false},
      {"over one change", {"5,5,30,25"}, false},
      {"over both changes", {"5,5,30,25", "45,25,40,40"}, false},
      {"cut by the edges", {"-10,-10,25,25", "70,50,100,100"}, false},
      {"wholly outside and empty", {"100,100,5,5", "-50,0,10,10", "20,20,0,9"}, false},
      {"with a mask file", {"45,25,40,40"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A clone, so that rectangles painted for one case do not stay in the mask file's picture for
    // later ones.
    cv::Mat painted =
        c.with_mask_file ? mask_file.clone() : cv::Mat(first.size(), CV_8UC3, cv::Scalar::all(255));
    std::vector<std::string> ignoring = {"-i", "a.png", "b.png", "--details", "-o", "ignored.png"};
    for (const auto &text : c.rects) {
      ignoring.insert(ignoring.end(), {"--ignore", text});
      int x, y, w, h;
      ASSERT_EQ(std::sscanf(text.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4);
      // Clipping comes first because taking a region beyond the picture would throw. A rectangle
      // wholly outside leaves an empty intersection, which is skipped.
      const cv::Rect clipped = cv::Rect(x, y, w, h) & cv::Rect(0, 0, first.cols, first.rows);
      if (!clipped.empty())
        painted(clipped).setTo(cv::Scalar::all(0));
    }
    if (c.with_mask_file)
      ignoring.insert(ignoring.end(), {"--mask", "mask-file.png"});
    write_image(dir.file("painted.png"), painted);
    // Pictures left from the round before would make the existence check below meaningless, as a
    // matching pair writes none. fs::remove does not fail when the file is absent.
    fs::remove(dir.file("ignored.png"));
    fs::remove(dir.file("masked.png"));

    const auto ignored = run(ignoring);
    const auto masked =
        run({"-i", "a.png", "b.png", "--details", "-o", "masked.png", "--mask", "painted.png"});
    // The reports may differ only in the output's name, so that is swapped before comparing; 10 is
    // the length of "masked.png". A matching pair reports an empty path, and then there is nothing
    // to swap.
    std::string expected = masked.out;
    if (const auto at = expected.find("masked.png"); at != std::string::npos)
      expected.replace(at, 10, "ignored.png");
    EXPECT_EQ(ignored.status, masked.status);
    EXPECT_EQ(ignored.out, expected);
    EXPECT_EQ(fs::exists(dir.file("ignored.png")), fs::exists(dir.file("masked.png")));
    if (fs::exists(dir.file("masked.png"))) {
      EXPECT_TRUE(
          same_image(read_image(dir.file("ignored.png")), read_image(dir.file("masked.png"))));
    }
  }
}

TEST_F(OptionsTest, MalformedIgnoreIsACommandLineError) {
  write_image(dir.file("a.png"), random_image(8, 8, CV_8UC3, 1));
  // Covers too few and too many numbers, negative sizes, letters, a fraction, a leading space and
  // an empty value. Negative positions and a size of zero are not here because they are valid, as
  // the test above shows.
  for (const std::string value :
       {"1,2,3", "1,2,3,4,5", "1,2,-3,4", "1,2,3,-4", "a,b,c,d", "1.0,2,3,4", " 1,2,3,4", ""}) {
    SCOPED_TRACE("'" + value + "'");
    const auto result = run({"-i", "a.png", "a.png", "--ignore", value});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("--ignore"), std::string::npos) << result.err;
    // The message has to quote the value as it was given, so for the empty one it contains ''.
    EXPECT_NE(result.err.find("'" + value + "'"), std::string::npos) << result.err;
  }
}

TEST_F(OptionsTest, NoImageWritesNothingAndSettlesNoOutput) {
  const cv::Mat first = random_image(30, 40, CV_8UC3, 3);
  cv::Mat second = first.clone();
  second(cv::Rect(5, 5, 10, 10)).setTo(cv::Scalar::all(0));
  write_image(dir.file("a.png"), first);
  write_image(dir.file("b.png"), second);
  const auto before = files_in(dir);
  const std::string differ =
      "{\"success\":true,\"result\":{\"images_match\":false,\"output_filepath\":\"\"}}\n";
  // With --no-image the output option is not acted on: neither a folder that does not exist nor an
  // unknown extension is an error, and the reported path is empty in all four runs.
  for (const auto &extra : std::vector<std::vector<std::string>>{
           {}, {"-o", "d.png"}, {"-o", "missing-folder/d.png"}, {"-o", "d.unknown"}}) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    std::vector<std::string> args = {"-i", "a.png", "b.png", "--no-image"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, differ);
    EXPECT_EQ(files_in(dir), before);
  }
  // With --details the regions are those the picture would have shown.
  const json without_picture = report_of({"-i", "a.png", "b.png", "--no-image", "--details"});
  const json with_picture = report_of({"-i", "a.png", "b.png", "-o", "d.png", "--details"});
  EXPECT_EQ(without_picture["result"]["regions"], with_picture["result"]["regions"]);
  // The changed square is 10 by 10. The exact count relies on the random picture having no pure
  // black pixel inside it.
  EXPECT_EQ(without_picture["result"]["different_pixels"], 100);
}

// The verdict as the status; every other ending keeps its own status.
TEST_F(OptionsTest, FailOnDifferenceGivesTheVerdictAsStatus) {
  const cv::Mat first = random_image(20, 20, CV_8UC3, 4);
  cv::Mat second = first.clone();
  // Flips the lowest bit of one blue sample, the smallest difference two such images can have, and
  // it must already give status 2.
  second.at<cv::Vec3b>(3, 3)[0] ^= 1;
  write_image(dir.file("a.png"), first);
  write_image(dir.file("b.png"), second);
  write_image(dir.file("small.png"), random_image(10, 10, CV_8UC3, 4));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 0 means a match and 2 a difference, with or without a picture. An input that is not
  // there or an output that cannot be written gives 3, while 101, 255 and 1 are endings that keep
  // their own status.
  const std::vector<Case> cases = {
      {{"-i", "a.png", "a.png"}, 0},
      {{"-i", "a.png", "b.png", "-o", "d.png"}, 2},
      {{"-i", "a.png", "b.png", "--no-image"}, 2},
      {{"-i", "missing.png", "b.png"}, 3},
      {{"-i", "a.png", "b.png", "-o", "no-folder/d.png"}, 3},
      {{"-i", "a.png", "small.png"}, 101},
      {{"-i", "a.png", "b.png", "--tolerance", "101"}, 255},
      {{"-i", "a.png"}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> plain = c.args;
    std::vector<std::string> args = c.args;
    args.push_back("--fail-on-difference");
    // Both runs name the same output or none is needed, so the two lines can be compared as they
    // are, with no default name that could vary between runs.
    const auto verdict = run(args);
    EXPECT_EQ(verdict.status, c.status);
    // The same line as without the option.
    EXPECT_EQ(verdict.out, run(plain).out);
  }
}

} // namespace
} // namespace tovarel

namespace tovarel {
namespace {

// The schema every end-to-end report is checked against, and the checker:
// the documented forms pass, near misses do not.
TEST(ReportSchema, TakesTheDocumentedFormsOnly) {
  const std::vector<std::string> valid = {
      R"({"success":true,"result":{"images_match":true,"output_filepath":""}})",
      R"({"success":true,"result":{"images_match":false,"output_filepath":"/d.png"}})",
      R"({"success":false,"error":"Unknown error: \"Unable to save this image to disk\""})",
      R"({"success":true,"result":{"images_match":false,"output_filepath":"","different_pixels":3,"total_pixels":9,"regions":[{"x":0,"y":0,"width":3,"height":1}]}})",
  };
  // Each line breaks one rule: a missing result or error, both at once, a verdict that is not a
  // boolean, an unknown key, a count without its companions, a negative count, a region of width
  // 0, and a region without a height.
  const std::vector<std::string> invalid = {
      R"({"success":true})",
      R"({"success":false})",
      R"({"success":true,"error":"x"})",
      R"({"success":false,"error":"x","result":{"images_match":true,"output_filepath":""}})",
      R"({"success":true,"result":{"images_match":"no","output_filepath":""}})",
      R"({"success":true,"result":{"images_match":true,"output_filepath":"","extra":1}})",
      R"({"success":true,"result":{"images_match":true,"output_filepath":"","different_pixels":0}})",
      R"({"success":true,"result":{"images_match":false,"output_filepath":"","different_pixels":-1,"total_pixels":9,"regions":[]}})",
      R"({"success":true,"result":{"images_match":false,"output_filepath":"","different_pixels":1,"total_pixels":9,"regions":[{"x":0,"y":0,"width":0,"height":1}]}})",
      R"({"success":true,"result":{"images_match":false,"output_filepath":"","different_pixels":1,"total_pixels":9,"regions":[{"x":0,"y":0,"width":1}]}})",
  };
  // The checker returns an empty string for a line that fits the schema and a description
  // otherwise, so the two loops differ only in EQ and NE.
  for (const auto &line : valid)
    EXPECT_EQ(testing::schema_violation(testing::report_schema(), json::parse(line)), "") << line;
  for (const auto &line : invalid)
    EXPECT_NE(testing::schema_violation(testing::report_schema(), json::parse(line)), "") << line;
}

} // namespace
} // namespace tovarel
