// Native image-file functions: reading and writing files, encoding to and
// decoding from memory.
#include "native/cv_abi.h"
#include "native/kernels/kernels.h"
#include "native/opencv_temp_files.h"
#include "native/png/png_chunks.h"
#include "native/png/png_fast_decode.h"
#include "native/png/png_fast_encode.h"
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
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <streambuf>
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

// An input file, opened once and read only through its descriptor, so that
// what was checked is what is read: a name swapped for a FIFO between a
// check and a second open would block the read for ever. Opened without
// blocking (a FIFO's open would wait for a writer) and kept only when it is
// a regular file; a FIFO, a socket, a device or a folder reads as
// undecodable, as does a path that cannot be opened.
class InputFile {
public:
  explicit InputFile(const char *path) {
    do
      fd_ = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    struct stat status {};
    if (fd_ >= 0 && fstat(fd_, &status) == 0 && S_ISREG(status.st_mode))
      size_ = uint64_t(status.st_size);
  }
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  ~InputFile() {
    if (fd_ >= 0)
      close(fd_);
  }

  [[nodiscard]] bool regular() const { return size_.has_value(); }
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] uint64_t size() const { return size_.value_or(0); }

  // Up to `count` bytes from the start.
  [[nodiscard]] std::string head(size_t count) const {
    std::string bytes(count, '\0');
    size_t done = 0;
    while (done < count) {
      const ssize_t got = pread(fd_, bytes.data() + done, count - done, off_t(done));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      done += size_t(got);
    }
    bytes.resize(done);
    return bytes;
  }

  // A name that opens this very file, whatever becomes of its path.
  [[nodiscard]] std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
  int fd_ = -1;
  std::optional<uint64_t> size_;
};

// OpenCV names the file it was given in what it writes on std::cerr
// ("imread_('...'): can't read data: ..."). It is given the descriptor's
// name, which is put back to the caller's path on the way out: each
// thread's pair of names, set while that thread's imread runs.
class RenamingBuffer : public std::streambuf {
public:
  explicit RenamingBuffer(std::streambuf *out) : out_(out) {}

  // Puts the buffer in front of std::cerr's, once for the process.
  static void install() {
    static const bool installed = [] {
      std::cerr.rdbuf(new RenamingBuffer(std::cerr.rdbuf()));
      return true;
    }();
    (void)installed;
  }

  // While alive, `from` is written as `to` on this thread.
  class Renaming {
  public:
    Renaming(const std::string &from, const std::string &to) {
      from_ = &from;
      to_ = &to;
    }
    Renaming(const Renaming &) = delete;
    Renaming &operator=(const Renaming &) = delete;
    ~Renaming() { from_ = to_ = nullptr; }
  };

protected:
  int overflow(int c) override {
    return c == traits_type::eof() ? traits_type::not_eof(c) : out_->sputc(char(c));
  }
  std::streamsize xsputn(const char *text, std::streamsize count) override {
    const std::string_view written(text, size_t(count));
    if (from_ == nullptr || written.find(*from_) == std::string_view::npos)
      return out_->sputn(text, count);
    std::string renamed(written);
    for (size_t at = renamed.find(*from_); at != std::string::npos;
         at = renamed.find(*from_, at + to_->size()))
      renamed.replace(at, from_->size(), *to_);
    out_->sputn(renamed.data(), std::streamsize(renamed.size()));
    return count;
  }
  int sync() override { return out_->pubsync(); }

private:
  std::streambuf *out_;
  static thread_local const std::string *from_;
  static thread_local const std::string *to_;
};

thread_local const std::string *RenamingBuffer::from_ = nullptr;
thread_local const std::string *RenamingBuffer::to_ = nullptr;

// OpenCV's reading of the open file: through its descriptor's name, which
// opens the same file (never the path again) and reads it in pieces, as
// imread does with any name, so every format gives the pixels it gives for
// the path; only where /proc is missing, from the bytes in memory.
cv::Mat read_with_opencv(const InputFile &input, const cv::String &path, int32_t mode) {
  const std::string name = input.name();
  if (access(name.c_str(), R_OK) != 0) {
    std::string bytes = input.head(size_t(input.size()));
    return cv::imdecode(cv::Mat(1, int(bytes.size()), CV_8U, bytes.data()), mode);
  }
  RenamingBuffer::install();
  const RenamingBuffer::Renaming renaming(name, path);
  return cv::imread(name, mode);
}

bool is_png(std::string_view head) {
  return head.size() >= png_chunks::kSignature.size() &&
         std::equal(png_chunks::kSignature.begin(), png_chunks::kSignature.end(),
                    reinterpret_cast<const uint8_t *>(head.data()));
}

// Whether cv::imwrite would pick its PNG writer for `path`: its extension,
// compared without case.
bool names_png(const cv::String &path) {
  uint64_t length = 0;
  const char *ext = cv_write_extension(path.c_str(), &length);
  return length == 4 && std::tolower(uchar(ext[1])) == 'p' && std::tolower(uchar(ext[2])) == 'n' &&
         std::tolower(uchar(ext[3])) == 'g';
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

// Whether a write takes the program's own PNG writer: the default
// settings, a three-channel 8-bit picture, a name that asks for PNG.
bool writes_fast_png(const cv::String &path, const cv::Mat &image, const std::vector<int> &params) {
  return params.empty() && names_png(path) && image.type() == CV_8UC3 && !image.empty();
}

// The bytes cv::imwrite(path, image, params) would write, encoded in memory
// by the same OpenCV writer with the same parameters (a write the
// program's own PNG writer takes is its callers'); false where cv::imwrite
// would return false. A writer's exception is told on standard error in
// cv::imwrite's words, naming `path`; the failure of cv::imencode's own
// check of the writer's answer is that false answer, as is an error the
// writer only recorded, which cv::imwrite never raises.
bool encode_as_written(const cv::String &path, const cv::Mat &image, const std::vector<int> &params,
                       std::vector<uchar> &bytes) {
  if (refused_before_writing(path, image, params.size()))
    return cv::imwrite(path, image, params);
  // A writer that fails leaves cv::imencode's temporary file behind.
  const OpenCVTempFiles temporary;
  try {
    if (!cv::imencode(path, image, bytes, params))
      return false;
  } catch (const cv::Exception &e) {
    // A writer that takes no 8-bit image (OpenEXR) is refused before any
    // file is opened: cv::imwrite raises that in its own words.
    if (e.func == "imencode" && e.err == "encoder->isFormatSupported(CV_8U)")
      return cv::imwrite(path, image, params);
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
bool write_file(const cv::String &path, std::span<const uchar> bytes) {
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
  auto mat = std::make_unique<cv::Mat>();
  const cv::String file(path == nullptr ? "" : path);
  const InputFile input(file.c_str());
  if (!input.regular())
    return mat.release();
  const std::string head = input.head(kHeadSize);
  if (refused(head, mode))
    return mat.release();
  if (mode == cv::IMREAD_COLOR && is_png(head) && png_fast_read(input.fd(), input.size(), *mat))
    return mat.release();
  *mat = read_with_opencv(input, file, mode);
  return mat.release();
}

bool cv_imwrite(const char *path, const cv::Mat *mat, const int32_t *params, uint64_t count) {
  const cv::String file(path == nullptr ? "" : path);
  const std::vector<int> settings(params, params + count);
  if (writes_fast_png(file, *mat, settings)) {
    const PngBytes png = png_fast_encode(*mat);
    return write_file(file, {png.data(), png.size()});
  }
  std::vector<uchar> bytes;
  errno = 0;
  if (!encode_as_written(file, *mat, settings, bytes)) {
    errno = 0;
    return false;
  }
  return write_file(file, bytes);
}

void cv_imwrite_encode(const char *path, const cv::Mat *mat, const int32_t *params, uint64_t count,
                       EncodedImage *out) {
  const cv::String file(path == nullptr ? "" : path);
  const std::vector<int> settings(params, params + count);
  if (writes_fast_png(file, *mat, settings)) {
    out->buffer = png_fast_encode(*mat).release(); // the picture's bytes are not copied
    out->status = true;
    return;
  }
  std::vector<uchar> bytes;
  const bool encoded = encode_as_written(file, *mat, settings, bytes);
  out->status = encoded;
  out->buffer = encoded ? cv_to_ffi(bytes) : CVec<uint8_t>{nullptr, 0};
}

void cv_imencode(const char *ext, const cv::Mat *mat, const int32_t *params, uint64_t count,
                 EncodedImage *out) {
  const std::vector<int> settings(params, params + count);
  std::vector<uchar> bytes;
  const OpenCVTempFiles temporary;
  if (cv::imencode(cv::String(ext == nullptr ? "" : ext), *mat, bytes, settings)) {
    out->buffer = cv_to_ffi(bytes);
    out->status = true;
  } else {
    out->buffer = {nullptr, 0};
    out->status = false;
  }
}

void cv_mat_change_marks(const cv::Mat *difference, CVec<uint8_t> *bits, EncodedImage *png) {
  CV_Assert(difference->depth() == CV_8U && difference->channels() <= 4 && difference->dims == 2 &&
            !difference->empty());
  const std::vector<uint8_t> plane = change_bits(*difference);
  png->buffer = png_marks_encode(plane.data(), difference->rows, difference->cols).release();
  png->status = true;
  *bits = cv_to_ffi(plane);
}

cv::Mat *cv_imdecode(const uint8_t *bytes, uint64_t count, int32_t mode) {
  auto mat = std::make_unique<cv::Mat>();
  const std::string_view head(reinterpret_cast<const char *>(bytes),
                              std::min<uint64_t>(count, kHeadSize));
  if (refused(head, mode))
    return mat.release();
  std::vector<uchar> buffer(bytes, bytes + count);
  const OpenCVTempFiles temporary;
  // A one-column 8-bit header over the copy, as cv::imdecode expects.
  cv::imdecode(cv::Mat(buffer), mode, mat.get());
  return mat.release();
}

} // extern "C"
