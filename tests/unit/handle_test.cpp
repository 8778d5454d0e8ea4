// The image handle and the native matrix functions beneath it.
#include "imaging/mat.h"
#include "tests/support/images.h"
#include "tests/support/native_checks.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace tovarel {
namespace {

using testing::TempDir;
using testing::write_image;

// A handle over a copy of an OpenCV matrix, made the way native results are.
using testing::handle_of;
using testing::MatInsides;

// Checks who owns an image's memory and what each operation does to it, from creation and moves
// through sharing and bitwise operators to reading and writing files. Many tests build a cv::Mat,
// wrap a copy of it with handle_of, and compare the handle's bytes with the untouched original.
// Where ownership matters they compare addresses as well: MatInsides::inner gives the native
// matrix and data() the samples, so an unwanted copy shows up even when the pixels are equal.
TEST(Handle, RecordsTheNativeMatrixWhenMade) {
  const Mat empty = Mat::new_empty();
  EXPECT_NE(MatInsides::inner(empty), nullptr);
  EXPECT_EQ(empty.cols(), 0);
  EXPECT_EQ(empty.rows(), 0);
  EXPECT_EQ(empty.depth(), 0);
  EXPECT_EQ(empty.channels(), 1);
  EXPECT_EQ(empty.cv_type(), 0);
  EXPECT_FALSE(empty.is_valid());
  EXPECT_TRUE(empty.data().empty());

  // 640 columns of 4 channels: 2560 samples per row.
  const Mat rgba = Mat::zeros(3, 640, kCV_8UC4);
  EXPECT_EQ(rgba.cols(), 640);
  EXPECT_EQ(rgba.rows(), 3);
  EXPECT_EQ(rgba.depth(), 0);
  EXPECT_EQ(rgba.channels(), 4);
  // An OpenCV type is the depth plus 8 for each channel after the first: 0 + 3 * 8 = 24.
  EXPECT_EQ(rgba.cv_type(), 24);
  EXPECT_EQ(rgba.elem_size(), 4u);
  EXPECT_EQ(rgba.elem_size1(), 1u);
  // step1 counts samples, not bytes or pixels; total, below, counts pixels: 3 * 640 = 1920.
  EXPECT_EQ(rgba.step1(0), 2560u);
  EXPECT_EQ(rgba.total(), 1920u);
  EXPECT_EQ(rgba.size(), (Size{640, 3}));
  EXPECT_TRUE(rgba.is_valid());

  // A 16-bit, 2-channel matrix: 2 bytes a sample.
  const Mat wide = Mat::with_size(2, 5, 2 + 8);
  // Type 2 + 8 is depth 2 with one extra channel. Two channels of 2 bytes make 4 bytes a pixel, so
  // 2 rows of 5 pixels take 40 bytes.
  EXPECT_EQ(wide.depth(), 2);
  EXPECT_EQ(wide.channels(), 2);
  EXPECT_EQ(wide.elem_size(), 4u);
  EXPECT_EQ(wide.elem_size1(), 2u);
  EXPECT_EQ(wide.data().size(), 40u);

  const Mat eye = Mat::eye(3, 3, kCV_8UC1);
  const auto bytes = eye.data();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
            (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Handle, MoveLeavesTheSourceEmptyAndReleasesOnce) {
  Mat source = Mat::zeros(2, 2, kCV_8UC3);
  // Taken before the move, since afterwards the source has no native matrix to compare with.
  CMat *native = MatInsides::inner(source);
  Mat moved = std::move(source);
  EXPECT_EQ(MatInsides::inner(moved), native);
  EXPECT_EQ(MatInsides::inner(source),
            nullptr); // NOLINT(bugprone-use-after-move): the moved-from state
  // The size has to be cleared along with the pointer, or a moved-from handle would describe
  // pixels it no longer has.
  EXPECT_EQ(source.rows(), 0);
  EXPECT_EQ(source.cols(), 0);

  Mat other = Mat::zeros(1, 1, kCV_8UC1);
  other = std::move(moved); // releases other's matrix, takes moved's
  EXPECT_EQ(MatInsides::inner(other), native);
  EXPECT_EQ(other.rows(), 2);
  // A move assignment that released its own matrix first would destroy the one it is about to
  // take, so self-assignment must leave the handle as it was.
  other = std::move(other);
  EXPECT_EQ(MatInsides::inner(other), native);
  // With copying ruled out at compile time, a second handle to the same pixels has to be asked for
  // by name, through share() or clone().
  static_assert(!std::is_copy_constructible_v<Mat>);
  static_assert(!std::is_copy_assignable_v<Mat>);
}

TEST(Handle, ByteViewCoversEveryPixelInPlace) {
  const Mat image = Mat::zeros(1080, 1920, kCV_8UC3);
  EXPECT_EQ(image.data().size(), 6220800u);
  EXPECT_EQ(image.data().data(), cv_mat_data(MatInsides::inner(image)));
}

TEST(Handle, CloneAndFromBufferShareThePixels) {
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  // Two rows of one 3-channel pixel use exactly the six bytes of the vector. The view points into
  // that vector, so the vector must outlive it and must not reallocate.
  const Mat view = Mat::from_buffer(2, 1, kCV_8UC3, bytes);
  EXPECT_EQ(view.rows(), 2);
  EXPECT_EQ(view.cols(), 1);
  EXPECT_EQ(view.data().data(), bytes.data());

  const Mat clone = view.clone();
  // Despite its name, clone() copies no samples: a later write to the buffer is seen through the
  // clone too.
  EXPECT_EQ(clone.data().data(), bytes.data());
  bytes[4] = 42;
  EXPECT_EQ(clone.data()[4], 42);
  EXPECT_EQ(clone.cv_type(), kCV_8UC3);
}

// A shared image keeps the samples alive after the first handle is gone; a
// write in place shows in both until one takes memory of its own.
TEST(Handle, ShareKeepsTheSamplesAliveAndOwnMemoryParts) {
  const cv::Mat picture = testing::random_image(5, 6, CV_8UC3, 3);
  // Held in an optional so that reset() can destroy this handle midway while the shares made from
  // it live on.
  std::optional<Mat> first = handle_of(picture);
  const uint8_t *samples = first->data().data();
  Mat second = first->share();
  Mat third = second.share();
  EXPECT_EQ(second.data().data(), samples);
  EXPECT_EQ(second.size(), (Size{6, 5}));
  EXPECT_EQ(second.cv_type(), kCV_8UC3);
  first.reset();
  EXPECT_TRUE(std::equal(second.data().begin(), second.data().end(), picture.data));

  // Blanking one pixel through the second handle must show in the third, which still shares the
  // memory.
  second.blank_rects(std::vector<Rect>{{0, 0, 1, 1}});
  EXPECT_EQ(third.data()[0], 0);
  third.own_memory();
  EXPECT_NE(third.data().data(), samples);
  // Now that the third handle has its own memory, blanking the whole image through the second must
  // not reach it. The comparison starts at byte 3 because the first pixel was blanked before they
  // parted.
  second.blank_rects(std::vector<Rect>{{0, 0, 6, 5}});
  EXPECT_TRUE(std::equal(third.data().begin() + 3, third.data().end(), picture.data + 3));
}

TEST(Handle, XorOfEqualImagesIsZeroAndOfOneChangedSampleHasOneByte) {
  cv::Mat picture = testing::random_image(7, 9, CV_8UC3, 1);
  cv::Mat changed = picture.clone();
  changed.at<cv::Vec3b>(4, 5)[2] ^= 1; // byte (4 * 9 + 5) * 3 + 2 = 125

  const Mat a = handle_of(picture);
  const Mat same = a ^ handle_of(picture);
  EXPECT_EQ(same.size(), (Size{9, 7}));
  EXPECT_EQ(same.cv_type(), kCV_8UC3);
  EXPECT_TRUE(
      std::all_of(same.data().begin(), same.data().end(), [](uint8_t b) { return b == 0; }));

  const Mat difference = a ^ handle_of(changed);
  std::vector<size_t> non_zero;
  for (size_t i = 0; i < difference.data().size(); ++i)
    if (difference.data()[i] != 0)
      non_zero.push_back(i);
  EXPECT_EQ(non_zero, std::vector<size_t>{125});
}

TEST(Handle, XorInPlaceMatchesTheXorAndRefusesAnotherShape) {
  const cv::Mat picture = testing::random_image(7, 9, CV_8UC3, 1);
  const cv::Mat other = testing::random_image(7, 9, CV_8UC3, 2);
  Mat target = handle_of(picture);
  const Mat operand = handle_of(other);
  // Kept to show that ^= writes into the target's existing samples instead of swapping in a new
  // matrix.
  const uint8_t *memory = target.data().data();
  target ^= operand;
  EXPECT_EQ(target.data().data(), memory); // no new image
  const Mat expected = handle_of(picture) ^ operand;
  EXPECT_TRUE(std::equal(target.data().begin(), target.data().end(), expected.data().begin(),
                         expected.data().end()));
  EXPECT_TRUE(std::equal(operand.data().begin(), operand.data().end(), other.data));

  // One operand is a column short, the other has one channel instead of three. A refused ^= must
  // leave the target's size, type and samples as they were.
  for (const cv::Mat &wrong :
       {cv::Mat(7, 8, CV_8UC3, cv::Scalar::all(1)), cv::Mat(7, 9, CV_8UC1, cv::Scalar::all(1))}) {
    Mat kept = handle_of(picture);
    EXPECT_ANY_THROW(kept ^= handle_of(wrong));
    EXPECT_EQ(kept.size(), (Size{9, 7}));
    EXPECT_EQ(kept.cv_type(), kCV_8UC3);
    EXPECT_TRUE(std::equal(kept.data().begin(), kept.data().end(), picture.data));
  }
}

TEST(Handle, BitwiseOperatorsBorrowOrConsume) {
  const cv::Mat left(1, 2, CV_8UC1, cv::Scalar(0b1100));
  const cv::Mat right(1, 2, CV_8UC1, cv::Scalar(0b1010));
  struct Case {
    const char *name;
    // Both columns use the same operator: lvalues select the borrowing overload and moved operands
    // the consuming one.
    Mat (*borrowing)(const Mat &, const Mat &);
    Mat (*consuming)(Mat &&, Mat &&);
    uint8_t expected;
  };
  const Case cases[] = {
      {"xor", [](const Mat &a, const Mat &b) { return a ^ b; },
       [](Mat &&a, Mat &&b) { return std::move(a) ^ std::move(b); }, 0b0110},
      {"and", [](const Mat &a, const Mat &b) { return a & b; },
       [](Mat &&a, Mat &&b) { return std::move(a) & std::move(b); }, 0b1000},
      {"or", [](const Mat &a, const Mat &b) { return a | b; },
       [](Mat &&a, Mat &&b) { return std::move(a) | std::move(b); }, 0b1110},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Mat a = handle_of(left);
    Mat b = handle_of(right);
    const Mat borrowed = c.borrowing(a, b);
    EXPECT_EQ(borrowed.data()[1], c.expected);
    EXPECT_EQ(a.data()[0], 0b1100); // operands untouched
    EXPECT_EQ(b.data()[0], 0b1010);

    const Mat consumed = c.consuming(std::move(a), std::move(b));
    EXPECT_EQ(consumed.data()[0], c.expected);
    // A null pointer shows that the consuming overload ran; the borrowing one would also accept
    // moved operands but leave them intact.
    EXPECT_EQ(MatInsides::inner(a), nullptr); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(MatInsides::inner(b), nullptr); // NOLINT(bugprone-use-after-move)
  }
  Mat a = handle_of(left);
  EXPECT_EQ((~a).data()[0], 0b11110011);
  EXPECT_EQ((~std::move(a)).data()[1], 0b11110011);
  EXPECT_EQ(MatInsides::inner(a), nullptr); // NOLINT(bugprone-use-after-move)
}

TEST(Handle, OpenCvErrorsInsideNativeCallsReachTheCaller) {
  const Mat small = Mat::zeros(2, 2, kCV_8UC3);
  const Mat large = Mat::zeros(3, 3, kCV_8UC3);
  try {
    // The sizes differ, so OpenCV throws inside the native call. The exception must arrive as a
    // cv::Exception with its code and text intact, because the checks below read both.
    const Mat never = small ^ large;
    FAIL() << "no exception";
  } catch (const cv::Exception &e) {
    EXPECT_EQ(e.code, cv::Error::StsUnmatchedSizes);
    EXPECT_NE(std::string(e.what()).find("OpenCV("), std::string::npos);
  }
}

TEST(ImageFiles, ReadInColourModeGivesThreeChannels) {
  const TempDir dir;
  const cv::Mat rgba(4, 6, CV_8UC4, cv::Scalar(10, 20, 30, 40));
  const cv::Mat grey(4, 6, CV_8UC1, cv::Scalar(77));
  write_image(dir.file("rgba.png"), rgba);
  write_image(dir.file("grey.png"), grey);
  testing::write_bytes(dir.file("text.png"), "not an image\n");

  for (const char *name : {"rgba.png", "grey.png"}) {
    SCOPED_TRACE(name);
    auto read = Mat::from_path(dir.file(name), kImreadColor);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().channels(), 3);
    EXPECT_EQ(read.value().cv_type(), 16);
    EXPECT_EQ(read.value().size(), (Size{6, 4}));
  }
  // The grey value is repeated in the colour channels, so the first and third samples of a pixel
  // are both 77.
  auto grey_read = Mat::from_path(dir.file("grey.png"), kImreadColor);
  EXPECT_EQ(grey_read.value().data()[0], 77);
  EXPECT_EQ(grey_read.value().data()[2], 77);

  // A file that is missing or cannot be decoded is not reported as an error: the result is ok and
  // holds an empty image. Callers have to test is_valid() to notice.
  for (const char *name : {"text.png", "missing.png"}) {
    SCOPED_TRACE(name);
    auto read = Mat::from_path(dir.file(name), kImreadColor);
    ASSERT_TRUE(read.ok());
    const Mat &empty = read.value();
    EXPECT_EQ(empty.rows(), 0);
    EXPECT_EQ(empty.cols(), 0);
    EXPECT_EQ(empty.depth(), 0);
    EXPECT_EQ(empty.channels(), 1);
    EXPECT_EQ(empty.cv_type(), 0);
    EXPECT_FALSE(empty.is_valid());
    EXPECT_TRUE(empty.data().empty());
  }

  // Here the path itself cannot become a C string, so an error is returned. The zero byte follows
  // the six bytes of "/tmp/a", hence position 6.
  auto refused = Mat::from_path(std::string("/tmp/a\0b", 8), kImreadColor);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "nul byte found in provided data at position: 6");
}

TEST(ImageFiles, WriteReportsAFailedWriteAsAnError) {
  const TempDir dir;
  const Mat image = handle_of(testing::random_image(5, 4, CV_8UC3, 2));

  const Status written = image.write_to_file(dir.file("out.png"), {});
  ASSERT_TRUE(written.ok());
  // The cv::Mat is just a header over the handle's own samples. PNG is lossless, so the file must
  // read back identical.
  EXPECT_TRUE(testing::same_image(testing::read_image(dir.file("out.png")),
                                  cv::Mat(5, 4, CV_8UC3, cv_mat_data(MatInsides::inner(image)))));

  // The folder "missing" does not exist, so the file cannot be opened and the failure comes back
  // as a Status.
  const Status failed = image.write_to_file(dir.file("missing/out.png"), {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), R"(Unknown error: "Unable to save this image to disk")");

  const Status invalid = image.write_to_file("/tmp/\xFF.png", {});
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().text(), R"(invalid path: "/tmp/\xFF.png")");

  // A JPEG quality parameter reaches the encoder: quality 5 is much smaller.
  ASSERT_TRUE(image.write_to_file(dir.file("q100.jpg"), {cv::IMWRITE_JPEG_QUALITY, 100}).ok());
  ASSERT_TRUE(image.write_to_file(dir.file("q5.jpg"), {cv::IMWRITE_JPEG_QUALITY, 5}).ok());
  EXPECT_LT(testing::read_bytes(dir.file("q5.jpg")).size(),
            testing::read_bytes(dir.file("q100.jpg")).size());

  // An extension without an encoder raises an OpenCV exception instead of returning a failed
  // Status, so a caller has to be ready for both.
  EXPECT_THROW(static_cast<void>(image.write_to_file(dir.file("out.unknownext"), {})),
               cv::Exception);
}

} // namespace
} // namespace tovarel
