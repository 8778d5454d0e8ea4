// The masking kernels and the solid colour image, called through the native
// boundary: hand-worked pixels, every refusal, and row views checked against
// plain reference loops.
#include "imaging/mat.h"
#include "native/cv_abi.h"
#include "tests/support/images.h"
#include "tests/support/native_checks.h"
#include "tests/support/owned_mat.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovarel {
namespace {

using testing::random_image;
using testing::same_image;

using testing::expect_assertion;
using testing::Owned;
using testing::row_view;

// A cv::Scalar has four components and the ones left out are 0, so {7, 8, 9} used with CV_8UC4
// gives pixels of (7, 8, 9, 0). Several expected values below rely on this.
cv::Mat filled(int rows, int cols, int type, const cv::Scalar &value) {
  return cv::Mat(rows, cols, type, value);
}

// Odd sizes, so that no row is a multiple of a vector width.
const std::vector<cv::Size> kOddSizes = {{1, 1}, {7, 3}, {33, 17}, {101, 9}};

// Width comes first, while the kernels and cv::Mat constructors take rows first: "33x17" in a
// failure trace means 17 rows of 33 pixels.
std::string size_text(const cv::Size &size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// ---- Black-and-white mask ---------------------------------------------------

TEST(ApplyBwMask, AndsEverySampleWithTheMasksSample) {
  struct Case {
    const char *name;
    cv::Scalar orig;
    cv::Scalar mask;
    cv::Scalar expected;
  };
  // Scalars list the channels in OpenCV's blue, green, red order, so the red mask has its 255 in
  // the third place.
  const std::vector<Case> cases = {
      {"white keeps", {200, 100, 255}, {255, 255, 255}, {200, 100, 255}},
      {"black blanks", {200, 100, 255}, {0, 0, 0}, {0, 0, 0}},
      {"red mask keeps red only", {200, 100, 255}, {0, 0, 255}, {0, 0, 255}},
      // 200 = 0b11001000, 100 = 0b01100100, 255: only bit 7 survives 128.
      {"mid-grey keeps the top bit", {200, 100, 255}, {128, 128, 128}, {128, 0, 128}},
      // 0x0F & 0x3C = 0x0C, 0xF0 & 0x3C = 0x30, 0xAA & 0x55 = 0: per channel.
      {"bits per channel", {0x0F, 0xF0, 0xAA}, {0x3C, 0x3C, 0x55}, {0x0C, 0x30, 0x00}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both inputs are uniform, so this test settles the arithmetic but cannot tell whether the
    // right pixels are paired. The random row views further down do that against the reference
    // loop.
    const cv::Mat orig = filled(2, 3, CV_8UC3, c.orig);
    const cv::Mat mask = filled(2, 3, CV_8UC3, c.mask);
    const Owned result(cv_apply_bw_mask(&orig, &mask));
    EXPECT_TRUE(same_image(*result, filled(2, 3, CV_8UC3, c.expected)));
  }
}

// Goes through at(), which finds each row by the matrix's own step, so it is right for windows
// into a larger image too. It checks nothing itself: both inputs must be CV_8UC3 and the mask at
// least as large as orig.
cv::Mat reference_bw_mask(const cv::Mat &orig, const cv::Mat &mask) {
  cv::Mat out(orig.size(), CV_8UC3);
  for (int r = 0; r < orig.rows; ++r)
    for (int c = 0; c < orig.cols; ++c)
      for (int k = 0; k < 3; ++k)
        out.at<cv::Vec3b>(r, c)[k] = orig.at<cv::Vec3b>(r, c)[k] & mask.at<cv::Vec3b>(r, c)[k];
  return out;
}

// Some cases break two rules at once to pin the order of the checks. A 4-channel orig with another
// size is reported as a size mismatch, and a 16-bit 1-channel mask as a wrong depth. Two empty
// matrices agree in size, but a default cv::Mat counts as one 8-bit channel, so the channel check
// is the one that refuses them.
TEST(ApplyBwMask, RefusesMatricesItCannotWalk) {
  struct Case {
    const char *name;
    cv::Mat orig;
    cv::Mat mask;
    // The text of the check that must refuse, as it is spelled in code. Rewording a check in the
    // kernel means changing its string here as well.
    const char *condition;
  };
  const std::vector<Case> cases = {
      {"mask a row larger", cv::Mat(3, 5, CV_8UC3), cv::Mat(4, 5, CV_8UC3),
       "orig->size() == mask->size()"},
      {"mask a column smaller", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 4, CV_8UC3),
       "orig->size() == mask->size()"},
      {"undecoded mask", cv::Mat(3, 5, CV_8UC3), cv::Mat(), "orig->size() == mask->size()"},
      {"4-channel orig", cv::Mat(3, 5, CV_8UC4), cv::Mat(3, 5, CV_8UC3), "orig->channels() == 3"},
      {"4-channel orig, other size", cv::Mat(3, 5, CV_8UC4), cv::Mat(2, 5, CV_8UC3),
       "orig->size() == mask->size()"},
      {"both empty", cv::Mat(), cv::Mat(), "orig->channels() == 3"},
      {"16-bit orig", cv::Mat(3, 5, CV_16UC3), cv::Mat(3, 5, CV_8UC3), "orig->depth() == 0"},
      {"16-bit mask", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_16UC3), "mask->depth() == 0"},
      {"16-bit 1-channel mask", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_16UC1),
       "mask->depth() == 0"},
      {"1-channel mask", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_8UC1), "mask->channels() == 3"},
      {"4-channel mask", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_8UC4), "mask->channels() == 3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The call's result still goes into an Owned, so that a matrix has an owner if the kernel
    // returns one instead of refusing.
    expect_assertion([&] { const Owned result(cv_apply_bw_mask(&c.orig, &c.mask)); }, c.condition,
                     "cv_apply_bw_mask");
  }
}

// ---- Alpha mask -------------------------------------------------------------

TEST(ApplyAlphaMask, ClearsTheBitsThatTheAlphaSets) {
  struct Case {
    const char *name;
    cv::Scalar orig;
    cv::Scalar mask;
    cv::Scalar expected;
  };
  // Alpha 0x0F appears with a black and with a white mask colour and the same expected pixel,
  // which shows that the mask's three colour bytes play no part. The last case does the same for a
  // black mask with alpha 0.
  const std::vector<Case> cases = {
      {"transparent copies", {200, 100, 50}, {255, 255, 255, 0}, {200, 100, 50}},
      {"opaque blanks", {200, 100, 50}, {255, 255, 255, 255}, {0, 0, 0}},
      // 255 & ~128 = 127, 255 & ~1 = 254: bitwise, not a weight.
      {"alpha 128", {255, 255, 255}, {0, 0, 0, 128}, {127, 127, 127}},
      {"alpha 1", {255, 255, 255}, {0, 0, 0, 1}, {254, 254, 254}},
      // 200 & ~0x0F = 192, 100 & ~0x0F = 96, 50 & ~0x0F = 48.
      {"black colour, alpha 0x0F", {200, 100, 50}, {0, 0, 0, 0x0F}, {192, 96, 48}},
      {"white colour, alpha 0x0F", {200, 100, 50}, {255, 255, 255, 0x0F}, {192, 96, 48}},
      {"black colour transparent", {200, 100, 50}, {0, 0, 0, 0}, {200, 100, 50}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat orig = filled(2, 3, CV_8UC3, c.orig);
    // The mask has four channels while orig and the result have three; the fourth mask byte is
    // what reaches all three samples of a pixel.
    const cv::Mat mask = filled(2, 3, CV_8UC4, c.mask);
    const Owned result(cv_apply_alpha_mask(&orig, &mask));
    EXPECT_TRUE(same_image(*result, filled(2, 3, CV_8UC3, c.expected)));
  }
}

// For a byte, 255 - alpha equals the inverted bits: alpha 0x0F gives 240 = 0xF0, and 200 & 240 =
// 192. The mask is read as Vec4b and orig as Vec3b, so other pixel types would be misread without
// any error.
cv::Mat reference_alpha_mask(const cv::Mat &orig, const cv::Mat &mask) {
  cv::Mat out(orig.size(), CV_8UC3);
  for (int r = 0; r < orig.rows; ++r)
    for (int c = 0; c < orig.cols; ++c)
      for (int k = 0; k < 3; ++k)
        out.at<cv::Vec3b>(r, c)[k] =
            orig.at<cv::Vec3b>(r, c)[k] & (255 - mask.at<cv::Vec4b>(r, c)[3]);
  return out;
}

// As with the black-and-white mask, size is checked before channels, and the mask's depth before
// its channel count. The 16-bit 3-channel mask breaks both of the latter rules and must be refused
// for its depth.
TEST(ApplyAlphaMask, RefusesMatricesItCannotWalk) {
  struct Case {
    const char *name;
    cv::Mat orig;
    cv::Mat mask;
    const char *condition;
  };
  const std::vector<Case> cases = {
      {"mask a row smaller", cv::Mat(3, 5, CV_8UC3), cv::Mat(2, 5, CV_8UC4),
       "orig->size() == mask->size()"},
      {"mask a column larger", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 6, CV_8UC4),
       "orig->size() == mask->size()"},
      {"4-channel orig", cv::Mat(3, 5, CV_8UC4), cv::Mat(3, 5, CV_8UC4), "orig->channels() == 3"},
      {"4-channel orig, other size", cv::Mat(3, 5, CV_8UC4), cv::Mat(3, 4, CV_8UC4),
       "orig->size() == mask->size()"},
      {"16-bit orig", cv::Mat(3, 5, CV_16UC3), cv::Mat(3, 5, CV_8UC4), "orig->depth() == 0"},
      {"16-bit mask", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_16UC4), "mask->depth() == 0"},
      {"16-bit 3-channel mask", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_16UC3),
       "mask->depth() == 0"},
      {"3-channel mask", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_8UC3), "mask->channels() == 4"},
      {"1-channel mask", cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_8UC1), "mask->channels() == 4"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expect_assertion([&] { const Owned result(cv_apply_alpha_mask(&c.orig, &c.mask)); },
                     c.condition, "cv_apply_alpha_mask");
  }
}

// ---- Alpha channel test -----------------------------------------------------

// A 4-channel image of random colours whose alpha is `alpha` everywhere.
cv::Mat with_alpha(const cv::Mat &bgra, uchar alpha) {
  // Copying a cv::Mat shares its pixels. Without the clone, each call would overwrite the alpha of
  // the caller's image, and the variants built from the same colours would overwrite one another.
  cv::Mat out = bgra.clone();
  // forEach may run on several threads at once, which is fine here because the lambda writes just
  // the pixel it is given and captures alpha by value.
  out.forEach<cv::Vec4b>([alpha](cv::Vec4b &p, const int *) { p[3] = alpha; });
  return out;
}

TEST(AlphaChannelEqual, TellsAFlatAlphaFromOneThatVaries) {
  const cv::Mat colours = random_image(4, 5, CV_8UC4, 31);
  // The next three images differ from a flat alpha in one pixel and by 1: at the last, the first
  // and an inner position. A scan that stops a pixel early, or skips some, would miss one of them.
  cv::Mat last_differs = with_alpha(colours, 255);
  last_differs.at<cv::Vec4b>(3, 4)[3] = 254;
  cv::Mat first_differs = with_alpha(colours, 255);
  first_differs.at<cv::Vec4b>(0, 0)[3] = 254;
  cv::Mat middle_differs = with_alpha(colours, 77);
  middle_differs.at<cv::Vec4b>(2, 1)[3] = 78;
  // Colours vary, alpha does not: the colour bytes are never compared.
  cv::Mat same_alpha_other_colours = with_alpha(colours, 0);
  // A 1-channel image has no separate alpha, so its single byte takes that role. Here just the
  // last of the 20 pixels differs.
  cv::Mat grey_with_one = filled(4, 5, CV_8UC1, cv::Scalar(0));
  grey_with_one.at<uchar>(3, 4) = 1;

  struct Case {
    const char *name;
    cv::Mat image;
    int32_t expected;
  };
  // Images without pixels count as flat, since nothing in them can differ. The default cv::Mat
  // gets that far because it reports one channel of depth 0, which both checks of the kernel
  // accept.
  const std::vector<Case> cases = {
      {"opaque", with_alpha(colours, 255), 1},
      {"transparent", same_alpha_other_colours, 1},
      {"alpha 77", with_alpha(colours, 77), 1},
      {"last pixel 254", last_differs, 0},
      {"first pixel 254", first_differs, 0},
      {"one inner pixel differs", middle_differs, 0},
      {"grey all 0", filled(4, 5, CV_8UC1, cv::Scalar(0)), 1},
      {"grey with one 1", grey_with_one, 0},
      {"one pixel", filled(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4)), 1},
      {"no rows", cv::Mat(0, 5, CV_8UC4), 1},
      {"no columns", cv::Mat(5, 0, CV_8UC1), 1},
      {"empty", cv::Mat(), 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cv_alpha_channel_equal(&c.image), c.expected);
  }
}

TEST(AlphaChannelEqual, ReadsOnlyThePixelsOfARowView) {
  for (const auto &size : kOddSizes) {
    SCOPED_TRACE(size_text(size));
    // The parent's alpha is random outside the view and 9 inside it.
    cv::Mat parent = random_image(size.height + 3, size.width + 5, CV_8UC4, 32);
    // The view shares the parent's pixels, with two columns and one row before it and three
    // columns and two rows after it. For 7x3 the parent is 12 pixels wide, so rows start 48 bytes
    // apart although a view row holds 28 bytes.
    cv::Mat view = parent(cv::Rect(2, 1, size.width, size.height));
    // Writes through to the parent, but just inside the window. A kernel that ran past a row's end
    // would meet the parent's random alpha there.
    view.forEach<cv::Vec4b>([](cv::Vec4b &p, const int *) { p[3] = 9; });
    EXPECT_EQ(cv_alpha_channel_equal(&view), 1);
    view.at<cv::Vec4b>(size.height - 1, size.width - 1)[3] = 10;
    // In the 1x1 view the changed pixel is the only one, so the alpha is still flat and the answer
    // stays 1.
    EXPECT_EQ(cv_alpha_channel_equal(&view), size.area() == 1 ? 1 : 0);

    cv::Mat grey_parent = random_image(size.height + 3, size.width + 5, CV_8UC1, 33);
    cv::Mat grey_view = grey_parent(cv::Rect(2, 1, size.width, size.height));
    // The grey parent keeps random bytes around the window, so this repeats the check for the
    // 1-channel path.
    grey_view.setTo(200);
    EXPECT_EQ(cv_alpha_channel_equal(&grey_view), 1);
  }
}

TEST(AlphaChannelEqual, HandleGivesTrueExactlyForAFlatAlpha) {
  // Mat without cv:: is the handle class from imaging/mat.h. It is given a matrix made with new,
  // and the test has no delete of its own.
  const Mat flat = Mat::adopt(new cv::Mat(filled(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4))));
  cv::Mat varied_pixels = filled(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  varied_pixels.at<cv::Vec4b>(1, 1)[3] = 5;
  // The new cv::Mat is a second header on the pixels of varied_pixels. OpenCV counts the
  // references, so the pixels last as long as either header does.
  const Mat varied = Mat::adopt(new cv::Mat(varied_pixels));
  EXPECT_TRUE(flat.alpha_equal());
  EXPECT_FALSE(varied.alpha_equal());
}

TEST(AlphaChannelEqual, RefusesImagesWithoutAnAlphaByte) {
  struct Case {
    const char *name;
    cv::Mat image;
    const char *condition;
  };
  const char *kChannels = "mat->channels() == 4 || mat->channels() == 1";
  // Here the channel count is checked before the depth: the 16-bit 3-channel image breaks both
  // rules and is refused for its channels. The two depth cases therefore need an accepted channel
  // count, 4 or 1.
  const std::vector<Case> cases = {
      {"3 channels", cv::Mat(2, 2, CV_8UC3), kChannels},
      {"2 channels", cv::Mat(2, 2, CV_8UC2), kChannels},
      {"16-bit 3 channels", cv::Mat(2, 2, CV_16UC3), kChannels},
      {"16-bit 4 channels", cv::Mat(2, 2, CV_16UC4), "mat->depth() == 0"},
      {"float 1 channel", cv::Mat(2, 2, CV_32FC1), "mat->depth() == 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expect_assertion([&] { cv_alpha_channel_equal(&c.image); }, c.condition,
                     "cv_alpha_channel_equal");
  }
}

// ---- Three-to-four channels -------------------------------------------------

TEST(Convert3cTo4c, CopiesTheChannelsItHasAndZeroFillsTheRest) {
  struct Case {
    const char *name;
    int type;
    cv::Scalar source;
    cv::Scalar expected;
  };
  // A missing channel becomes 0 and is not copied from another, so grey 7 turns into (7, 0, 0, 0).
  // Alpha is 0 as well, and cv_apply_alpha_mask clears no bits for such an alpha.
  const std::vector<Case> cases = {
      {"1 channel: blue only", CV_8UC1, {7}, {7, 0, 0, 0}},
      {"2 channels", CV_8UC2, {7, 8}, {7, 8, 0, 0}},
      {"3 channels: alpha 0, transparent", CV_8UC3, {7, 8, 9}, {7, 8, 9, 0}},
      {"4 channels: a copy", CV_8UC4, {7, 8, 9, 10}, {7, 8, 9, 10}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat source = filled(2, 3, c.type, c.source);
    // The first two arguments are rows and columns, and they have to match the source; a later
    // test covers the case where they do not.
    const Owned result(cv_mat_convert_3c_to_4c(2, 3, &source));
    EXPECT_TRUE(same_image(*result, filled(2, 3, CV_8UC4, c.expected)));
  }
}

// The channel count varies, so source bytes are addressed by hand: with 3 channels, column 2 and k
// = 1 is byte 2 * 3 + 1 = 7 of the row. The test k < channels keeps the loop from taking the next
// pixel's byte as alpha. This holds for 8-bit sources only.
cv::Mat reference_3c_to_4c(const cv::Mat &source) {
  cv::Mat out(source.size(), CV_8UC4);
  const int channels = source.channels();
  for (int r = 0; r < source.rows; ++r)
    for (int c = 0; c < source.cols; ++c)
      for (int k = 0; k < 4; ++k)
        out.at<cv::Vec4b>(r, c)[k] = k < channels ? source.ptr<uchar>(r)[c * channels + k] : 0;
  return out;
}

TEST(Convert3cTo4c, RowViewsMatchTheReferenceAndStayUnchanged) {
  for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    for (const auto &size : kOddSizes) {
      SCOPED_TRACE(size_text(size) + " type " + std::to_string(type));
      const cv::Mat source = row_view(size.height, size.width, type, 41);
      // The deep copy has to be taken before the call. A plain assignment would share the pixels
      // and could not reveal a write to the source.
      const cv::Mat before = source.clone();
      const Owned result(cv_mat_convert_3c_to_4c(size.height, size.width, &source));
      EXPECT_TRUE(same_image(*result, reference_3c_to_4c(source)));
      EXPECT_TRUE(same_image(source, before));
    }
  }
}

// Unlike the alpha test above, this kernel checks depth first: the 16-bit 5-channel source breaks
// both rules and is refused for its depth.
TEST(Convert3cTo4c, RefusesSourcesThePairTableCannotCover) {
  struct Case {
    const char *name;
    cv::Mat source;
    const char *condition;
  };
  const std::vector<Case> cases = {
      {"5 channels", cv::Mat(2, 3, CV_8UC(5)), "mat->channels() <= 4"},
      {"16-bit", cv::Mat(2, 3, CV_16UC3), "mat->depth() == 0"},
      {"16-bit, 5 channels", cv::Mat(2, 3, CV_16UC(5)), "mat->depth() == 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expect_assertion([&] { const Owned result(cv_mat_convert_3c_to_4c(2, 3, &c.source)); },
                     c.condition, "cv_mat_convert_3c_to_4c");
  }
}

// The source has 2 rows and the call asks for 3. The kernel leaves this mismatch to OpenCV, so the
// error is caught directly here and not through expect_assertion.
TEST(Convert3cTo4c, ASizeOtherThanTheSourcesIsOpenCVsRefusal) {
  const cv::Mat source(2, 3, CV_8UC3, cv::Scalar::all(1));
  try {
    const Owned result(cv_mat_convert_3c_to_4c(3, 3, &source));
    // Reached only when the call returns normally, so a missing exception does not pass unnoticed.
    ADD_FAILURE() << "no cv::Exception";
  } catch (const cv::Exception &e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    // This text belongs to OpenCV, not to the kernels. A library update that rewords it would fail
    // this line even though the mismatch is still refused.
    EXPECT_EQ(e.err, "A.size == arrays[i0]->size");
  }
}

// ---- Mask overlay -------------------------------------------------------------

TEST(AddMaskToDiff, OrsTheColourWhereTheMaskIsBrighterThanTheThreshold) {
  struct Case {
    const char *name;
    cv::Scalar mask;
    Scalar colour;
    // Compared with the sum of a pixel's three mask samples, which runs from 0 to 765. From 765 up
    // nothing can be marked; at -1 even black is, because 0 > -1.
    int32_t threshold;
    cv::Scalar expected;
  };
  // Every case marks, or not, an orig of (10, 20, 30).
  const std::vector<Case> cases = {
      {"white marked", {255, 255, 255}, {0, 0, 255, 0}, 0, {10, 20, 255}},
      {"black not marked", {0, 0, 0}, {0, 0, 255, 0}, 0, {10, 20, 30}},
      {"no colour", {255, 255, 255}, {0, 0, 0, 0}, 0, {10, 20, 30}},
      // 10 | 1 = 11, 20 | 2 = 22, 30 | 4 = 30: ORed, not painted over.
      {"ored", {255, 255, 255}, {1, 2, 4, 0}, 0, {11, 22, 30}},
      // 100 + 100 + 100 = 300: equal is not greater.
      {"sum equals threshold", {100, 100, 100}, {0, 0, 255, 0}, 300, {10, 20, 30}},
      {"sum one more", {100, 100, 101}, {0, 0, 255, 0}, 300, {10, 20, 255}},
      {"threshold 765", {255, 255, 255}, {0, 0, 255, 0}, 765, {10, 20, 30}},
      {"threshold above 765", {255, 255, 255}, {0, 0, 255, 0}, 10000, {10, 20, 30}},
      {"negative threshold", {0, 0, 0}, {0, 0, 255, 0}, -1, {10, 20, 255}},
      // 300 saturates to 255 and -5 to 0: 10 | 255, 20 | 0, 30 | 0.
      {"saturated colour", {255, 255, 255}, {300, -5, 0, 0}, 0, {255, 20, 30}},
      {"fourth component ignored", {255, 255, 255}, {0, 0, 0, 255}, 0, {10, 20, 30}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat orig = filled(2, 3, CV_8UC3, {10, 20, 30});
    const cv::Mat mask = filled(2, 3, CV_8UC3, c.mask);
    // Rows, columns and type describe the result; orig and mask bring their own sizes. The result
    // is a new matrix, so unmarked pixels have to be copied from orig, as the black mask case
    // shows.
    const Owned result(cv_mat_add_mask_to_diff(2, 3, CV_8UC3, &orig, &mask, c.colour, c.threshold));
    EXPECT_TRUE(same_image(*result, filled(2, 3, CV_8UC3, c.expected)));
  }
}

TEST(AddMaskToDiff, LeavesBlackWhatASmallerMaskDoesNotReach) {
  const cv::Mat orig = filled(3, 4, CV_8UC3, {10, 20, 30});
  const cv::Mat mask = filled(2, 3, CV_8UC3, {255, 255, 255});
  // The colour is all zeros, so ORing it changes nothing. That leaves the copied area as the one
  // thing under test.
  const Owned result(cv_mat_add_mask_to_diff(3, 4, CV_8UC3, &orig, &mask, {0, 0, 0, 0}, 0));
  // The mask's 2 x 3 corner is copied; row 2 and column 3 stay 0.
  cv::Mat expected = filled(3, 4, CV_8UC3, {0, 0, 0});
  // cv::Rect takes x, y, width, height, so this is 3 columns by 2 rows. The temporary window
  // shares its pixels with expected, which is why setTo reaches it.
  expected(cv::Rect(0, 0, 3, 2)).setTo(cv::Scalar(10, 20, 30));
  EXPECT_TRUE(same_image(*result, expected));
}

cv::Mat reference_overlay(const cv::Mat &orig, const cv::Mat &mask, const cv::Vec3b &colour,
                          int threshold) {
  // Starts black and then loops over the mask's size, not orig's, so pixels beyond a smaller mask
  // stay 0 as the kernel requires.
  cv::Mat out(orig.size(), CV_8UC3, cv::Scalar::all(0));
  for (int r = 0; r < mask.rows; ++r)
    for (int c = 0; c < mask.cols; ++c) {
      const cv::Vec3b m = mask.at<cv::Vec3b>(r, c);
      // The bytes are widened to int before they are added, so three samples of 255 give 765 and
      // do not wrap around.
      const bool marked = m[0] + m[1] + m[2] > threshold;
      for (int k = 0; k < 3; ++k)
        out.at<cv::Vec3b>(r, c)[k] = orig.at<cv::Vec3b>(r, c)[k] | (marked ? colour[k] : 0);
    }
  return out;
}

// ---- The kernels of an image and a mask, on row views ----------------------

// Each kernel of an image and a mask against its reference loop, on windows
// whose rows lie apart; neither input may change.
TEST(ImageAndMaskKernels, RowViewsMatchTheReferenceAndStayUnchanged) {
  using Native = std::function<cv::Mat *(const cv::Mat &, const cv::Mat &, cv::Size)>;
  using Reference = std::function<cv::Mat(const cv::Mat &, const cv::Mat &)>;
  // One shape for all three kernels. The size is passed to each native call, though only the
  // overlay needs it, because that kernel takes the result's rows and columns as arguments.
  struct Kernel {
    const char *name;
    int mask_type;
    unsigned seed;
    Native native;
    Reference reference;
  };
  const Kernel kernels[] = {
      {"black-and-white mask", CV_8UC3, 11,
       [](const cv::Mat &orig, const cv::Mat &mask, cv::Size) {
         return cv_apply_bw_mask(&orig, &mask);
       },
       reference_bw_mask},
      {"alpha mask", CV_8UC4, 21,
       [](const cv::Mat &orig, const cv::Mat &mask, cv::Size) {
         return cv_apply_alpha_mask(&orig, &mask);
       },
       reference_alpha_mask},
      {"mask overlay", CV_8UC3, 51,
       [](const cv::Mat &orig, const cv::Mat &mask, cv::Size size) {
         // The three colour bytes share no set bits (0x81, 0x18, 0x42), so swapped channels would
         // show. The fourth component, 7, is absent from the reference and must have no effect.
         // Mask sums run from 0 to 765, and 382 lies in the middle, so that a varied mask can have
         // pixels on both sides.
         return cv_mat_add_mask_to_diff(size.height, size.width, CV_8UC3, &orig, &mask,
                                        {0x81, 0x18, 0x42, 7}, 382);
       },
       [](const cv::Mat &orig, const cv::Mat &mask) {
         return reference_overlay(orig, mask, {0x81, 0x18, 0x42}, 382);
       }},
  };
  for (const Kernel &kernel : kernels)
    for (const auto &size : kOddSizes) {
      SCOPED_TRACE(std::string(kernel.name) + ", " + size_text(size));
      const cv::Mat orig = row_view(size.height, size.width, CV_8UC3, kernel.seed);
      // The mask takes the next seed, so that it is not generated from the same one as orig.
      const cv::Mat mask = row_view(size.height, size.width, kernel.mask_type, kernel.seed + 1);
      // Both inputs are saved before the kernel runs, since a const cv::Mat protects its header
      // and not the pixels it points to.
      const cv::Mat orig_before = orig.clone();
      const cv::Mat mask_before = mask.clone();
      const Owned result(kernel.native(orig, mask, size));
      EXPECT_TRUE(same_image(*result, kernel.reference(orig, mask)));
      EXPECT_TRUE(same_image(orig, orig_before));
      EXPECT_TRUE(same_image(mask, mask_before));
    }
}

// The order pinned here is orig's depth before its channels and before the mask's channels, and
// the fit within orig before the fit within the result. A mask of 4 rows exceeds both 3-row
// matrices and is reported against orig.
TEST(AddMaskToDiff, RefusesMatricesItCannotWalk) {
  struct Case {
    const char *name;
    // The size and type asked for the result. In the cases about a bad orig the type follows
    // orig's, so that the rule type == orig->type() is not broken as well.
    int rows;
    int cols;
    int type;
    cv::Mat orig;
    cv::Mat mask;
    const char *condition;
  };
  const char *kFitsOrig = "mask->rows <= orig->rows && mask->cols <= orig->cols";
  const std::vector<Case> cases = {
      {"16-bit orig", 3, 5, CV_16UC3, cv::Mat(3, 5, CV_16UC3), cv::Mat(3, 5, CV_8UC3),
       "orig->depth() == 0"},
      {"4-channel orig", 3, 5, CV_8UC4, cv::Mat(3, 5, CV_8UC4), cv::Mat(3, 5, CV_8UC3),
       "orig->channels() == 3"},
      {"16-bit 4-channel orig", 3, 5, CV_16UC4, cv::Mat(3, 5, CV_16UC4), cv::Mat(3, 5, CV_8UC3),
       "orig->depth() == 0"},
      {"16-bit orig, 1-channel mask", 3, 5, CV_16UC3, cv::Mat(3, 5, CV_16UC3),
       cv::Mat(3, 5, CV_8UC1), "orig->depth() == 0"},
      {"16-bit mask", 3, 5, CV_8UC3, cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_16UC3),
       "mask->depth() == 0"},
      {"1-channel mask", 3, 5, CV_8UC3, cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_8UC1),
       "mask->channels() == 3"},
      {"4-channel mask", 3, 5, CV_8UC3, cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_8UC4),
       "mask->channels() == 3"},
      {"mask a row larger", 3, 5, CV_8UC3, cv::Mat(3, 5, CV_8UC3), cv::Mat(4, 5, CV_8UC3),
       kFitsOrig},
      {"mask a column larger", 3, 5, CV_8UC3, cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 6, CV_8UC3),
       kFitsOrig},
      {"1-channel result", 3, 5, CV_8UC1, cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_8UC3),
       "type == orig->type()"},
      {"result a row smaller", 2, 5, CV_8UC3, cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_8UC3),
       "mask->rows <= rows && mask->cols <= cols"},
      {"result a column smaller", 3, 4, CV_8UC3, cv::Mat(3, 5, CV_8UC3), cv::Mat(3, 5, CV_8UC3),
       "mask->rows <= rows && mask->cols <= cols"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expect_assertion(
        [&] {
          // The colour and the threshold are valid in each case, so a refusal can come only from
          // the matrices or from the requested size and type.
          const Owned result(
              cv_mat_add_mask_to_diff(c.rows, c.cols, c.type, &c.orig, &c.mask, {0, 0, 255, 0}, 0));
        },
        c.condition, "cv_mat_add_mask_to_diff");
  }
}

// ---- Solid colour -------------------------------------------------------------

TEST(SolidColor, FillsEveryPixelWithTheLeadingComponents) {
  struct Case {
    const char *name;
    int rows;
    int cols;
    int type;
    Scalar colour;
    cv::Scalar expected;
  };
  // The fourth channel comes out as 0 even though 99 is passed for it. Components are saturated to
  // a byte, 300 to 255 and -5 to 0, and a 1-channel image uses just the first. For the two sizes
  // without pixels, the expected colour {} has nothing to fill.
  const std::vector<Case> cases = {
      {"blue first", 2, 3, CV_8UC3, {255, 0, 0, 9}, {255, 0, 0}},
      {"fourth channel 0", 2, 3, CV_8UC4, {10, 20, 30, 99}, {10, 20, 30, 0}},
      {"1 channel takes blue", 2, 3, CV_8UC1, {77, 1, 2, 3}, {77}},
      {"saturated", 2, 3, CV_8UC3, {300, -5, 128, 0}, {255, 0, 128}},
      {"no rows", 0, 3, CV_8UC3, {1, 2, 3, 4}, {}},
      {"no columns", 2, 0, CV_8UC4, {1, 2, 3, 4}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Owned result(cv_mat_solid_color(c.rows, c.cols, c.type, c.colour));
    // Checked on its own because a result with no rows or no columns has no pixels that could show
    // a wrong type.
    EXPECT_EQ(result->type(), c.type);
    EXPECT_TRUE(same_image(*result, filled(c.rows, c.cols, c.type, c.expected)));
  }
}

} // namespace
} // namespace tovarel
