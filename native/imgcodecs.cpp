// Native image-file functions: reading and writing files, encoding to and
// decoding from memory.
#include "native/cv_abi.h"
#include "native/records.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <memory>
#include <vector>

extern "C" {

cv::Mat *cv_imread(const char *path, int32_t mode) {
  auto *mat = new cv::Mat();
  try {
    *mat = cv::imread(cv::String(path == nullptr ? "" : path), mode);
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
  std::vector<uchar> buffer(bytes, bytes + count);
  // A one-column 8-bit header over the copy, as cv::imdecode expects.
  cv::imdecode(cv::Mat(buffer), mode, mat.get());
  return mat.release();
}

} // extern "C"
