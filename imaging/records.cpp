// Caller side of the boundary records: native texts, and the image methods
// that hand back malloc'd records (encoding, histogram comparison).
#include "imaging/records.h"

#include "imaging/cstring.h"
#include "imaging/errors.h"
#include "imaging/mat.h"
#include "imaging/utf8.h"

namespace tovarel {

Unpack<CDisposableString>::Output
Unpack<CDisposableString>::unpack(const CDisposableString &record) {
  return record.text == nullptr ? std::string() : lossy_utf8(record.text);
}

Result<std::vector<uint8_t>> Mat::image_encode(std::string_view ext,
                                               std::vector<int32_t> params) const {
  auto cext = to_cstring(ext);
  if (!cext)
    return cext.error();
  EncodedImage encoded{false, {nullptr, 0}};
  cv_imencode(cext.value().c_str(), inner, params.data(), params.size(), &encoded);
  const DisposableVec<uint8_t> buffer(encoded.buffer);
  if (!encoded.status)
    return CvError(CvError::Kind::UnknownError, std::string(kUnableToEncode)).to_error();
  return unpack(buffer.record());
}

Mat Mat::image_decode(std::span<const uint8_t> bytes, int32_t mode) {
  return adopt(cv_imdecode(bytes.data(), bytes.size(), mode));
}

Result<double> Mat::compare_hist(const Mat &other, int32_t method) const {
  return into_result(from_callback<double>(
      [&](CResult<double> *out) { cv_compare_hist(inner, other.inner, method, out); }));
}

} // namespace tovarel
