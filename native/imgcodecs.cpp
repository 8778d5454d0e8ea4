// Native image-file functions: reading and writing files, encoding to and
// decoding from memory.
#include "native/cv_abi.h"
#include "native/records.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <memory>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Debian's OpenCV reads DICOM through GDCM, which aborts the whole process
// (a failed assert, not an exception) on some malformed files. Screenshots
// are never DICOM, so a file with its signature ("DICM" at byte 128) is not
// given to the decoder and reads as undecodable, in every build alike.
constexpr size_t kDicomSignatureAt = 128;

bool has_dicom_signature(const uint8_t *bytes, size_t count) {
  return count >= kDicomSignatureAt + 4 &&
         std::memcmp(bytes + kDicomSignatureAt, "DICM", 4) == 0;
}

bool has_dicom_signature(const cv::String &path) {
  std::ifstream file(path, std::ios::binary);
  uint8_t head[kDicomSignatureAt + 4];
  return file.read(reinterpret_cast<char *>(head), sizeof head) &&
         has_dicom_signature(head, sizeof head);
}

} // namespace

extern "C" {

cv::Mat *cv_imread(const char *path, int32_t mode) {
  auto *mat = new cv::Mat();
  try {
    const cv::String file(path == nullptr ? "" : path);
    if (!has_dicom_signature(file))
      *mat = cv::imread(file, mode);
  } catch (...) {
    delete mat;
    throw;
  }
  return mat;
}

bool cv_imwrite(const char *path, const cv::Mat *mat, const int32_t *params,
                uint64_t count) {
  const std::vector<int> settings(params, params + count);
  return cv::imwrite(cv::String(path == nullptr ? "" : path), *mat, settings);
}

void cv_imencode(const char *ext, const cv::Mat *mat, const int32_t *params, uint64_t count,
                 EncodedImage *out) {
  const std::vector<int> settings(params, params + count);
  std::vector<uchar> bytes;
  if (cv::imencode(cv::String(ext == nullptr ? "" : ext), *mat, bytes, settings)) {
    out->buffer = cv_to_ffi(bytes);
    out->status = true;
  } else {
    out->buffer = {nullptr, 0};
    out->status = false;
  }
}

cv::Mat *cv_imdecode(const uint8_t *bytes, uint64_t count, int32_t mode) {
  auto mat = std::make_unique<cv::Mat>();
  if (has_dicom_signature(bytes, count))
    return mat.release();
  std::vector<uchar> buffer(bytes, bytes + count);
  // A one-column 8-bit header over the copy, as cv::imdecode expects.
  cv::imdecode(cv::Mat(buffer), mode, mat.get());
  return mat.release();
}

} // extern "C"
