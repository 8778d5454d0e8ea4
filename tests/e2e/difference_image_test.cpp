// The difference image as the built program writes it: where, in which
// format, with which pixels, and what the report says about it.
#include "tests/support/images.h"
#include "tests/support/process.h"
#include "tests/support/reference_pipeline.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tovarel {
namespace {

using testing::random_image;
using testing::read_bytes;
using testing::read_image;
using testing::run_tovarel;
using testing::same_image;
using testing::TempDir;
using testing::write_image;

namespace fs = std::filesystem;

// The report of a run whose images differ and whose difference image went to
// `path`.
std::string written_report(const fs::path &path) {
  return R"({"success":true,"result":{"images_match":false,"output_filepath":")" + path.string() +
         "\"}}\n";
}

int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes the pair as a.png and b.png into `dir`.
void write_pair(const TempDir &dir, const cv::Mat &first, const cv::Mat &second) {
  write_image(dir.file("a.png"), first);
  write_image(dir.file("b.png"), second);
}

// `image` with one sample of one pixel one level away.
cv::Mat one_level_off(const cv::Mat &image) {
  cv::Mat changed = image.clone();
  uchar &sample = changed.at<cv::Vec3b>(5, 7)[2];
  sample = sample == 255 ? 254 : sample + 1;
  return changed;
}

// The difference image composed independently from the two inputs as
// decoded.
cv::Mat expected_difference_image(const cv::Mat &first, const cv::Mat &second) {
  cv::Mat difference;
  cv::bitwise_xor(first, second, difference);
  return testing::reference_difference_image(second, difference).blend;
}

// `image` with 400 blocks of other colours, a few pixels to a few dozen
// across, all over it.
cv::Mat blocks_all_over(const cv::Mat &image) {
  cv::Mat changed = image.clone();
  cv::RNG rng(8);
  for (int i = 0; i < 400; ++i) {
    const cv::Size size(rng.uniform(2, 40), rng.uniform(2, 30));
    const cv::Point corner(rng.uniform(0, image.cols - size.width),
                           rng.uniform(0, image.rows - size.height));
    changed(cv::Rect(corner, size))
        .setTo(cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
  }
  return changed;
}

TEST(DifferenceImage, IsThePaledSecondInputWithTheDifferencesBoxed) {
  struct Case {
    const char *name;
    cv::Mat first;
    std::function<cv::Mat(const cv::Mat &)> change;
  };
  const Case cases[] = {
      // No edge in the XOR: the picture alone, at 70 per cent.
      {"one sample one level", random_image(24, 32, CV_8UC3, 1), one_level_off},
      {"a block of another colour", random_image(48, 64, CV_8UC3, 2),
       [](const cv::Mat &image) {
         cv::Mat changed = image.clone();
         changed(cv::Rect(10, 12, 15, 9)).setTo(cv::Scalar(0, 0, 255));
         return changed;
       }},
      {"a block in the bottom-right corner of an odd size", random_image(37, 53, CV_8UC3, 3),
       [](const cv::Mat &image) {
         cv::Mat changed = image.clone();
         changed(cv::Rect(40, 25, 13, 12)).setTo(cv::Scalar(255, 255, 255));
         return changed;
       }},
      // Changes all over a large picture: the contours are simplified beside
      // the search, the backdrop is paled by two threads and the file is
      // deflated in shares.
      {"blocks all over a large picture", random_image(1100, 1400, CV_8UC3, 7), blocks_all_over},
      // Many small overlapping boxes: the drawing order shows.
      {"scattered noise", random_image(41, 45, CV_8UC3, 4),
       [](const cv::Mat &image) {
         cv::Mat noise = random_image(image.rows, image.cols, CV_8UC3, 5);
         cv::Mat keep = random_image(image.rows, image.cols, CV_8UC1, 6) > 40;
         cv::Mat changed = noise.clone();
         image.copyTo(changed, keep);
         return changed;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    write_pair(dir, c.first, c.change(c.first));

    const auto run =
        run_tovarel({"--input", "a.png", "b.png", "--output", "diff.png"}, dir.path().string());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // A relative output path is reported as the absolute path of the file.
    EXPECT_EQ(run.out, written_report(fs::canonical(dir.path()) / "diff.png"));

    const cv::Mat written = read_image(dir.file("diff.png"));
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.type(), CV_8UC3);
    EXPECT_EQ(written.size(), c.first.size());
    EXPECT_TRUE(same_image(written, expected_difference_image(read_image(dir.file("a.png")),
                                                              read_image(dir.file("b.png")))));
  }
}

// A process that may start no thread (a user at its process limit) draws
// the same picture with its one thread.
TEST(DifferenceImage, NoThreadToSpareDrawsTheSamePicture) {
  if (testing::kSanitizedBinary)
    GTEST_SKIP() << "LeakSanitizer needs a thread of its own to check the program at exit";
  const TempDir dir;
  const cv::Mat first = random_image(1100, 1400, CV_8UC3, 7);
  write_pair(dir, first, blocks_all_over(first));
  fs::permissions(dir.path(), fs::perms::all);
  for (const char *name : {"a.png", "b.png"})
    fs::permissions(dir.file(name),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const auto unlimited =
      run_tovarel({"--input", "a.png", "b.png", "--output", "free.png"}, dir.path().string());
  ASSERT_EQ(unlimited.status, 0);

  // RLIMIT_NPROC does not bind root: root runs the program as nobody.
  testing::Launch launch;
  launch.as_other_user = geteuid() == 0;
  launch.prefix = geteuid() == 0
                      ? std::vector<std::string>{"setpriv",        "--reuid=65534", "--regid=65534",
                                                 "--clear-groups", "prlimit",       "--nproc=1"}
                      : std::vector<std::string>{"prlimit", "--nproc=1"};
  const auto limited = testing::run_tovarel_with(
      launch, 60, {"--input", "a.png", "b.png", "--output", "limited.png"}, dir.path().string());
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.out, written_report(fs::canonical(dir.path()) / "limited.png"));
  EXPECT_TRUE(same_image(read_image(dir.file("limited.png")), read_image(dir.file("free.png"))));
}

TEST(DifferenceImage, DefaultFileIsNamedAfterTheUnixTimeInTheWorkingDirectory) {
  const TempDir dir;
  const cv::Mat first = random_image(16, 16, CV_8UC3, 7);
  write_pair(dir, first, one_level_off(first));

  const int64_t started = unix_seconds();
  const auto run = run_tovarel({"--input", "a.png", "b.png"}, dir.path().string());
  const int64_t ended = unix_seconds();

  EXPECT_EQ(run.status, 0);
  bool named = false;
  for (int64_t second = started; second <= ended && !named; ++second) {
    const fs::path file =
        fs::canonical(dir.path()) / ("tovarel_result_" + std::to_string(second) + ".png");
    named = run.out == written_report(file) && fs::is_regular_file(file);
  }
  EXPECT_TRUE(named) << run.out << "seconds " << started << ".." << ended;
  // The inputs and the difference image, nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(DifferenceImage, TheExtensionChoosesJpeg) {
  const TempDir dir;
  const cv::Mat first = random_image(20, 30, CV_8UC3, 8);
  write_pair(dir, first, one_level_off(first));

  const auto run = run_tovarel({"-i", "a.png", "b.png", "-o", "diff.jpg"}, dir.path().string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, written_report(fs::canonical(dir.path()) / "diff.jpg"));
  // A JPEG file opens with a start-of-image marker and a further marker.
  EXPECT_EQ(read_bytes(dir.file("diff.jpg")).substr(0, 3), "\xFF\xD8\xFF");
}

TEST(DifferenceImage, AFailedWriteIsReported) {
  const TempDir dir;
  const cv::Mat first = random_image(20, 30, CV_8UC3, 9);
  write_pair(dir, first, one_level_off(first));

  const auto run =
      run_tovarel({"-i", "a.png", "b.png", "-o", "missing/diff.png"}, dir.path().string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "{\"success\":false,\"error\":\"Unknown error: \\\"Unable to save this image to "
            "disk\\\"\"}\n");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// OpenCV's writer raises an error for an extension it has no encoder for;
// the run ends with a report carrying OpenCV's text.
TEST(DifferenceImage, AnUnknownExtensionEndsWithOpenCVsError) {
  const TempDir dir;
  const cv::Mat first = random_image(20, 30, CV_8UC3, 10);
  write_pair(dir, first, one_level_off(first));

  const auto run =
      run_tovarel({"-i", "a.png", "b.png", "-o", "diff.unknownext"}, dir.path().string());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with(R"({"success":false,"error":"OpenCV()")) << run.out;
  EXPECT_TRUE(run.out.ends_with("\"}\n")) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
}

} // namespace
} // namespace tovarel
