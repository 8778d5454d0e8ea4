// The difference image: the second input paled, the differing regions boxed
// in magenta, written to the output path.
#ifndef TOVAREL_SRC_DIFFERENCE_IMAGE_H
#define TOVAREL_SRC_DIFFERENCE_IMAGE_H

#include "imaging/mat.h"
#include "imaging/result.h"
#include "src/command_line.h"
#include "src/output_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace tovarel {

// Draws and writes the difference image; returns the written file's canonical
// path, or the image-writing error (the output path then as it was). Stops when the written file's
// path cannot be made canonical or is not valid UTF-8. Both images are taken over and released as
// soon as the drawing no longer needs them, which keeps the run's peak memory down. When `drawn` is
// not null it receives the boxes drawn on the picture.
// `mode` picks the boxes, as difference_boxes gives them.
[[nodiscard]] Result<std::string> write_difference_image(Mat backdrop, Mat difference,
                                                         const OutputTarget &output,
                                                         std::vector<Rect> *drawn = nullptr,
                                                         BoxMode mode = BoxMode::edges);

// The picture alone, before it is written.
[[nodiscard]] Mat draw_difference_image(Mat backdrop, Mat difference,
                                        std::vector<Rect> *drawn = nullptr,
                                        BoxMode mode = BoxMode::edges);

// The boxes drawn for a difference, as cv::Rect gives them (the fill covers
// columns x..x+width and rows y..y+height): around its edges, or around every
// group of differing pixels (pixels at most look::kGroupReach apart, across
// or diagonally, are one group). Every box drawn comes from here.
[[nodiscard]] std::vector<Rect> difference_boxes(const Mat &difference, BoxMode mode);

} // namespace tovarel

#endif
