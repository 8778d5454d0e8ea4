// Reading the run's images: an input or a mask, or stopping (the one way the
// driver reads an image file), and both inputs of a run at once.
#ifndef TOVAREL_SRC_READ_IMAGES_H
#define TOVAREL_SRC_READ_IMAGES_H

#include "imaging/mat.h"
#include "imaging/result.h"
#include "src/messages.h"

#include <string>
#include <string_view>
#include <utility>

namespace tovarel {

// Reads the image at `path` in colour mode (8-bit, three channels).
// - A path that cannot be resolved: for an input, the run ends with the OS
//   error; for a mask the program stops, since a mask is the run's own
//   setting rather than what it compares.
// - A path the imaging layer refuses stops the program.
// - A file that exists but does not decode ends the run with an error:
//   reporting two undecodable files as matching would be a failure reported
//   as success, and a mask that does not decode is reported the same way
//   rather than left to the size precondition of the mask operation.
[[nodiscard]] Result<Mat> read_image(std::string_view path, messages::ImageRole role);

using Inputs = std::pair<Mat, Mat>;

// Both inputs, each read as read_image reads an input, with every outcome
// as if the first were read before the second: the first input's failure
// wins, and the decoders' messages come out whole and in order. Two inputs
// with the same bytes are decoded once, and the second is decoded on a
// spare core when there is one.
[[nodiscard]] Result<Inputs> load_inputs(const std::string &first_path,
                                         const std::string &second_path);

} // namespace tovarel

#endif
