// The look of the boxes on the difference image, which the native box search
// (native/imgproc.cpp) draws:
//
//   boxes = on black, for every contour of Canny's edges of the difference
//           (thresholds kCannyLow, kCannyHigh) the bounding box of its
//           polygon simplified to within kPolygonEpsilon pixels, outlined in
//           kBoxOutline and filled with kBoxFill.
//
// The picture under them and the blend of the two are the driver's steps,
// with their constants beside them (src/difference_image.h). The box
// constants are read here rather than passed through the C ABI, which would
// widen every box function for values that never change.
#ifndef TOVAREL_NATIVE_DIFFERENCE_LOOK_H
#define TOVAREL_NATIVE_DIFFERENCE_LOOK_H

#include "native/cv_abi.h"

namespace tovarel::look {

inline constexpr int kCannyLow = 100;
inline constexpr int kCannyHigh = 200;
inline constexpr double kPolygonEpsilon = 3.0;
inline constexpr Scalar kBoxOutline{255, 0, 255, 0}; // magenta, blue-green-red
inline constexpr Scalar kBoxFill{150, 0, 150, 0};    // darker magenta

} // namespace tovarel::look

#endif
