// Native image-file functions: reading and writing files, encoding to and
// decoding from memory.
#include "native/cv_abi.h"
#include "native/records.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

// Files that OpenCV 4.6 would decode unsafely are not given to the decoder
// and read as undecodable, in every build alike:
// - DICOM ("DICM" at byte 128): Debian's OpenCV reads it through GDCM, which
//   aborts the whole process (a failed assert, not an exception) on some
//   malformed files. Screenshots are never DICOM.
// - PAM with an alpha channel (DEPTH 2 or 4), read in any mode but as
//   stored: the conversion fills only part of each row and leaves the rest
//   of the image as uninitialised memory, so the result would vary from run
//   to run.
constexpr size_t kDicomSignatureAt = 128;
constexpr size_t kHeadSize = 4096;

bool is_dicom(std::string_view head) {
  return head.size() >= kDicomSignatureAt + 4 && head.substr(kDicomSignatureAt, 4) == "DICM";
}

bool is_pam_with_alpha(std::string_view head) {
  if (head.size() < 3 || head.substr(0, 2) != "P7" || !std::isspace(uchar(head[2])))
    return false;
  const size_t end = head.find("ENDHDR");
  std::istringstream header{std::string(head.substr(3, end == head.npos ? end : end - 3))};
  for (std::string word; header >> word;) {
    int depth = 0;
    if (word == "DEPTH" && header >> depth)
      return depth == 2 || depth == 4;
  }
  return false;
}

bool refused(std::string_view head, int32_t mode) {
  return is_dicom(head) || (mode != cv::IMREAD_UNCHANGED && is_pam_with_alpha(head));
}

// A FIFO, a socket or a device would block the read or never end it; such a
// path reads as undecodable without being opened. Anything that stat cannot
// see is left to the decoder, which reports it as it always has.
bool is_special_file(const char *path) {
  struct stat status {};
  if (stat(path, &status) != 0)
    return false;
  return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode) ||
         S_ISBLK(status.st_mode);
}

std::string head_of(const cv::String &path) {
  std::ifstream file(path, std::ios::binary);
  std::string head(kHeadSize, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return head;
}

} // namespace

extern "C" {

cv::Mat *cv_imread(const char *path, int32_t mode) {
  auto *mat = new cv::Mat();
  try {
    const cv::String file(path == nullptr ? "" : path);
    if (!is_special_file(file.c_str()) && !refused(head_of(file), mode))
      *mat = cv::imread(file, mode);
  } catch (...) {
    delete mat;
    throw;
  }
  return mat;
}

bool cv_imwrite(const char *path, const cv::Mat *mat, const int32_t *params, uint64_t count) {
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
  const std::string_view head(reinterpret_cast<const char *>(bytes),
                              std::min<uint64_t>(count, kHeadSize));
  if (refused(head, mode))
    return mat.release();
  std::vector<uchar> buffer(bytes, bytes + count);
  // A one-column 8-bit header over the copy, as cv::imdecode expects.
  cv::imdecode(cv::Mat(buffer), mode, mat.get());
  return mat.release();
}

} // extern "C"
