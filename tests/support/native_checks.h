// Helpers of the tests that call the native boundary and the handle: an
// image as a handle, a window whose rows are apart, and OpenCV's assertion
// checked to the letter.
#ifndef TOVAREL_TESTS_SUPPORT_NATIVE_CHECKS_H
#define TOVAREL_TESTS_SUPPORT_NATIVE_CHECKS_H

#include "imaging/mat.h"
#include "tests/support/images.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace tovarel::testing {

// The tests' one door into the handle: its native matrix, to check what
// owns it and to read its pixels as OpenCV's matrix.
struct MatInsides {
  static CMat *inner(const Mat &image) { return image.inner_; }
};

// A handle of its own over a copy of `image`.
inline Mat handle_of(const cv::Mat &image) { return Mat::adopt(new cv::Mat(image.clone())); }

// A window into a larger random image, so that its rows are further apart
// than its width (by an odd number of bytes for 3-channel images): a kernel
// that walks the pixels as one run reads the parent's bytes between the rows.
inline cv::Mat row_view(int rows, int cols, int type, unsigned seed) {
  const cv::Mat parent = random_image(rows + 3, cols + 5, type, seed);
  cv::Mat view = parent(cv::Rect(2, 1, cols, rows));
  EXPECT_GT(view.step[0], view.cols * view.elemSize());
  return view;
}

// The cv::Exception that `call` raises; a test failure when it raises none.
inline cv::Exception raised_by(const std::function<void()> &call) {
  try {
    call();
  } catch (const cv::Exception &e) {
    return e;
  }
  ADD_FAILURE() << "no cv::Exception raised";
  return cv::Exception();
}

// A failed CV_Assert on exactly this condition text, in `function`, defined
// in a source file of native/: the parts of OpenCV's message that reach the
// report. Which file holds the function is the layout's business, not the
// test's.
inline void expect_assertion(const cv::Exception &e, const std::string &condition,
                             const std::string &function) {
  EXPECT_EQ(e.code, cv::Error::StsAssert);
  EXPECT_EQ(e.err, condition);
  EXPECT_EQ(e.func, function);
  const std::string_view file(e.file);
  EXPECT_TRUE(file.find("native/") != std::string_view::npos && file.ends_with(".cpp")) << e.file;
}

inline void expect_assertion(const std::function<void()> &call, const std::string &condition,
                             const std::string &function) {
  expect_assertion(raised_by(call), condition, function);
}

} // namespace tovarel::testing

#endif
