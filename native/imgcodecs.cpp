// Native image-file functions: reading and writing files, encoding to and
// decoding from memory.
#include "native/cv_abi.h"
#include "native/png/png_chunks.h"
#include "native/png/png_fast_decode.h"
#include "native/png/png_fast_encode.h"
#include "native/records.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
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

bool is_png(std::string_view head) {
  return head.size() >= png_chunks::kSignature.size() &&
         std::equal(png_chunks::kSignature.begin(), png_chunks::kSignature.end(),
                    reinterpret_cast<const uint8_t *>(head.data()));
}

// The whole file, or nothing when it cannot be read to its end.
std::vector<uint8_t> bytes_of(const cv::String &path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = file.tellg();
  if (!file || size <= 0)
    return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.seekg(0);
  file.read(reinterpret_cast<char *>(bytes.data()), size);
  if (file.gcount() != size)
    return {};
  return bytes;
}

// Whether cv::imwrite would pick its PNG writer for `path`: its extension,
// compared without case.
bool names_png(const cv::String &path) {
  uint64_t length = 0;
  const char *ext = cv_write_extension(path.c_str(), &length);
  return length == 4 && std::tolower(uchar(ext[1])) == 'p' && std::tolower(uchar(ext[2])) == 'n' &&
         std::tolower(uchar(ext[3])) == 'g';
}

// What libpng's writer does when the file cannot be opened or written: false.
bool write_file(const cv::String &path, const std::vector<uint8_t> &bytes) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

} // namespace

extern "C" {

const char *cv_write_extension(const char *path, uint64_t *length) {
  // As OpenCV's findEncoder reads it: from the last dot, the letters and
  // digits that follow, at most 128.
  const char *dot = path == nullptr ? nullptr : std::strrchr(path, '.');
  *length = 0;
  if (dot == nullptr)
    return nullptr;
  size_t letters = 0;
  while (letters < 128 && std::isalnum(uchar(dot[1 + letters])))
    ++letters;
  *length = 1 + letters;
  return dot;
}

cv::Mat *cv_imread(const char *path, int32_t mode) {
  auto *mat = new cv::Mat();
  try {
    const cv::String file(path == nullptr ? "" : path);
    if (is_special_file(file.c_str()))
      return mat;
    const std::string head = head_of(file);
    if (refused(head, mode))
      return mat;
    if (mode == cv::IMREAD_COLOR && is_png(head)) {
      std::vector<uint8_t> bytes = bytes_of(file);
      if (png_fast_decode(bytes.data(), bytes.size(), *mat))
        return mat;
    }
    *mat = cv::imread(file, mode);
  } catch (...) {
    delete mat;
    throw;
  }
  return mat;
}

bool cv_imwrite(const char *path, const cv::Mat *mat, const int32_t *params, uint64_t count) {
  const cv::String file(path == nullptr ? "" : path);
  if (count == 0 && names_png(file) && mat->type() == CV_8UC3 && !mat->empty())
    return write_file(file, png_fast_encode(*mat));
  const std::vector<int> settings(params, params + count);
  return cv::imwrite(file, *mat, settings);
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
