// Image files and in-memory encodings on the caller side: reading, writing,
// encoding and decoding.
#include "imaging/cstring.h"
#include "imaging/errors.h"
#include "imaging/mat.h"
#include "imaging/records.h"

namespace tovarel {

Result<Mat> Mat::from_path(std::string_view path, int32_t mode) {
  auto cpath = path_to_cstring(path);
  if (!cpath)
    return cpath.error();
  // The pointer is borrowed from cpath, which lives until the return and so outlasts the native
  // call.
  return adopt(cv_imread(cpath.value().c_str(), mode));
}

Status Mat::write_to_file(std::string_view path, std::vector<int32_t> params) const {
  auto cpath = path_to_cstring(path);
  if (!cpath)
    return cpath.error();
  if (!cv_imwrite(cpath.value().c_str(), inner_, params.data(), params.size()))
    return CvError(CvError::Kind::UnknownError, std::string(kUnableToSave)).to_error();
  return success();
}

Result<EncodedFile> Mat::encode_for_file(std::string_view path, std::vector<int32_t> params) const {
  auto cpath = path_to_cstring(path);
  if (!cpath)
    return cpath.error();
  // The record starts as a failure without bytes, so a call that fills in nothing reads as one
  // that failed.
  EncodedImage encoded{false, {nullptr, 0}};
  cv_imwrite_encode(cpath.value().c_str(), inner_, params.data(), params.size(), &encoded);
  // The buffer goes to its owner before the status is looked at, so the failing return passes
  // through the same owner as the successful one.
  DisposableVec<uint8_t> buffer(encoded.buffer);
  if (!encoded.status)
    return CvError(CvError::Kind::UnknownError, std::string(kUnableToSave)).to_error();
  // The owner itself is moved into the result, so the encoded bytes are not copied. image_encode
  // instead unpacks them into a vector.
  return EncodedFile(std::move(buffer));
}

Result<std::vector<uint8_t>> Mat::image_encode(std::string_view ext,
                                               std::vector<int32_t> params) const {
  auto cext = to_cstring(ext);
  if (!cext)
    return cext.error();
  EncodedImage encoded{false, {nullptr, 0}};
  cv_imencode(cext.value().c_str(), inner_, params.data(), params.size(), &encoded);
  const DisposableVec<uint8_t> buffer(encoded.buffer);
  if (!encoded.status)
    return CvError(CvError::Kind::UnknownError, std::string(kUnableToEncode)).to_error();
  return unpack(buffer.record());
}

ChangeMarks Mat::change_marks() const {
  CVec<uint8_t> bits{nullptr, 0};
  EncodedImage png{false, {nullptr, 0}};
  cv_mat_change_marks(inner_, &bits, &png);
  // Both buffers have an owner before either is unpacked, so an exception while the first is
  // copied leaves neither without one.
  const DisposableVec<uint8_t> bits_buffer(bits);
  const DisposableVec<uint8_t> png_buffer(png.buffer);
  return {unpack(bits_buffer.record()), unpack(png_buffer.record())};
}

std::string write_extension(const std::string &path) {
  uint64_t length = 0;
  const char *ext = cv_write_extension(path.c_str(), &length);
  // std::string cannot be built from a null pointer, so null becomes the empty text. Otherwise
  // exactly `length` bytes are copied, with no need for a terminator.
  return ext == nullptr ? std::string() : std::string(ext, static_cast<size_t>(length));
}

Mat Mat::image_decode(std::span<const uint8_t> bytes, int32_t mode) {
  return adopt(cv_imdecode(bytes.data(), bytes.size(), mode));
}

} // namespace tovarel
