// The records that carry texts, vectors and caught OpenCV errors across the
// native boundary, and the image methods built on them.
//
// Which blocks are freed is observed two ways: texts through a counting
// stand-in for c_drop, arrays by the sanitizer build's leak and double-free
// checks (a missed or repeated free in cv_vec_drop fails that run).
#include "imaging/errors.h"
#include "imaging/mat.h"
#include "imaging/records.h"
#include "native/records.h"
#include "tests/support/images.h"
#include "tests/support/native_checks.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarel {
namespace {

// U+FFFD in UTF-8, what an invalid byte sequence becomes.
const std::string kReplacement = "\xEF\xBF\xBD";

// The texts released through counting_drop, in order.
std::vector<char *> &released() {
  // One list serves the whole test program, so entries outlive the test that made them. The
  // pointers in it are already freed and may only be compared as addresses, not read.
  static std::vector<char *> texts;
  return texts;
}

// Fits wherever a drop function is asked for. It also frees the text, so a test that passes it
// must not free the same text again.
void counting_drop(char *text) {
  released().push_back(text);
  c_drop(text);
}

// Empties the shared list before each test, so the counts and orders checked below cover that
// test's own releases. Tests that compare released() need this fixture; the plain TEST cases do
// not look at the list.
class RecordsTest : public ::testing::Test {
protected:
  void SetUp() override { released().clear(); }
};

using testing::handle_of;

// std::span has no equality operator, so the pixel bytes are copied into vectors that EXPECT_EQ
// can compare and print.
std::vector<uint8_t> bytes_of(std::span<const uint8_t> view) { return {view.begin(), view.end()}; }

// ---- CResult into a result ----------------------------------------------------

using RecordsResult = RecordsTest;

// A null error text is what marks success. The drop function must then not be called at all, not
// even with null, since counting_drop would record that call too.
TEST_F(RecordsResult, NullErrorGivesTheValueWithoutAnyRelease) {
  const auto result = into_result(CResult<double>{0.75, {nullptr}}, counting_drop);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), 0.75);
  EXPECT_TRUE(released().empty());
}

TEST_F(RecordsResult, CaughtAssertionGivesExactlyItsTextAndFreesItOnce) {
  // The constructor builds the full message that what() returns, with the OpenCV version, file and
  // line in front. The test compares that whole text, then searches for the part that does not
  // depend on the version.
  const cv::Exception assertion(cv::Error::StsAssert, "hist1->channels() == 1", "cv_compare_hist",
                                "native/imgproc.cpp", 98);
  CResult<double> record{};
  // The lambda only throws, so its return type has to be spelled out; it would otherwise be
  // deduced as void and not fit a CResult<double>.
  run_captured(&record, [&]() -> double { throw assertion; });
  // The address is noted before into_result frees the text, so the released list can be checked
  // against it afterwards.
  char *const text = record.error.text;
  ASSERT_NE(text, nullptr);

  const auto result = into_result(record, counting_drop);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), assertion.what());
  EXPECT_NE(result.error().text().find("(-215:Assertion failed) hist1->channels() == 1 in function "
                                       "'cv_compare_hist'"),
            std::string::npos);
  // Comparing the whole list checks two things at once: the right pointer was released, and it was
  // released a single time.
  EXPECT_EQ(released(), std::vector<char *>{text});
}

TEST_F(RecordsResult, InvalidUtf8InTheErrorTextIsReplaced) {
  // The byte FF cannot occur in UTF-8. It alone turns into the three bytes of U+FFFD, while the
  // text on both sides of it stays.
  const auto result = into_result(CResult<double>{0, cv_to_ffi("bad \xFF byte")}, counting_drop);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "bad " + kReplacement + " byte");
  EXPECT_EQ(released().size(), 1u);
}

// ---- Capture routine ------------------------------------------------------------

TEST(RecordsCapture, ValueIsWrittenWithANullError) {
  // Stale contents, since the caller side does not initialise the record.
  CResult<double> record{-1, {reinterpret_cast<char *>(1)}};
  run_captured(&record, [] { return 2.5; });
  EXPECT_EQ(record.value, 2.5);
  // The record started with address 1 here. If run_captured wrote only the value, that stale
  // address would be taken for an error text and later freed.
  EXPECT_EQ(record.error.text, nullptr);
}

TEST(RecordsCapture, ExceptionsOtherThanOpenCvsPassThrough) {
  CResult<double> record{};
  try {
    run_captured(&record, []() -> double { throw std::runtime_error("not from OpenCV"); });
    // Reached only if run_captured swallowed the exception. FAIL returns from the test, so the
    // check after the handler runs only when the exception came through.
    FAIL() << "the exception was caught";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "not from OpenCV");
  }
  // The record began zeroed, so a null text here shows that nothing was written into it while the
  // exception passed.
  EXPECT_EQ(record.error.text, nullptr);
}

// ---- Native release of vectors ------------------------------------------------

TEST(RecordsVecDrop, NullRecordOrArrayIsLeftAlone) {
  // The size of 3 contradicts the null array on purpose: at depth 2, trusting the size would mean
  // reading three inner vectors through a null pointer. The size staying 3 shows the record was
  // not touched.
  CVec<void> vec{nullptr, 3};
  for (uint32_t depth : {1u, 2u}) {
    SCOPED_TRACE(depth);
    cv_vec_drop(&vec, depth);
    EXPECT_EQ(vec.array, nullptr);
    EXPECT_EQ(vec.size, 3u);
  }
  // There is nothing to inspect after this call; it passes by returning without a crash.
  cv_vec_drop(nullptr, 1);
}

TEST(RecordsVecDrop, DepthOneFreesTheArrayOnceAndEmptiesTheRecord) {
  auto vec = cv_to_ffi(std::vector<uint8_t>{1, 2, 3});
  ASSERT_NE(vec.array, nullptr);
  // The first call frees the array and clears the record. The second then finds a null array and
  // must do nothing, which is what makes a repeated drop of the same record harmless.
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    // The native function sees the record without its element type, so the depth has to say how
    // many levels of arrays there are to free.
    cv_vec_drop(erased(vec), 1);
    EXPECT_EQ(vec.array, nullptr);
    EXPECT_EQ(vec.size, 0u);
  }
}

TEST(RecordsVecDrop, DepthTwoFreesTheInnerVectorsThenTheOuter) {
  // The inner records are copied into the outer array, which becomes the only way to reach their
  // arrays. Dropping this vector at depth 1 would leak both of them.
  auto vec = cv_to_ffi(std::vector<CVec<int32_t>>{cv_to_ffi(std::vector<int32_t>{1, 2}),
                                                  cv_to_ffi(std::vector<int32_t>{3})});
  ASSERT_EQ(vec.size, 2u);
  cv_vec_drop(erased(vec), 2);
  EXPECT_EQ(vec.array, nullptr);
  EXPECT_EQ(vec.size, 0u);
}

// ---- Caller-side release --------------------------------------------------------

using RecordsRelease = RecordsTest;

TEST_F(RecordsRelease, VectorOfTextsReleasesEachTextThenTheArray) {
  std::vector<CDisposableString> texts{cv_to_ffi("a"), cv_to_ffi("b"), cv_to_ffi("c")};
  // The vector built next holds copies of these records with the same text pointers. It is the one
  // released, so the texts must not also be freed through the local list.
  const std::vector<char *> expected{texts[0].text, texts[1].text, texts[2].text};
  auto vec = cv_to_ffi(texts);

  release_vec(vec, counting_drop);
  EXPECT_EQ(released(), expected);
  EXPECT_EQ(vec.array, nullptr);
  EXPECT_EQ(vec.size, 0u);

  // The first release left a null array and size 0, so the second finds no texts and the count
  // stays at 3.
  release_vec(vec, counting_drop);
  EXPECT_EQ(released().size(), 3u);
}

TEST_F(RecordsRelease, NestedVectorsOfTextsReleaseEveryText) {
  auto inner1 = cv_to_ffi(std::vector<CDisposableString>{cv_to_ffi("a"), cv_to_ffi("b")});
  auto inner2 = cv_to_ffi(std::vector<CDisposableString>{cv_to_ffi("c")});
  // The expected order goes through one inner vector completely before the next: a, b, then c. The
  // addresses are read now because the inner arrays are gone after the release.
  const std::vector<char *> expected{inner1.array[0].text, inner1.array[1].text,
                                     inner2.array[0].text};
  auto vec = cv_to_ffi(std::vector<CVec<CDisposableString>>{inner1, inner2});

  release_vec(vec, counting_drop);
  EXPECT_EQ(released(), expected);
  EXPECT_EQ(vec.array, nullptr);
}

TEST_F(RecordsRelease, MovedStringReleasesItsTextOnce) {
  // The record is a plain struct, so copying it shares the text. Ownership begins when a
  // DisposableString is built from it.
  const CDisposableString record = cv_to_ffi("moved");
  {
    DisposableString first(record, counting_drop);
    const DisposableString second(std::move(first));
    // The source of a move must give up its pointer, because its destructor still runs at the end
    // of the block and would release the text a second time.
    EXPECT_EQ(first.record().text, nullptr);
    EXPECT_EQ(second.record().text, record.text);
  }
  EXPECT_EQ(released(), std::vector<char *>{record.text});
}

TEST_F(RecordsRelease, MoveAssignmentReleasesTheOverwrittenText) {
  const CDisposableString old_text = cv_to_ffi("old");
  const CDisposableString new_text = cv_to_ffi("new");
  {
    DisposableString target(old_text, counting_drop);
    DisposableString source(new_text, counting_drop);
    target = std::move(source);
    // Checked inside the block, so the old text must go during the assignment itself and not when
    // the target is destroyed.
    EXPECT_EQ(released(), std::vector<char *>{old_text.text});
  }
  // At the end of the block the moved-from source adds nothing, and the target releases the text
  // it took over.
  EXPECT_EQ(released(), (std::vector<char *>{old_text.text, new_text.text}));
}

// ---- Unpack and Pack --------------------------------------------------------------

TEST(RecordsUnpack, TextsBecomeLossyUtf8Copies) {
  struct Case {
    const char *name;
    const char *text;
    std::string expected;
  };
  // The truncated case ends in E2 82, the first two bytes of a three-byte sequence. The pair
  // becomes one replacement character, not one for each byte.
  const Case cases[] = {
      {"null", nullptr, ""},
      {"ascii", "plain", "plain"},
      {"valid multibyte", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"stray byte", "x\xFFy", "x" + kReplacement + "y"},
      {"truncated sequence", "end\xE2\x82", "end" + kReplacement},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const DisposableString owned(c.text == nullptr ? CDisposableString{nullptr}
                                                   : cv_to_ffi(c.text));
    // unpack copies out of a record that it does not own. The text stays alive in the
    // DisposableString until the end of this pass and is freed there.
    EXPECT_EQ(unpack(owned.record()), c.expected);
  }
}

TEST(RecordsUnpack, VectorsBecomeListsOfTheirUnpackedElements) {
  const DisposableVec<CVec<int32_t>> numbers(cv_to_ffi(std::vector<CVec<int32_t>>{
      cv_to_ffi(std::vector<int32_t>{1, 2}), cv_to_ffi(std::vector<int32_t>{3})}));
  EXPECT_EQ(unpack(numbers.record()), (std::vector<std::vector<int32_t>>{{1, 2}, {3}}));

  const DisposableVec<CDisposableString> texts(
      cv_to_ffi(std::vector<CDisposableString>{cv_to_ffi("one"), cv_to_ffi("tw\xFF")}));
  EXPECT_EQ(unpack(texts.record()), (std::vector<std::string>{"one", "tw" + kReplacement}));

  // A null array with size 0 stands for an empty list, so it must not be treated as an error or
  // read.
  EXPECT_TRUE(unpack(CVec<int32_t>{nullptr, 0}).empty());
}

TEST(RecordsPack, ListRoundTripsThroughAView) {
  const std::vector<std::vector<int32_t>> lists{{}, {42}, {7, -1, 0, 2147483647}};
  for (const auto &list : lists) {
    SCOPED_TRACE(::testing::PrintToString(list));
    const auto packed = pack(list);
    // The view borrows the memory held by the packed list, which therefore has to outlive it.
    const CVecView<int32_t> view = packed.view();
    ASSERT_EQ(view.size, list.size());
    // Packing makes its own copy, so the addresses must differ. Empty lists are left out because
    // both pointers may then be null and equal.
    if (!list.empty()) {
      EXPECT_NE(view.array, list.data());
    }
    // What a native function would hand back: its own malloc'd copy.
    const DisposableVec<int32_t> returned(
        cv_to_ffi(std::vector<int32_t>(view.array, view.array + view.size)));
    EXPECT_EQ(unpack(returned.record()), list);
  }
}

// ---- Native conversions -------------------------------------------------------------

TEST(RecordsConversion, RectAndPointKeepTheirFieldOrder) {
  // All four values differ, so two swapped fields cannot go unnoticed.
  const Rect rect = cv_to_ffi(cv::Rect(1, 2, 3, 4));
  EXPECT_EQ(rect.x, 1);
  EXPECT_EQ(rect.y, 2);
  EXPECT_EQ(rect.width, 3);
  EXPECT_EQ(rect.height, 4);
  const Point2i point = cv_to_ffi(cv::Point(5, 6));
  EXPECT_EQ(point.x, 5);
  EXPECT_EQ(point.y, 6);
}

// ---- Encoding and decoding ---------------------------------------------------------

TEST(RecordsImageCodec, LosslessFormatsRoundTripByteForByte) {
  struct Case {
    const char *ext;
    std::string signature;
  };
  const Case cases[] = {
      {".png", std::string("\x89PNG\r\n\x1A\n", 8)},
      {".bmp", "BM"},
  };
  // Unequal sides expose swapped rows and columns. A row is 5 * 3 = 15 bytes, which BMP pads to
  // 16, so the decoded bytes match only if the padding is dropped again.
  const Mat source = handle_of(testing::random_image(7, 5, CV_8UC3, 11));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ext);
    auto encoded = source.image_encode(c.ext, {});
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    const auto &bytes = encoded.value();
    // This has to stop the test when it fails, because the next line reads as many bytes as the
    // signature is long.
    ASSERT_GE(bytes.size(), c.signature.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + c.signature.size()), c.signature);

    const Mat decoded = Mat::image_decode(bytes, kImreadColor);
    EXPECT_EQ(decoded.rows(), 7);
    EXPECT_EQ(decoded.cols(), 5);
    EXPECT_EQ(decoded.cv_type(), kCV_8UC3);
    EXPECT_EQ(bytes_of(decoded.data()), bytes_of(source.data()));
  }
}

TEST(RecordsImageCodec, WriteParametersReachTheEncoder) {
  const Mat flat = handle_of(cv::Mat::zeros(64, 64, CV_8UC3));
  // The parameters are a flat list of identifier and value pairs. If they were lost on the way,
  // both calls would give the same size and one of the two bounds would fail.
  auto stored = flat.image_encode(".png", {cv::IMWRITE_PNG_COMPRESSION, 0});
  auto packed = flat.image_encode(".png", {cv::IMWRITE_PNG_COMPRESSION, 9});
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(packed.ok());
  // Level 0 stores the 12,288 sample bytes; level 9 squeezes the zeros.
  EXPECT_GT(stored.value().size(), 12288u);
  EXPECT_LT(packed.value().size(), 1000u);
}

TEST(RecordsImageCodec, ZeroByteInTheExtensionIsRefusedBeforeEncoding) {
  struct Case {
    std::string ext;
    const char *message;
  };
  // The lengths are given explicitly because a string built from the bare literal would end at its
  // first zero byte. The positions in the messages count from 0, so the zero after ".pn" is at 3.
  const Case cases[] = {
      {std::string("\0png", 4), "nul byte found in provided data at position: 0"},
      {std::string(".pn\0g", 5), "nul byte found in provided data at position: 3"},
  };
  const Mat source = handle_of(testing::random_image(2, 2, CV_8UC3, 3));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const auto encoded = source.image_encode(c.ext, {cv::IMWRITE_PNG_COMPRESSION, 1});
    // The refusal comes back as an error result, unlike the unknown extension in the next test,
    // which throws.
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().text(), c.message);
  }
}

// An extension with no encoder is not an error result: OpenCV's exception
// reaches the caller of image_encode, like any native function's.
TEST(RecordsImageCodec, UnknownExtensionRaisesOpenCvsException) {
  const Mat source = handle_of(testing::random_image(2, 2, CV_8UC3, 5));
  try {
    (void)source.image_encode(".nosuchformat", {});
    FAIL() << "no exception";
  } catch (const cv::Exception &e) {
    // err holds the bare message, while what() wraps it with version, place and code. That is why
    // this can be an exact comparison and the one below is a search.
    EXPECT_EQ(e.err, "could not find encoder for the specified extension");
    EXPECT_EQ(e.func, "imencode");
    // Reading the text through the base class shows that a caller who catches only std::exception
    // still gets OpenCV's message.
    const std::exception &as_std = e;
    EXPECT_NE(std::string(as_std.what()).find("could not find encoder"), std::string::npos);
  }
}

TEST(RecordsImageCodec, UndecodableBytesGiveAnEmptyHandle) {
  const std::string junk = "this is not an image";
  const Mat decoded = Mat::image_decode(
      {reinterpret_cast<const uint8_t *>(junk.data()), junk.size()}, kImreadColor);
  EXPECT_EQ(decoded.rows(), 0);
  EXPECT_EQ(decoded.cols(), 0);
  EXPECT_FALSE(decoded.is_valid());
}

// No bytes at all fail OpenCV's own precondition rather than decoding to
// nothing.
TEST(RecordsImageCodec, NoBytesRaiseOpenCvsAssertion) {
  try {
    (void)Mat::image_decode({}, kImreadColor);
    FAIL() << "no exception";
  } catch (const cv::Exception &e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    // For a failed CV_Assert, err is the source text of the condition, here that the buffer is not
    // empty.
    EXPECT_EQ(e.err, "!buf.empty()");
  }
}

// ---- Histogram comparison ---------------------------------------------------------

cv::Mat histogram(std::vector<float> bins) { return cv::Mat(bins, true); }

TEST(RecordsCompareHist, RefusedHistogramsGiveOpenCvsTextNotAnException) {
  struct Case {
    const char *name;
    cv::Mat hist1;
    cv::Mat hist2;
    int32_t method;
    const char *condition;
  };
  const Case cases[] = {
      {"different sizes", cv::Mat::ones(8, 1, CV_32F), cv::Mat::ones(16, 1, CV_32F),
       cv::HISTCMP_CORREL, "(-215:Assertion failed) A.size == arrays[i0]->size"},
      {"different types", cv::Mat::ones(8, 1, CV_32F), cv::Mat::ones(8, 1, CV_64F),
       cv::HISTCMP_CORREL,
       "(-215:Assertion failed) H1.type() == H2.type() && H1.depth() == CV_32F"},
      {"8-bit bins", cv::Mat::ones(8, 1, CV_8U), cv::Mat::ones(8, 1, CV_8U), cv::HISTCMP_CORREL,
       "(-215:Assertion failed) H1.type() == H2.type() && H1.depth() == CV_32F"},
      {"unknown method", cv::Mat::ones(8, 1, CV_32F), cv::Mat::ones(8, 1, CV_32F), 99,
       "(-5:Bad argument) Unknown comparison method in function 'compareHist'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Mat h1 = handle_of(c.hist1);
    const Mat h2 = handle_of(c.hist2);
    // The optional lets the result be created inside EXPECT_NO_THROW and used after it.
    std::optional<Result<double>> result;
    EXPECT_NO_THROW(result.emplace(h1.compare_hist(h2, c.method)));
    // EXPECT_NO_THROW lets the test go on after an exception, and the optional would then be
    // empty. This stops the test before it is dereferenced.
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    const std::string &text = result->error().text();
    // rfind from position 0 can match only at the very start, so this is a prefix test. The
    // version that follows the bracket varies, hence the search for the condition on its own.
    EXPECT_EQ(text.rfind("OpenCV(", 0), 0u) << text;
    EXPECT_NE(text.find(c.condition), std::string::npos) << text;
  }
}

// Correlation and intersection give the same value either way round. Chi-square divides by the
// first histogram, so its pair of cases, 2.0 and 2.5, is what would reveal swapped arguments.
TEST(RecordsCompareHist, ComparesInArgumentOrder) {
  struct Case {
    const char *name;
    std::vector<float> hist1;
    std::vector<float> hist2;
    int32_t method;
    double expected;
  };
  const Case cases[] = {
      {"identical, correlation", {1, 2, 3}, {1, 2, 3}, cv::HISTCMP_CORREL, 1.0},
      // Deviations from the mean 2 are (-1, 0, 1) and (1, 0, -1): -2 / sqrt(2 * 2).
      {"reversed, correlation", {1, 2, 3}, {3, 2, 1}, cv::HISTCMP_CORREL, -1.0},
      // Sum of (h1 - h2)^2 / h1: 1/1 + 0/2 + 4/4.
      {"chi-square", {1, 2, 4}, {2, 2, 2}, cv::HISTCMP_CHISQR, 2.0},
      // Swapped, the divisor is the other histogram: 1/2 + 0/2 + 4/2.
      {"chi-square swapped", {2, 2, 2}, {1, 2, 4}, cv::HISTCMP_CHISQR, 2.5},
      // Sum of the smaller bins: 1 + 2 + 2.
      {"intersection", {1, 2, 4}, {2, 2, 2}, cv::HISTCMP_INTERSECT, 5.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The bins are copied into a one-column CV_32F matrix, the depth that compareHist requires.
    const Mat h1 = handle_of(histogram(c.hist1));
    const Mat h2 = handle_of(histogram(c.hist2));
    const auto result = h1.compare_hist(h2, c.method);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_NEAR(result.value(), c.expected, 1e-9);
  }
}

} // namespace
} // namespace tovarel
