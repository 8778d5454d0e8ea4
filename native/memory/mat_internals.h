// The two places where the program reaches past cv::Mat's documented
// interface into its fields: whether a matrix alone owns its memory, and
// turning the first rows of an allocation into a matrix of their own.
//
// Written for OpenCV 4.6's matrix layout (the `u` record with its reference
// count, `flags`, `dataend` and `datalimit`). Another version may lay them
// out or use them otherwise: the build stops here, so that these lines are
// checked against its core/mat.hpp before they are trusted.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_MEMORY_MAT_INTERNALS_H
#define TOVAREL_NATIVE_MEMORY_MAT_INTERNALS_H

#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>

static_assert(CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR == 6,
              "native/memory/mat_internals.h was written for OpenCV 4.6's cv::Mat fields");

// True when `mat` is a whole, continuous matrix and the only one that refers
// to its memory, so that writing over it changes no other matrix.
inline bool owns_memory_alone(const cv::Mat &mat) {
  return mat.isContinuous() && mat.u != nullptr && mat.u->refcount == 1 && !mat.isSubmatrix();
}

// Makes `rows`, the first rows of a larger matrix, a whole matrix as imread's
// is: a view keeps its parent's data end, up to which OpenCV's filters read
// border pixels (Mat::locateROI), and the program takes a matrix that is part
// of another for a view it may not crop or write over. The rows after it stay
// allocated, unused, until the matrix is released.
inline void make_whole(cv::Mat &rows) {
  rows.flags &= ~cv::Mat::SUBMATRIX_FLAG;
  rows.dataend = rows.datalimit = rows.data + rows.total() * rows.elemSize();
}

#endif
