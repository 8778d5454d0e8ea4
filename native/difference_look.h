// The look of the difference image, the whole recipe in one place:
//
//   picture = the second input, each sample mapped from 0..255 onto the band
//             kBandLower..kBandUpper, converted to HSV, its saturation moved
//             by kSaturationShift per cent (trunc(-10 * 2.55) = -25 levels),
//             and converted back;
//   boxes   = on black, for every contour of Canny's edges of the difference
//             (thresholds kCannyLow, kCannyHigh) the bounding box of its
//             polygon simplified to within kPolygonEpsilon pixels, outlined in
//             kBoxOutline and filled with kBoxFill;
//   image   = boxes * kBoxesWeight + picture * kPictureWeight, saturated.
//
// The driver (src/difference_image.cpp) applies the picture's and the
// blend's steps; the native box search (native/imgproc.cpp) takes the box
// constants from here rather than through the C ABI, which would widen every
// box function for values that never change. The header lives in native/,
// the lowest layer, because it is the one both sides can include; it holds
// no OpenCV type, so imaging/ and src/ stay free of OpenCV.
#ifndef TOVAREL_NATIVE_DIFFERENCE_LOOK_H
#define TOVAREL_NATIVE_DIFFERENCE_LOOK_H

#include "native/cv_abi.h"
#include "native/cv_codes.h"

#include <stdint.h>

namespace tovarel::look {

// The backdrop: paled into a middle band and slightly desaturated, so that
// the boxes stand out on any picture.
inline constexpr int32_t kBandLower = 80;
inline constexpr int32_t kBandUpper = 200;
inline constexpr int32_t kToHsv = kColorBgr2Hsv;
inline constexpr int32_t kSaturationShift = -10; // per cent
inline constexpr int32_t kFromHsv = kColorHsv2Bgr;

// The boxes around the differing regions.
inline constexpr int kCannyLow = 100;
inline constexpr int kCannyHigh = 200;
inline constexpr double kPolygonEpsilon = 3.0;
inline constexpr Scalar kBoxOutline{255, 0, 255, 0}; // magenta, blue-green-red
inline constexpr Scalar kBoxFill{150, 0, 150, 0};    // darker magenta
// With --boxes all, differing pixels at most this many columns and rows
// apart are boxed together: a glyph's strokes and the glyphs of a word in
// screen text (gaps of one to four pixels) make one box, while changes a few
// words apart keep their own.
inline constexpr int32_t kGroupReach = 5;

// The blend of the two.
inline constexpr double kBoxesWeight = 0.3;
inline constexpr double kPictureWeight = 0.7;

} // namespace tovarel::look

#endif
