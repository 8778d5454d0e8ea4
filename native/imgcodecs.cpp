// Native image-file functions: reading and writing files, encoding to and
// decoding from memory.
#include "native/cv_abi.h"
#include "native/png_chunks.h"
#include "native/png_fast_decode.h"
#include "native/png_fast_encode.h"
#include "native/records.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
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

// Whether cv::imwrite would pick its PNG writer for `path`: as OpenCV's
// findEncoder does, the letters and digits after the path's last dot,
// compared without case.
bool names_png(const cv::String &path) {
  if (path.size() <= 1)
    return false;
  const char *ext = std::strrchr(path.c_str(), '.');
  if (ext == nullptr)
    return false;
  ++ext;
  size_t length = 0;
  while (length < 128 && std::isalnum(uchar(ext[length])))
    ++length;
  return length == 3 && std::tolower(uchar(ext[0])) == 'p' && std::tolower(uchar(ext[1])) == 'n' &&
         std::tolower(uchar(ext[2])) == 'g';
}

// Extensions whose OpenCV 4.6 encoders write only to a file (Sun raster,
// PFM, Radiance HDR, JPEG 2000, OpenEXR): cv::imencode has them write a
// temporary file of its own (in OPENCV_TEMP_PATH, else /tmp) and reads it
// back, and those writers ignore short writes, so a full temporary folder
// gives cut bytes. Their bytes are decoded once before they are trusted.
bool encoded_through_a_file(const cv::String &path) {
  const char *dot = std::strrchr(path.c_str(), '.');
  if (dot == nullptr)
    return false;
  std::string ext;
  for (const char *c = dot + 1; std::isalnum(uchar(*c)) && ext.size() < 128; ++c)
    ext += char(std::tolower(uchar(*c)));
  for (const char *listed : {"sr", "ras", "pfm", "hdr", "pic", "jp2", "exr"})
    if (ext == listed)
      return true;
  return false;
}

// Cut bytes may be none at all, which cv::imdecode refuses with an
// exception, or make a decoder raise one.
bool decodes_whole(const std::vector<uchar> &bytes, const cv::Mat &image) {
  if (bytes.empty())
    return false;
  try {
    const cv::Mat back = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    return back.rows == image.rows && back.cols == image.cols;
  } catch (const cv::Exception &) {
    return false;
  }
}

// How many parameter pairs cv::imwrite takes: OpenCV's setting
// OPENCV_IO_MAX_IMAGE_PARAMS, 50 unless set, read once as OpenCV reads it.
size_t max_image_params() {
  static const size_t limit = [] {
    const char *set = std::getenv("OPENCV_IO_MAX_IMAGE_PARAMS");
    return set == nullptr ? size_t{50} : size_t(std::strtoull(set, nullptr, 10));
  }();
  return limit;
}

// What cv::imwrite refuses with an exception before it opens any file: it
// is handed to cv::imwrite itself, which raises it in its own words.
bool refused_before_writing(const cv::String &path, const cv::Mat &image, size_t count) {
  const int channels = image.channels();
  return image.empty() || !cv::haveImageWriter(path) ||
         (channels != 1 && channels != 3 && channels != 4) || count > max_image_params() * 2;
}

// The bytes cv::imwrite(path, image, params) would write, encoded in memory
// by the same writer with the same parameters; false where cv::imwrite
// would return false. A writer's exception is told on standard error in
// cv::imwrite's words, naming `path`; the failure of cv::imencode's own
// check of the writer's answer is that false answer, as is an error the
// writer only recorded, which cv::imwrite never raises.
bool encode_as_written(const cv::String &path, const cv::Mat &image, const std::vector<int> &params,
                       std::vector<uchar> &bytes) {
  if (params.empty() && names_png(path) && image.type() == CV_8UC3 && !image.empty()) {
    bytes = png_fast_encode(image);
    return true;
  }
  if (refused_before_writing(path, image, params.size()))
    return cv::imwrite(path, image, params);
  try {
    if (!cv::imencode(path, image, bytes, params))
      return false;
  } catch (const cv::Exception &e) {
    if ((e.func == "imencode" && e.err == "code") || e.func == "throwOnEror")
      return false;
    std::cerr << "imwrite_('" << path << "'): can't write data: " << e.what() << std::endl;
    return false;
  } catch (...) {
    std::cerr << "imwrite_('" << path << "'): can't write data: unknown exception" << std::endl;
    return false;
  }
  return !encoded_through_a_file(path) || decodes_whole(bytes, image);
}

// Writes every byte to a new or emptied file at `path`; false with errno
// set when the file cannot be opened or a write or the close fails.
bool write_file(const cv::String &path, const std::vector<uchar> &bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0) {
      const int reason = wrote < 0 ? errno : ENOSPC;
      close(fd);
      errno = reason;
      return false;
    }
    done += size_t(wrote);
  }
  return close(fd) == 0;
}

} // namespace

extern "C" {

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
  std::vector<uchar> bytes;
  errno = 0;
  if (!encode_as_written(file, *mat, std::vector<int>(params, params + count), bytes)) {
    errno = 0;
    return false;
  }
  return write_file(file, bytes);
}

void cv_imwrite_encode(const char *path, const cv::Mat *mat, const int32_t *params, uint64_t count,
                       EncodedImage *out) {
  std::vector<uchar> bytes;
  const bool encoded = encode_as_written(cv::String(path == nullptr ? "" : path), *mat,
                                         std::vector<int>(params, params + count), bytes);
  out->status = encoded;
  out->buffer = encoded ? cv_to_ffi(bytes) : CVec<uint8_t>{nullptr, 0};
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
