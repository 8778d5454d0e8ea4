// The difference image: the second input paled, the differing regions boxed
// in magenta, written to the output path.
#ifndef TOVAREL_SRC_DIFFERENCE_IMAGE_H
#define TOVAREL_SRC_DIFFERENCE_IMAGE_H

#include "imaging/mat.h"
#include "imaging/result.h"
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
[[nodiscard]] Result<std::string> write_difference_image(Mat backdrop, Mat difference,
                                                         const OutputTarget &output,
                                                         std::vector<Rect> *drawn = nullptr);

// The picture alone, before it is written.
[[nodiscard]] Mat draw_difference_image(Mat backdrop, Mat difference,
                                        std::vector<Rect> *drawn = nullptr);

} // namespace tovarel

#endif
