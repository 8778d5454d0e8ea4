// OpenCV's numeric codes that the caller side passes through the C ABI: read
// modes, matrix types and colour conversions. They are copied here so that
// imaging/ and src/ need no OpenCV header; native/cv_codes.cpp ties each one
// to OpenCV's own enum at compile time, so a copy cannot drift.
#ifndef TOVAREL_NATIVE_CV_CODES_H
#define TOVAREL_NATIVE_CV_CODES_H

#include <stdint.h>

namespace tovarel {

// Read modes of image files (cv::ImreadModes).
inline constexpr int32_t kImreadUnchanged = -1;
inline constexpr int32_t kImreadGrayscale = 0;
inline constexpr int32_t kImreadColor = 1;

// Matrix types: depth + 8 * (channels - 1).
inline constexpr int32_t kCV_8UC1 = 0;
inline constexpr int32_t kCV_8UC3 = 16;
inline constexpr int32_t kCV_8UC4 = 24;

// Colour conversions (cv::ColorConversionCodes).
inline constexpr int32_t kColorBgr2Hsv = 40;
inline constexpr int32_t kColorHsv2Bgr = 54;

} // namespace tovarel

#endif
