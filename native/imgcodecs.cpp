// Native image-file functions: reading and writing files, encoding to and
// decoding from memory.
#include "native/cv_abi.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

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

void cv_imencode(const char *, const cv::Mat *, const int32_t *, uint64_t,
                 EncodedImage *) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

cv::Mat *cv_imdecode(const uint8_t *, uint64_t, int32_t) {
  CV_Error(cv::Error::StsNotImplemented, "not built yet");
}

} // extern "C"
