// The difference image: the second input paled, the differing regions boxed
// in magenta, written to the output path.
//
//   picture = the second input, each sample mapped from 0..255 onto the band
//             kBandLower..kBandUpper, converted to HSV, its saturation moved
//             by kSaturationShift per cent (trunc(-10 * 2.55) = -25 levels),
//             and converted back;
//   boxes   = the native box search's canvas of the difference's regions
//             (its look: native/kernels/difference_look.h);
//   image   = boxes * kBoxesWeight + picture * kPictureWeight, saturated.
#ifndef TOVAREL_SRC_DIFFERENCE_IMAGE_H
#define TOVAREL_SRC_DIFFERENCE_IMAGE_H

#include "imaging/mat.h"
#include "imaging/result.h"
#include "src/command_line.h"
#include "src/output_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovarel {

namespace look {

// The backdrop: paled into a middle band and slightly desaturated, so that
// the boxes stand out on any picture.
inline constexpr int32_t kBandLower = 80;
inline constexpr int32_t kBandUpper = 200;
inline constexpr int32_t kToHsv = kColorBgr2Hsv;
inline constexpr int32_t kSaturationShift = -10; // per cent
inline constexpr int32_t kFromHsv = kColorHsv2Bgr;

// The blend of boxes and picture.
inline constexpr double kBoxesWeight = 0.3;
inline constexpr double kPictureWeight = 0.7;

// With --boxes all, differing pixels at most this many columns and rows
// apart are boxed together: a glyph's strokes and the glyphs of a word in
// screen text (gaps of one to four pixels) make one box, while changes a few
// words apart keep their own.
inline constexpr int32_t kGroupReach = 5;

} // namespace look

// Draws the picture, which carries what each box drawn on it covers; `mode`
// picks the boxes, as drawn_areas lists them. Both images are taken over and
// released as soon as the drawing no longer needs them, which keeps the
// run's peak memory down.
[[nodiscard]] PictureWithBoxes draw_difference_image(Mat backdrop, Mat difference,
                                                     BoxMode mode = BoxMode::edges);

// What each box drawn for a difference covers, without drawing: boxes
// around its edges, or around every group of differing pixels (pixels at
// most look::kGroupReach apart, across or diagonally, are one group).
[[nodiscard]] std::vector<Rect> drawn_areas(const Mat &difference, BoxMode mode);

// Writes the picture, which it releases once written; returns the written
// file's canonical path, or the image-writing error (the output path then as
// it was). Stops when the written file's path cannot be made canonical or is
// not valid UTF-8.
[[nodiscard]] Result<std::string> write_difference_image(Mat picture, const OutputTarget &output);

} // namespace tovarel

#endif
