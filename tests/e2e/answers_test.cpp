// The opt-in answers for CI: --size-change report, --boxes all, the pixel
// budgets, --details on a failed run, and a manifest line's "id"; each
// against the line the run gives without it.
#include "tests/support/images.h"
#include "tests/support/process.h"
#include "tests/support/reference_pipeline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <filesystem>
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

const std::string kExamples = TOVAREL_EXAMPLES_DIR;
constexpr int kGroupReach = 5; // as the program's look documents it

// GoogleTest builds a new fixture for each test, so each works in a folder of its own. run()
// starts the program with that folder as its working directory, which is why arguments and
// expected messages can use bare names such as "a.png".
class AnswersTest : public ::testing::Test {
protected:
  TempDir dir;
  ProcessResult run(const std::vector<std::string> &args) {
    return testing::run_tovarel(args, dir.path());
  }
  // a.png and b.png: a random picture and the same with one sample of one
  // pixel one level higher.
  void write_faint_pair() {
    const cv::Mat first = random_image(40, 50, CV_8UC3, 3);
    cv::Mat second = first.clone();
    // Flipping the lowest bit moves the sample by exactly one level and cannot wrap: 254 becomes
    // 255, and 255 becomes 254.
    second.at<cv::Vec3b>(17, 23)[1] ^= 1;
    write_image(dir.file("a.png"), first);
    write_image(dir.file("b.png"), second);
  }
  void write_pair_of_sizes(cv::Size first, cv::Size second) {
    write_image(dir.file("a.png"), cv::Mat(first, CV_8UC3, cv::Scalar(10, 20, 30)));
    write_image(dir.file("b.png"), cv::Mat(second, CV_8UC3, cv::Scalar(10, 20, 30)));
  }
};

// Boxes as cv::boundingRect gives them, as the report lists them: with the
// fill's far edge and the outline, cut by the picture's edges.
json listed(const std::vector<cv::Rect> &boxes, cv::Size size) {
  json regions = json::array();
  std::vector<cv::Rect> drawn;
  // Each box grows by one pixel to the left and top and by two to the right and bottom, then is
  // clipped: a single pixel at 0,0 becomes -1,-1,4,4 and ends as 0,0,3,3.
  for (const cv::Rect &box : boxes)
    drawn.push_back(cv::Rect(box.x - 1, box.y - 1, box.width + 3, box.height + 3) &
                    cv::Rect(cv::Point(0, 0), size));
  for (const cv::Rect &box : drawn) {
    bool inside_other = false;
    // A box lying wholly within another is dropped, judged after growing and clipping. Without the
    // test other != box each box would count as inside itself and the list would be empty; two
    // identical boxes both stay.
    for (const cv::Rect &other : drawn)
      inside_other = inside_other || (other != box && (other & box) == box);
    if (!inside_other)
      regions.push_back({{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}});
  }
  return regions;
}

// Every group of differing pixels is boxed, however faint, after masking and
// --ignore; the picture is the one an independent composition draws with
// those boxes, and the regions are its outermost boxes.
TEST_F(AnswersTest, BoxesAllBoxesEveryGroupOfDifferingPixels) {
  const cv::Mat first = random_image(60, 90, CV_8UC3, 21);
  struct Case {
    std::string name;
    std::vector<cv::Point> changed; // pixels whose blue sample moves by one
    std::vector<cv::Rect> blocks;   // blocks changed by 4 levels
    cv::Rect masked;                // painted black in a mask when not empty
    std::vector<std::string> ignore;
  };
  // The picture is 90 wide and 60 high, so 89,59 is its last pixel. Two pairs of the scattered
  // pixels stand 3 and 6 apart, on either side of kGroupReach. The mask from x = 55 hides the
  // pixel at 70,50 and cuts the block, which spans x = 40 to 69, down to 40 to 54. The ignored
  // square hides the pixel at 5,5 and leaves the block and the other pixel.
  const std::vector<Case> cases = {
      {"one pixel, one level", {{40, 30}}, {}, {}, {}},
      {"scattered pixels", {{3, 50}, {80, 2}, {44, 44}, {47, 47}, {60, 10}, {66, 10}}, {}, {}, {}},
      {"touching every edge", {{0, 0}, {89, 59}, {0, 59}, {89, 0}}, {{30, 0, 20, 3}}, {}, {}},
      {"a faint block and a pixel near it", {{20, 27}}, {{10, 10, 12, 12}}, {}, {}},
      {"half masked", {{5, 5}, {70, 50}}, {{40, 20, 30, 10}}, {55, 0, 35, 60}, {}},
      {"partly ignored", {{5, 5}, {70, 50}}, {{40, 20, 30, 10}}, {}, {"0,0,10,10"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat second = first.clone();
    for (const cv::Point &p : c.changed)
      second.at<cv::Vec3b>(p)[0] ^= 1;
    // Adding to a cv::Mat saturates, so a sample above 251 moves by less than 4 and one at 255
    // stays. The expected boxes are therefore worked out from the finished pictures below, not
    // from the block's rectangle.
    for (const cv::Rect &block : c.blocks)
      second(block) += cv::Scalar(4, 4, 4);
    cv::Mat mask(first.size(), CV_8UC3, cv::Scalar::all(255));
    if (!c.masked.empty())
      mask(c.masked).setTo(cv::Scalar::all(0));
    for (const std::string &text : c.ignore) {
      int x = 0, y = 0, w = 0, h = 0;
      ASSERT_EQ(std::sscanf(text.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4);
      mask(cv::Rect(x, y, w, h)).setTo(cv::Scalar::all(0));
    }
    write_image(dir.file("a.png"), first);
    write_image(dir.file("b.png"), second);
    write_image(dir.file("m.png"), mask);
    std::vector<std::string> args = {"-i",        "a.png",   "b.png", "--mask", "m.png",
                                     "--details", "--boxes", "all",   "-o",     "d.png"};
    for (const std::string &text : c.ignore)
      args.insert(args.end(), {"--ignore", text});
    const ProcessResult result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    const json report = json::parse(result.out);

    // The expected result is built without the program. AND with white keeps a sample and with
    // black clears it, so a masked pixel is zero in both pictures and XOR leaves it zero;
    // elsewhere XOR is nonzero exactly where a sample differs.
    cv::Mat a, b, difference;
    cv::bitwise_and(first, mask, a);
    cv::bitwise_and(second, mask, b);
    cv::bitwise_xor(a, b, difference);
    const std::vector<cv::Rect> groups = testing::reference_change_groups(difference, kGroupReach);
    // An empty list would let the comparisons below pass without a single box, so each case must
    // yield a group. JSON arrays compare element by element, so the order of the regions counts
    // too.
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(report["result"]["regions"], listed(groups, first.size()));
    EXPECT_TRUE(same_image(read_image(dir.file("d.png")),
                           testing::reference_difference_image(second, difference, &groups).blend));
    // Every differing pixel lies in a listed region.
    for (int r = 0; r < difference.rows; ++r)
      for (int col = 0; col < difference.cols; ++col) {
        // This check does not rest on the reference's groups: it holds the raw difference directly
        // against the reported rectangles, so a group missing from both lists would still show.
        if (difference.at<cv::Vec3b>(r, col) == cv::Vec3b(0, 0, 0))
          continue;
        bool inside = false;
        for (const auto &region : report["result"]["regions"])
          inside = inside || cv::Rect(region["x"], region["y"], region["width"], region["height"])
                                 .contains({col, r});
        EXPECT_TRUE(inside) << "pixel " << col << "," << r << " not in a region";
      }
    // --no-image lists the same regions.
    args.insert(args.end(), "--no-image");
    const json without_image = json::parse(run(args).out);
    EXPECT_EQ(without_image["result"]["regions"], report["result"]["regions"]);
  }
}

// A one-level change of one pixel has no edge: the default boxes none, and
// --boxes all the pixel.
TEST_F(AnswersTest, FaintChangeIsBoxedOnlyWithBoxesAll) {
  write_faint_pair();
  struct Case {
    std::vector<std::string> extra;
    json regions;
  };
  // json::array() is needed for the empty list, as empty braces would make a null. In the last
  // case the changed pixel is at x = 23, y = 17; one pixel more to the left and top and two to the
  // right and bottom give 22,16,4,4. The outer braces there make a list holding one object.
  const std::vector<Case> cases = {
      {{}, json::array()},
      {{"--boxes", "edges"}, json::array()},
      {{"--boxes", "all"}, {{{"x", 22}, {"y", 16}, {"width", 4}, {"height", 4}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    std::vector<std::string> args = {"-i", "a.png", "b.png", "--details", "--no-image"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    // The count is the same in every case: --boxes changes what is outlined, not what counts as
    // different.
    EXPECT_EQ(json::parse(result.out)["result"]["different_pixels"], 1);
    EXPECT_EQ(json::parse(result.out)["result"]["regions"], c.regions);
  }
}

// Images of different sizes: the stop without the option, a report with it,
// in a single run and in a batch.
TEST_F(AnswersTest, SizeChangeReportAnswersInsteadOfStopping) {
  // cv::Size takes the width first, so the pictures have 32 and 33 rows of 48 pixels. The stop
  // names the rows; the report gives both sizes, width first.
  write_pair_of_sizes({48, 32}, {48, 33});
  const std::string stop_text =
      "tovarel: assertion `left == right` failed: the images differ in row count\n"
      "  left: 32\n right: 33\n";
  const std::string report_line =
      R"({"success":true,"result":{"images_match":false,"output_filepath":"","sizes":[[48,32],[48,33]]}})"
      "\n";
  struct Case {
    std::vector<std::string> extra;
    int status;
    std::string out;
    std::string err;
  };
  // Under stop, --fail-on-difference changes nothing: the status is 101 either way. Under report
  // it turns 0 into 2. A budget of 1000000 is far above the 1584 pixels of the larger picture, yet
  // within_budget is false. The message about the tolerance comes on standard output, with status
  // 255.
  const std::vector<Case> cases = {
      {{}, 101, "", stop_text},
      {{"--size-change", "stop"}, 101, "", stop_text},
      {{"--size-change", "stop", "--fail-on-difference"}, 101, "", stop_text},
      {{"--size-change", "report"}, 0, report_line, ""},
      {{"--size-change", "report", "--fail-on-difference"}, 2, report_line, ""},
      {{"--size-change", "report", "--no-image"}, 0, report_line, ""},
      // No pixel is counted between images of different sizes.
      {{"--size-change", "report", "--details"}, 0, report_line, ""},
      {{"--size-change", "report", "--max-different-pixels", "1000000", "--fail-on-difference"},
       2,
       R"({"success":true,"result":{"images_match":false,"output_filepath":"","sizes":[[48,32],[48,33]],"within_budget":false}})"
       "\n",
       ""},
      // The tolerance is refused as in any run.
      {{"--size-change", "report", "--tolerance", "101"},
       255,
       "Tolerance must have a value between 0 and 100. Please enter a valid value\n",
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    std::vector<std::string> args = {"-i", "a.png", "b.png", "-o", "d.png"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult result = run(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // -o is given in every case, yet no picture may appear. The cases share one folder, so a file
    // left by an earlier case would fail here as well.
    EXPECT_FALSE(fs::exists(dir.file("d.png")));
  }

  // A batch: the option as the default, and as each line's key.
  testing::write_bytes(dir.file("pairs.jsonl"),
                       R"({"input":["a.png","b.png"]})"
                       "\n"
                       R"({"input":["a.png","b.png"],"size-change":"report"})"
                       "\n"
                       R"({"input":["a.png","b.png"],"size-change":"stop"})"
                       "\n"
                       R"({"input":["a.png","b.png"],"size-change":true})"
                       "\n");
  // The batch's form of stop_text: without the "tovarel: " prefix and the final newline, and with
  // its line breaks escaped for JSON.
  const std::string stopped =
      R"({"success":false,"error":"assertion `left == right` failed: the images differ in row count\n  left: 32\n right: 33"})"
      "\n";
  const std::string not_a_mode =
      R"({"success":false,"error":"line 4: \"size-change\" must be \"stop\" or \"report\""})"
      "\n";
  const ProcessResult plain = run({"--batch", "pairs.jsonl", "--fail-on-difference"});
  EXPECT_EQ(plain.status, 3);
  EXPECT_EQ(plain.out, stopped + report_line + stopped + not_a_mode);
  const ProcessResult reporting =
      run({"--batch", "pairs.jsonl", "--size-change", "report", "--fail-on-difference"});
  EXPECT_EQ(reporting.status, 3);
  EXPECT_EQ(reporting.out, report_line + report_line + stopped + not_a_mode);
}

// A budget decides the status under --fail-on-difference; images_match
// stays exact and within_budget says how the difference fared.
TEST_F(AnswersTest, BudgetsPassADifferenceWithinThem) {
  // The samples: 3696 of 153600 pixels differ (2.40625 %).
  const std::vector<std::string> samples = {"-i", kExamples + "/before.png",
                                            kExamples + "/after.png"};
  // Left open after the path, so that each case adds its own ending, with or without
  // within_budget.
  const std::string differ =
      R"({"success":true,"result":{"images_match":false,"output_filepath":"")";
  struct Case {
    std::vector<std::string> budget;
    int status;
    std::string out;
  };
  // 3696 / 153600 is 0.0240625, so that ratio and the count 3696 sit exactly on the limit and
  // pass. A ratio of 0.024 allows 3686.4 pixels, 0.02 allows 3072 and 0.03 allows 4608. Without a
  // budget the key within_budget is absent; with both, the failing ratio decides although 5000
  // pixels would be enough.
  const std::vector<Case> cases = {
      {{}, 2, differ + "}}\n"},
      {{"--max-different-pixels", "3696"},
       0,
       differ + R"(,"within_budget":true}})"
                "\n"},
      {{"--max-different-pixels", "3695"},
       2,
       differ + R"(,"within_budget":false}})"
                "\n"},
      {{"--max-different-pixels", "0"},
       2,
       differ + R"(,"within_budget":false}})"
                "\n"},
      {{"--max-different-ratio", "0.0240625"},
       0,
       differ + R"(,"within_budget":true}})"
                "\n"},
      {{"--max-different-ratio", "0.024"},
       2,
       differ + R"(,"within_budget":false}})"
                "\n"},
      {{"--max-different-ratio", "1"},
       0,
       differ + R"(,"within_budget":true}})"
                "\n"},
      // Both: each must hold.
      {{"--max-different-pixels", "5000", "--max-different-ratio", "0.02"},
       2,
       differ + R"(,"within_budget":false}})"
                "\n"},
      {{"--max-different-pixels", "5000", "--max-different-ratio", "0.03"},
       0,
       differ + R"(,"within_budget":true}})"
                "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.budget));
    std::vector<std::string> args = samples;
    // With --no-image output_filepath stays empty; a default path would carry the time of the run
    // and could not be compared as fixed text.
    args.insert(args.end(), {"--no-image", "--fail-on-difference"});
    args.insert(args.end(), c.budget.begin(), c.budget.end());
    const ProcessResult result = run(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, c.out);
  }

  // A one-level change of one pixel, and equal images.
  write_faint_pair();
  // These runs lack --fail-on-difference, so only the line is compared. A budget of 0 still passes
  // equal pictures, because a count is refused only when it exceeds the limit.
  const std::vector<std::pair<std::vector<std::string>, std::string>> faint = {
      {{"-i", "a.png", "b.png", "--max-different-pixels", "0"},
       differ + R"(,"within_budget":false}})"
                "\n"},
      {{"-i", "a.png", "b.png", "--max-different-pixels", "1"},
       differ + R"(,"within_budget":true}})"
                "\n"},
      {{"-i", "a.png", "a.png", "--max-different-pixels", "0"},
       R"({"success":true,"result":{"images_match":true,"output_filepath":"","within_budget":true}})"
       "\n"},
  };
  for (const auto &[args, out] : faint) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::vector<std::string> with = args;
    with.push_back("--no-image");
    EXPECT_EQ(run(with).out, out);
  }
}

TEST_F(AnswersTest, NonsenseBudgetsAreCommandLineErrors) {
  // 18446744073709551616 is 2^64, one more than 64 bits hold. "+5" is refused because a count must
  // start with a digit, "1/2" because reading ends at the slash, and "nan" and "inf" because they
  // read as doubles but are not finite.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--max-different-pixels", "-1"},  {"--max-different-pixels", "+5"},
      {"--max-different-pixels", "1.5"}, {"--max-different-pixels", "abc"},
      {"--max-different-pixels", ""},    {"--max-different-pixels", "18446744073709551616"},
      {"--max-different-ratio", "-0.1"}, {"--max-different-ratio", "1.01"},
      {"--max-different-ratio", "nan"},  {"--max-different-ratio", "inf"},
      {"--max-different-ratio", "1/2"},  {"--max-different-ratio", ""},
      {"--size-change", "grow"},         {"--boxes", "some"},
  };
  for (const auto &[option, value] : cases) {
    SCOPED_TRACE(option + " " + value);
    const ProcessResult result =
        run({"-i", kExamples + "/before.png", kExamples + "/after.png", option, value});
    // Status 1 sets a command line error apart from 2 for a difference and 101 for a stop. The
    // message has only to name the option, so its wording can change.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(option), std::string::npos) << result.err;
  }
}

// With --details a failed run names the file and the kind of failure; its
// error text is the one without --details.
TEST_F(AnswersTest, DetailsOfAFailureNameItsPathAndReason) {
  write_image(dir.file("a.png"), random_image(20, 30, CV_8UC3, 1));
  write_image(dir.file("b.png"), random_image(20, 30, CV_8UC3, 2));
  write_image(dir.file("small.png"), random_image(10, 30, CV_8UC3, 3));
  testing::write_bytes(dir.file("text.png"), "not an image");
  // The folder exists, so naming it as an input has to count as undecodable and not as missing.
  fs::create_directory(dir.file("locked"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    std::string reason;
  };
  // The path is expected just as the argument was typed, not made absolute. a.png and b.png come
  // from different seeds, so the two write cases have a difference to draw. small.png fails as a
  // mask because it has 10 rows against 20.
  const std::vector<Case> cases = {
      {"first missing", {"-i", "none.png", "b.png"}, "none.png", "missing"},
      {"second missing", {"-i", "a.png", "none/b.png"}, "none/b.png", "missing"},
      {"first undecodable", {"-i", "text.png", "b.png"}, "text.png", "undecodable"},
      {"second undecodable", {"-i", "a.png", "text.png"}, "text.png", "undecodable"},
      {"a folder as an input", {"-i", "a.png", "locked"}, "locked", "undecodable"},
      {"mask undecodable",
       {"-i", "a.png", "b.png", "--mask", "text.png"},
       "text.png",
       "undecodable"},
      {"mask of another size",
       {"-i", "a.png", "b.png", "--mask", "small.png"},
       "small.png",
       "size"},
      {"output folder missing", {"-i", "a.png", "b.png", "-o", "no/d.png"}, "no/d.png", "write"},
      {"output extension unknown",
       {"-i", "a.png", "b.png", "-o", "d.unknown"},
       "d.unknown",
       "write"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult plain = run(c.args);
    std::vector<std::string> args = c.args;
    args.push_back("--details");
    const ProcessResult detailed = run(args);
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(detailed.status, 0);
    // The expected answer is the plain run's own with two keys added, so a change of the error
    // text under --details shows up without the text being spelled out here. Success is checked
    // first, since a failed run also ends with status 0.
    json expected = json::parse(plain.out);
    ASSERT_EQ(expected["success"], false) << plain.out;
    expected["path"] = c.path;
    expected["reason"] = c.reason;
    // nlohmann::json compares objects without regard to the order in the text, hence the search in
    // the raw output below.
    EXPECT_EQ(json::parse(detailed.out), expected);
    // Keys in order: the failure's own after the error.
    EXPECT_LT(detailed.out.find("\"error\""), detailed.out.find("\"path\""));
  }
}

// In a batch: the failures that stop a single run, and a wrong line, named
// the same way; the "id" of each line comes first in its answer, whatever it
// says.
TEST_F(AnswersTest, BatchAnswersCarryIdAndFailureDetails) {
  write_image(dir.file("a.png"), random_image(20, 30, CV_8UC3, 1));
  write_image(dir.file("b.png"), random_image(20, 30, CV_8UC3, 2));
  write_image(dir.file("tall.png"), random_image(21, 30, CV_8UC3, 3));
  struct Case {
    std::string line;
    std::string answer;
  };
  // Answers name a line by its place in this list, so a case added before the last three changes
  // the 9, 10 and 11 they expect. "details":false on a line overrides the --details of the batch.
  // A refused id is not repeated, nor is one in a line that is not JSON. The tolerance failure has
  // a reason but no path. The delimiter x is needed where the text holds a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  const std::vector<Case> cases = {
      {R"({"input":["a.png","a.png"]})",
       R"({"success":true,"result":{"images_match":true,"output_filepath":"","different_pixels":0,"total_pixels":600,"regions":[]}})"},
      {R"({"id":"home","input":["a.png","a.png"]})",
       R"({"id":"home","success":true,"result":{"images_match":true,"output_filepath":"","different_pixels":0,"total_pixels":600,"regions":[]}})"},
      {R"({"input":["a.png","a.png"],"details":false,"id":42})",
       R"({"id":42,"success":true,"result":{"images_match":true,"output_filepath":""}})"},
      {R"({"id":-1.5,"input":["a.png","a.png"],"details":false})",
       R"({"id":-1.5,"success":true,"result":{"images_match":true,"output_filepath":""}})"},
      {R"({"id":"size","input":["a.png","tall.png"]})",
       R"({"id":"size","success":false,"error":"assertion `left == right` failed: the images differ in row count\n  left: 20\n right: 21","path":"tall.png","reason":"size"})"},
      {R"({"id":"size, plain","input":["a.png","tall.png"],"details":false})",
       R"({"id":"size, plain","success":false,"error":"assertion `left == right` failed: the images differ in row count\n  left: 20\n right: 21"})"},
      {R"({"id":"mask","input":["a.png","b.png"],"mask":"none.png"})",
       R"x({"id":"mask","success":false,"error":"cannot resolve the mask \"none.png\": No such file or directory (os error 2)","path":"none.png","reason":"missing"})x"},
      {R"({"id":"tolerance","input":["a.png","b.png"],"tolerance":101})",
       R"({"id":"tolerance","success":false,"error":"Tolerance must have a value between 0 and 100. Please enter a valid value","reason":"tolerance"})"},
      {R"({"id":7,"input":["a.png"]})",
       R"({"id":7,"success":false,"error":"line 9: \"input\" must be a list of two paths","reason":"manifest"})"},
      {R"({"id":{"page":1},"input":["a.png","a.png"]})",
       R"({"success":false,"error":"line 10: \"id\" must be a text or a number","reason":"manifest"})"},
      {R"(not json "id":1)",
       R"({"success":false,"error":"line 11: not valid JSON","reason":"manifest"})"},
  };
  std::string manifest;
  std::string expected;
  for (const auto &c : cases) {
    manifest += c.line + "\n";
    expected += c.answer + "\n";
  }
  testing::write_bytes(dir.file("pairs.jsonl"), manifest);
  // All cases go through one batch, so the comparison also covers the order of the answers.
  // Without --fail-on-difference the failed lines leave the status at 0.
  const ProcessResult result = run({"--batch", "pairs.jsonl", "--details", "--no-image"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected);
}

// Each option as a manifest key, and as the batch's default, answers with
// the line of the single run given the option.
TEST_F(AnswersTest, ManifestKeysAnswerAsTheSingleRunsOptions) {
  write_faint_pair();
  write_image(dir.file("tall.png"), random_image(41, 50, CV_8UC3, 3));
  struct Case {
    std::string keys; // added to the manifest line
    std::vector<std::string> options;
    std::string first_error; // of the line, when the keys are refused
  };
  // a.png has 40 x 50 = 2000 pixels and b.png differs in one, a ratio of 0.0005: that budget is
  // met exactly, and 0.0004 is exceeded. Both budgets are tried as a JSON number and as a string.
  // The quotes in the refusals are escaped because the text stands inside a JSON string.
  const std::vector<Case> cases = {
      {R"("boxes":"all")", {"--boxes", "all"}, ""},
      {R"("boxes":"edges")", {"--boxes", "edges"}, ""},
      {R"("max-different-pixels":1)", {"--max-different-pixels", "1"}, ""},
      {R"("max-different-pixels":"0")", {"--max-different-pixels", "0"}, ""},
      {R"("max-different-ratio":0.0005)", {"--max-different-ratio", "0.0005"}, ""},
      {R"("max-different-ratio":"0.0004")", {"--max-different-ratio", "0.0004"}, ""},
      {R"("boxes":"all","max-different-pixels":5)",
       {"--boxes", "all", "--max-different-pixels", "5"},
       ""},
      {R"("boxes":"none")", {}, R"(\"boxes\" must be \"edges\" or \"all\")"},
      {R"("max-different-pixels":-1)", {}, R"(\"max-different-pixels\" must be a count of pixels)"},
      {R"("max-different-pixels":1.5)",
       {},
       R"(\"max-different-pixels\" must be a count of pixels)"},
      {R"("max-different-ratio":2)", {}, R"(\"max-different-ratio\" must be a number from 0 to 1)"},
      {R"("max-different-ratio":true)",
       {},
       R"(\"max-different-ratio\" must be a number from 0 to 1)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    for (const std::string second : {"b.png", "tall.png"}) {
      // The line asks for details itself, matching --details of the single run; the batch is
      // started without it.
      const std::string pair = R"("input":["a.png",")" + second + R"("],"details":true)";
      testing::write_bytes(dir.file("pairs.jsonl"), "{" + pair + "," + c.keys + "}\n");
      // Without --size-change report the run on tall.png, which has 41 rows against 40, would stop
      // with nothing on standard output to compare.
      std::vector<std::string> single = {"-i",         "a.png",         second,  "--details",
                                         "--no-image", "--size-change", "report"};
      single.insert(single.end(), c.options.begin(), c.options.end());
      // A refused key ends the line's answer after the error, with no path or reason even though
      // the line sets "details".
      const std::string expected =
          c.first_error.empty() ? run(single).out
                                : R"({"success":false,"error":"line 1: )" + c.first_error + "\"}\n";
      EXPECT_EQ(run({"--batch", "pairs.jsonl", "--no-image", "--size-change", "report"}).out,
                expected);
      if (!c.first_error.empty())
        continue;
      // The same options as the batch's defaults.
      testing::write_bytes(dir.file("pairs.jsonl"), "{" + pair + "}\n");
      // The line now carries none of the keys under test, so their effect on the answer can only
      // come from the command line.
      std::vector<std::string> batch = {"--batch", "pairs.jsonl", "--no-image", "--size-change",
                                        "report"};
      batch.insert(batch.end(), c.options.begin(), c.options.end());
      EXPECT_EQ(run(batch).out, expected);
    }
  }
}

} // namespace
} // namespace tovarel
