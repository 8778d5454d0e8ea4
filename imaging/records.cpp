// Caller side of the boundary records: encoding, decoding and histogram
// comparison, which hand back malloc'd records.
#include "imaging/mat.h"

namespace tovarel {

Result<std::vector<uint8_t>> Mat::image_encode(std::string_view, std::vector<int32_t>) const {
  return Error("not built yet");
}

Mat Mat::image_decode(std::span<const uint8_t> bytes, int32_t mode) {
  return adopt(cv_imdecode(bytes.data(), bytes.size(), mode));
}

Result<double> Mat::compare_hist(const Mat &, int32_t) const { return Error("not built yet"); }

} // namespace tovarel
