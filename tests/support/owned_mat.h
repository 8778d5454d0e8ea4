// A native result held the way the caller side holds it: released with
// cv_mat_drop when the test is done with it.
#ifndef TOVAREL_TESTS_SUPPORT_OWNED_MAT_H
#define TOVAREL_TESTS_SUPPORT_OWNED_MAT_H

#include "native/cv_abi.h"

#include <memory>

namespace tovarel::testing {

struct DropMat {
  void operator()(cv::Mat *mat) const { cv_mat_drop(mat); }
};
using Owned = std::unique_ptr<cv::Mat, DropMat>;

} // namespace tovarel::testing

#endif
