// The built program on real files: outcomes, statuses and what it prints.
#include "tests/support/images.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace tovarel {
namespace {

using testing::ProcessResult;
using testing::run_tovarel;
using testing::TempDir;
using testing::write_image;

// The whole standard output of a matching run, closing newline included. Tests compare it with
// EXPECT_EQ rather than search for it, so one extra character printed on a match fails them.
const std::string kMatchLine =
    "{\"success\":true,\"result\":{\"images_match\":true,\"output_filepath\":\"\"}}\n";

// Collects bare names without going into subfolders. The set sorts them, so two listings compare
// equal whatever order the directory is read in; a file rewritten under the same name does not
// show.
std::set<std::string> files_in(const TempDir &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. Tests write
// through dir.file() but pass bare names such as "x.png" to run(), which hands over dir.path()
// along with them.
class RunTest : public ::testing::Test {
protected:
  TempDir dir;
  ProcessResult run(const std::vector<std::string> &args) { return run_tovarel(args, dir.path()); }
};

TEST_F(RunTest, SameFileTwiceMatchesAndWritesNothing) {
  write_image(dir.file("x.png"), testing::random_image(20, 30, CV_8UC3, 1));
  // Listed after the input is written, so that a difference from the later listing can only come
  // from the run.
  const auto before = files_in(dir);
  const auto result = run({"-i", "x.png", "x.png"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kMatchLine);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(files_in(dir), before);
}

TEST_F(RunTest, SamePixelsInOtherFormsMatch) {
  const cv::Mat picture = testing::random_image(16, 24, CV_8UC3, 2);
  write_image(dir.file("picture.png"), picture);
  write_image(dir.file("picture.bmp"), picture);
  // The colour read drops alpha: transparency alone is not a difference.
  cv::Mat with_alpha;
  cv::cvtColor(picture, with_alpha, cv::COLOR_BGR2BGRA);
  // pos[1] is the column, so alpha climbs from 0 in column 0 to 230 in column 23 and stays within
  // a uchar; a picture wider than 26 columns would wrap round. forEach may work on several
  // threads, which is fine here because each call touches only its own pixel.
  with_alpha.forEach<cv::Vec4b>([](cv::Vec4b &p, const int *pos) { p[3] = uchar(pos[1] * 10); });
  write_image(dir.file("alpha.png"), with_alpha);
  // A grey picture is widened to three equal channels.
  const cv::Mat grey = testing::random_image(16, 24, CV_8UC1, 3);
  cv::Mat grey_as_colour;
  cv::cvtColor(grey, grey_as_colour, cv::COLOR_GRAY2BGR);
  write_image(dir.file("grey.png"), grey);
  write_image(dir.file("grey3.png"), grey_as_colour);

  for (const auto &[a, b] :
       std::vector<std::pair<std::string, std::string>>{{"picture.png", "picture.bmp"},
                                                        {"picture.png", "alpha.png"},
                                                        {"grey.png", "grey3.png"}}) {
    SCOPED_TRACE(a + " vs " + b);
    const auto result = run({"-i", a, b});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kMatchLine);
  }
}

#ifdef TOVAREL_CODECS_LOADED_LAZILY
// The codec libraries are loaded by the runs that call them, not at start:
// a run on PNG files loads none, and a JPEG, TIFF, WebP or JPEG 2000 file
// loads its own library there and is read; ISA-L is loaded by a run that
// writes a PNG file, and by no other. The dynamic loader's account of
// the files it loads and closes (LD_DEBUG=files, on standard error) tells;
// what it says while the decoders' messages are held back is dropped, but
// it names each library it closes at exit.
TEST_F(RunTest, CodecLibrariesAreLoadedByTheRunsThatCallThem) {
  if (std::getenv("TOVAREL_TEST_WRAPPER") != nullptr)
    GTEST_SKIP() << "the wrapper's own loading would be counted";
  const cv::Mat picture = testing::random_image(40, 48, CV_8UC3, 4);
  // Looked for as "/" plus the name: the slash ties the match to the start of a file name, and
  // leaving out what follows ".so" lets any version suffix match.
  const std::vector<std::string> libraries = {"libjpeg.so",    "libtiff.so",  "libwebp.so",
                                              "libopenjp2.so", "libpng16.so", "libisal.so"};
  const testing::Launch launch{{"env", "LD_DEBUG=files"}};
  const auto loaded_by = [&](const std::vector<std::string> &args) {
    const auto result = testing::run_tovarel_with(launch, 60, args, dir.path());
    // Proves that the loader's account was really captured. Without this, a run that printed
    // nothing would give an empty set and pass the check that PNG files load no codec.
    EXPECT_NE(result.err.find("file=libc.so.6"), std::string::npos) << result.err;
    std::set<std::string> found;
    for (const auto &library : libraries)
      if (result.err.find("/" + library) != std::string::npos)
        found.insert(library);
    return std::pair{result.out, found};
  };
  // Naming one file twice makes the run a match, which writes no picture, so the set holds only
  // what reading needed.
  const auto loaded = [&](const std::string &file) {
    const auto [out, found] = loaded_by({"-i", file, file});
    EXPECT_EQ(out, kMatchLine) << file;
    return found;
  };
  write_image(dir.file("a.png"), picture);
  EXPECT_EQ(loaded("a.png"), std::set<std::string>{});
  // A plain cv::Mat copy would share its pixels, and the change would then reach `picture`, which
  // is encoded again further down.
  cv::Mat changed = picture.clone();
  changed.at<cv::Vec3b>(5, 7) = cv::Vec3b(1, 2, 3);
  write_image(dir.file("b.png"), changed);
  // The inputs differ in one pixel, so this run has a difference picture to write. Expecting
  // exactly one library also shows that reading the two PNG files still loads none.
  const auto [differing, written] = loaded_by({"-i", "a.png", "b.png", "-o", "d.png"});
  EXPECT_NE(differing.find("\"images_match\":false"), std::string::npos) << differing;
  EXPECT_EQ(written, std::set<std::string>{"libisal.so"});
  // OpenCV asks the decoders in turn whether a file is theirs, and the WebP
  // decoder asks libwebp: files whose decoder comes later load it too.
  for (const auto &[ext, library] :
       std::vector<std::pair<std::string, std::string>>{{"jpg", "libjpeg.so"},
                                                        {"webp", "libwebp.so"},
                                                        {"jp2", "libopenjp2.so"},
                                                        {"tif", "libtiff.so"}}) {
    // An ASSERT, since without the encoded file the run below would have nothing to read.
    ASSERT_TRUE(cv::imwrite(dir.file("a." + ext), picture)) << ext;
    EXPECT_TRUE(loaded("a." + ext).contains(library)) << ext;
  }
  // The exact set, where the loop only asks for membership: a JPEG file must be recognised before
  // the WebP decoder is asked.
  EXPECT_EQ(loaded("a.jpg"), std::set<std::string>{"libjpeg.so"});
  // A PNG file the program's own reader leaves to OpenCV (grey).
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  write_image(dir.file("grey.png"), grey);
  EXPECT_TRUE(loaded("grey.png").contains("libpng16.so"));
}
#endif

// cv::Mat takes rows first, so a.png has 3 rows and 5 columns. Rows are compared before columns:
// both.png (9 by 8) is reported as 3 against 9, and columns show up only when the rows agree, as
// in 5 against 7.
TEST_F(RunTest, SizesThatDifferStopWithTheFirstImagesValueOnTheLeft) {
  write_image(dir.file("a.png"), cv::Mat(3, 5, CV_8UC3, cv::Scalar::all(0)));
  write_image(dir.file("rows.png"), cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(0)));
  write_image(dir.file("cols.png"), cv::Mat(3, 7, CV_8UC3, cv::Scalar::all(0)));
  write_image(dir.file("both.png"), cv::Mat(9, 8, CV_8UC3, cv::Scalar::all(0)));
  struct Case {
    std::string second;
    std::string left;
    std::string right;
  };
  for (const auto &c :
       {Case{"rows.png", "left: 3", "right: 4"}, Case{"cols.png", "left: 5", "right: 7"},
        Case{"both.png", "left: 3", "right: 9"}}) {
    SCOPED_TRACE(c.second);
    // The tolerance and the mask are not looked at before the size check.
    const auto result = run({"-i", "a.png", c.second, "--tolerance", "500", "--mask", "nope.png"});
    // A stop gives 101 with nothing on standard output, unlike the failures reported as JSON,
    // which end with 0.
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.left), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.right), std::string::npos) << result.err;
  }
  // The four inputs are all there is after the three runs, so none of them left a picture behind.
  EXPECT_EQ(files_in(dir).size(), 4u);
}

TEST_F(RunTest, MissingInputIsReportedBeforeTheToleranceIsLookedAt) {
  write_image(dir.file("a.png"), cv::Mat(3, 5, CV_8UC3, cv::Scalar::all(0)));
  const std::string missing =
      "{\"success\":false,\"error\":\"No such file or directory (os error 2)\"}\n";
  // The second case holds two faults at once. A tolerance of 500 alone ends with 255, so getting
  // the missing-file report shows which check comes first. An empty path counts as missing too.
  for (const auto &args :
       std::vector<std::vector<std::string>>{{"-i", "nope.png", "a.png"},
                                             {"-i", "nope.png", "a.png", "--tolerance", "500"},
                                             {"-i", "a.png", "nope/b.png"},
                                             {"-i", "", "a.png"}}) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    const auto result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, missing);
  }
}

TEST_F(RunTest, ToleranceIsValidatedButNeverChangesTheOutcome) {
  write_image(dir.file("x.png"), testing::random_image(8, 8, CV_8UC3, 4));
  // Text that is not a whole number is let through like a valid value, and so is 99999999999,
  // which is too large for 32 bits.
  for (const char *accepted : {"0", "100", "+50", "abc", "5.5", "", "99999999999"}) {
    SCOPED_TRACE(accepted);
    const auto result = run({"-i", "x.png", "x.png", "--tolerance", accepted});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kMatchLine);
  }
  for (const char *rejected : {"101", "500", "+101"}) {
    SCOPED_TRACE(rejected);
    const auto result = run({"-i", "x.png", "x.png", "--tolerance", rejected});
    // The system keeps only the low eight bits of an exit status, so -1 arrives as 255.
    EXPECT_EQ(result.status, 255); // -1
    // This message is plain text on standard output, not JSON.
    EXPECT_EQ(result.out,
              "Tolerance must have a value between 0 and 100. Please enter a valid value\n");
  }
}

TEST_F(RunTest, UndecodableInputsEndTheRunWithAReport) {
  write_image(dir.file("a.png"), cv::Mat(3, 5, CV_8UC3, cv::Scalar::all(0)));
  testing::write_bytes(dir.file("text.png"), "plain text\n");
  testing::write_bytes(dir.file("empty.png"), "");
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    std::vector<std::string> args;
    // The path as it stands inside the JSON string, quotes escaped by backslashes; the raw
    // literals below keep those backslashes.
    std::string named;
  };
  // Each of these paths exists, so the missing-file report does not apply. The second case has a
  // good first image, which shows that the report names the input that failed and not simply the
  // first.
  const Case cases[] = {
      {{"-i", "text.png", "text.png"}, R"(\"text.png\")"},
      {{"-i", "a.png", "text.png"}, R"(\"text.png\")"},
      {{"-i", "empty.png", "a.png"}, R"(\"empty.png\")"},
      {{"-i", "folder", "a.png"}, R"(\"folder\")"},
      {{"-i", "a.png", "/dev/null"}, R"(\"/dev/null\")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const auto result = run(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "{\"success\":false,\"error\":\"the input " + c.named +
                              " could not be decoded as an image\"}\n");
  }
}

TEST_F(RunTest, OnlyTheFirstPairOfInputsIsCompared) {
  write_image(dir.file("a.png"), testing::random_image(6, 6, CV_8UC3, 5));
  write_image(dir.file("other.png"), testing::random_image(9, 9, CV_8UC3, 6));
  // The second pair would show if it were used: other.png differs in size from a.png, which would
  // stop the run with 101, and missing.png does not exist.
  const auto result = run({"-i", "a.png", "a.png", "--input", "other.png", "missing.png"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kMatchLine);
}

TEST_F(RunTest, AFailedReportWriteIsAStop) {
  write_image(dir.file("x.png"), testing::random_image(4, 4, CV_8UC3, 7));
  // On Linux /dev/full can be opened, but every write to it fails for lack of space. The images
  // match, so the status of 101 comes from the report alone.
  const auto result = run_tovarel({"-i", "x.png", "x.png"}, dir.path(), "/dev/full");
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
}

} // namespace
} // namespace tovarel
