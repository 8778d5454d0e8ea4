// The image handle: the one way the rest of the program holds an image.
//
// A Mat owns one native OpenCV matrix and releases it exactly once, through
// cv_mat_drop. It can be moved (the source is left empty: no native matrix,
// zero numbers) but not copied. Its four numbers are read from the native
// matrix once, when the handle is made (adopt), and never refreshed. All of
// it is private, so that nothing outside the handle can replace or release
// the matrix; tests reach the pointer through tovarel::testing::MatInsides.
//
// Every image method has the same shape: read the fields it needs, make one
// native call, adopt the result. OpenCV errors raised inside a native call
// (cv::Exception, a std::exception) are not caught here: they reach the
// caller of the method. The methods live where their names lead: files and
// encodings in imaging/imgcodecs.cpp, image processing and histograms in
// imaging/imgproc.cpp, the lifecycle, accessors and operators in
// imaging/mat.cpp, the allocator in imaging/memory.cpp.
//
// Not every operation is the driver's. with_size, zeros, eye, from_buffer,
// solid_color, image_encode, image_decode, cv_type, total, elem_size,
// elem_size1, step1, clone, pale, boxes_picture() const &,
// add_weighted with an image it leaves alone, apply_alpha_mask,
// alpha_equal, convert_3c_to_4c, add_mask_to_diff, compare_hist and the
// operators ^, &, | and ~ are there for the layer's completeness: together
// they cover the whole native boundary, each one tested, so that a feature
// can take one up without widening the boundary first.
//
// The read modes, type codes and colour conversion codes that methods take
// are OpenCV's, copied in native/cv_codes.h.
#ifndef TOVAREL_IMAGING_MAT_H
#define TOVAREL_IMAGING_MAT_H

#include "imaging/records.h"
#include "imaging/result.h"
#include "native/cv_abi.h"
#include "native/cv_codes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarel {

using CMat = cv::Mat;

struct Size {
  int32_t width;
  int32_t height;
  bool operator==(const Size &) const = default;
};

// Makes every image made from now on take its memory from the program's
// allocator: huge pages for large images, and the memory of a released image
// reused by the next one. Call once at start-up, before any image exists.
void use_page_allocator();

// Makes memory that the program frees stay with it for the next image
// instead of going back to the system: a pair's buffers (files, rows,
// images) are then reused by the next pair rather than mapped, faulted in
// and zeroed again. Without it a released image's memory goes back at once,
// so that what one pair has finished with never adds to its last steps.
// Call once, before any thread starts.
void keep_freed_memory();
// Makes every thread allocate from malloc's one heap, so that a run's
// address space stays close to the memory it uses. Call once, before any
// thread starts.
void share_one_heap();

// The extension by which write_to_file picks the format for `path`: its last
// dot and the letters and digits after it; empty when it has no dot.
[[nodiscard]] std::string write_extension(const std::string &path);

namespace testing {
struct MatInsides;
}
struct PictureWithBoxes;
struct BoxesToDraw;
// An encoded file's bytes, as the native writer handed them over: a large
// picture's file is never copied on its way to the disk.
class EncodedFile {
public:
  explicit EncodedFile(DisposableVec<uint8_t> bytes) noexcept : bytes_(std::move(bytes)) {}
  [[nodiscard]] std::span<const uint8_t> bytes() const noexcept {
    return {bytes_.record().array, bytes_.record().size};
  }

private:
  DisposableVec<uint8_t> bytes_;
};

struct ChangeMarks;

// The threads OpenCV's own parallel loops may use, the calling one included
// (1: none but the caller).
void set_imaging_threads(int32_t count);

class Mat {
public:
  Mat(const Mat &) = delete;
  Mat &operator=(const Mat &) = delete;
  Mat(Mat &&other) noexcept;
  Mat &operator=(Mat &&other) noexcept;
  ~Mat();

  // ---- Construction -------------------------------------------------------

  // An empty matrix (0 x 0, one channel, no data).
  static Mat new_empty();
  static Mat with_size(int32_t rows, int32_t cols, int32_t type);
  static Mat zeros(int32_t rows, int32_t cols, int32_t type);
  static Mat eye(int32_t rows, int32_t cols, int32_t type);
  // A handle over the caller's bytes, which it neither copies nor owns: they
  // must outlive the handle and hold rows * cols * element size bytes.
  static Mat from_buffer(int32_t rows, int32_t cols, int32_t type, std::span<uint8_t> bytes);
  // A new image of one colour.
  static Mat solid_color(int32_t rows, int32_t cols, int32_t type, Scalar colour);

  // ---- Image files ----------------------------------------------------------

  // Reads an image file. A file that cannot be read or decoded gives an
  // empty handle, not an error; the error is for a path that cannot become
  // a C string.
  [[nodiscard]] static Result<Mat> from_path(std::string_view path, int32_t mode);
  // Writes the image in the format the path's extension names.
  [[nodiscard]] Status write_to_file(std::string_view path, std::vector<int32_t> params) const;
  // The bytes write_to_file would write at `path`, made in memory; the
  // same error where it would fail to encode. Nothing is written.
  [[nodiscard]] Result<EncodedFile> encode_for_file(std::string_view path,
                                                    std::vector<int32_t> params) const;
  // Encodes the image in the format `ext` (".png") names.
  [[nodiscard]] Result<std::vector<uint8_t>> image_encode(std::string_view ext,
                                                          std::vector<int32_t> params) const;
  // The changed pixels of this 8-bit difference (any sample not zero).
  [[nodiscard]] ChangeMarks change_marks() const;
  // Decodes an image from bytes; bytes that decode to nothing give an empty
  // handle.
  static Mat image_decode(std::span<const uint8_t> bytes, int32_t mode);

  // ---- Accessors --------------------------------------------------------------

  // Read once when the handle was made; 0 in a moved-from handle.
  [[nodiscard]] int32_t cols() const { return cols_; }
  [[nodiscard]] int32_t rows() const { return rows_; }
  [[nodiscard]] int32_t depth() const { return depth_; }
  [[nodiscard]] int32_t channels() const { return channels_; }

  // The pixel bytes, in place: total() * elem_size() bytes from the start of
  // the native data. Valid while the handle lives.
  [[nodiscard]] std::span<const uint8_t> data() const;
  [[nodiscard]] int32_t cv_type() const;
  [[nodiscard]] uint64_t total() const;
  [[nodiscard]] uint64_t elem_size() const;
  [[nodiscard]] uint64_t elem_size1() const;
  [[nodiscard]] uint64_t step1(int32_t index) const;
  [[nodiscard]] Size size() const { return {cols_, rows_}; }
  [[nodiscard]] bool is_valid() const;
  // A second handle over the same pixel memory, which it neither copies nor
  // keeps alive: valid only while this handle's matrix lives. Despite its
  // name it is an alias, a view: a copy of the samples is deep_copy().
  [[nodiscard]] Mat clone() const;

  // ---- Difference rendering -----------------------------------------------

  [[nodiscard]] Mat narrow_colour_band(int32_t lower, int32_t upper) const;
  [[nodiscard]] Mat cvt_color(int32_t code) const;
  void change_hsv_values(int32_t amount);
  // The three steps above (the band, to HSV and back with the saturation
  // shift between) at once, in this image's memory when it is its own, each
  // colour worked out once: the same bytes.
  void pale(int32_t lower, int32_t upper, int32_t to_hsv, int32_t from_hsv,
            int32_t saturation_shift);
  // Memory of its own for this image: a copy of its samples when another
  // image shares them, so that it can be written over.
  void own_memory();
  // The same paling in this image's own memory (own_memory), a share of its
  // rows at a time, while any of `shares` is left: threads that call it at
  // once on this handle with the same counter (0 before the first call) pale
  // the image between them; only the samples change.
  void pale_shares(int32_t &next_share, int32_t shares, int32_t lower, int32_t upper,
                   int32_t to_hsv, int32_t from_hsv, int32_t saturation_shift);
  // A black canvas of this image's size and type with the bounding boxes of
  // its edges drawn in magenta.
  [[nodiscard]] Mat boxes_picture() const &;
  // The boxes boxes_picture draws, found in this image's memory (the image
  // is consumed), to be drawn by blend_boxes. `one_core_left`, when set, is
  // called at most once, on this thread, when the rest of the search runs
  // on this thread alone; it must not throw.
  [[nodiscard]] BoxesToDraw boxes_to_draw(const std::function<void()> &one_core_left = {}) &&;
  // The areas boxes_picture would list, without the canvas.
  [[nodiscard]] std::vector<Rect> drawn_areas() const;
  // The bounding boxes of the groups of pixels with a sample that is not
  // zero, pixels at most `reach` apart (across or diagonally) in one group.
  [[nodiscard]] std::vector<Rect> change_boxes(int32_t reach) const;
  // The areas change_boxes_to_draw's boxes cover when drawn.
  [[nodiscard]] std::vector<Rect> change_areas(int32_t reach) const;
  // A box around each group of change_boxes, to be drawn by blend_boxes
  // instead of the edges' boxes (the image is consumed).
  [[nodiscard]] BoxesToDraw change_boxes_to_draw(int32_t reach) &&;
  // This picture blended with the boxes as add_weighted(boxes_weight, picture,
  // picture_weight) blends a black canvas with them drawn on it, as
  // boxes_picture draws them; made in this picture's place and memory (it
  // is consumed), without the canvas.
  [[nodiscard]] Mat blend_boxes(const BoxesToDraw &boxes, double boxes_weight,
                                double picture_weight) &&;
  // The number of pixels with a sample that is not zero.
  [[nodiscard]] uint64_t count_nonzero_pixels() const;
  [[nodiscard]] Mat add_weighted(double alpha, const Mat &other, double beta) const;
  // The same blend, made in `other`'s place and memory (it is consumed), so
  // that blending adds no image.
  [[nodiscard]] Mat add_weighted(double alpha, Mat &&other, double beta) const;

  // ---- Masking --------------------------------------------------------------

  [[nodiscard]] Mat apply_alpha_mask(const Mat &mask) const;
  [[nodiscard]] Mat apply_bw_mask(const Mat &mask) const;
  // Zeroes every sample inside the rectangles (clipped to the image), in
  // place.
  void blank_rects(std::span<const Rect> rects);
  // A new image with its own copy of the samples (clone() shares them).
  [[nodiscard]] Mat deep_copy() const;
  // A second image on the same samples, which keeps them alive: nothing is
  // copied, and a write in place into either (blank_rects) shows in both;
  // own_memory() first gives the one written its own copy.
  [[nodiscard]] Mat share() const;
  [[nodiscard]] bool alpha_equal() const;
  [[nodiscard]] Mat convert_3c_to_4c() const;
  [[nodiscard]] Mat add_mask_to_diff(const Mat &mask, Scalar colour, int32_t threshold) const;

  // ---- Histograms -------------------------------------------------------------

  // cv::compareHist of this histogram and `other`; OpenCV's error text when
  // it refuses them.
  [[nodiscard]] Result<double> compare_hist(const Mat &other, int32_t method) const;

  // ---- Bitwise operators ------------------------------------------------------
  // The consuming forms (both operands moved in) release their operands, the
  // right one first; the borrowing forms leave them as they were.

  friend Mat operator^(Mat &&lhs, Mat &&rhs);
  friend Mat operator^(const Mat &lhs, const Mat &rhs);
  friend Mat operator&(Mat &&lhs, Mat &&rhs);
  friend Mat operator&(const Mat &lhs, const Mat &rhs);
  friend Mat operator|(Mat &&lhs, Mat &&rhs);
  friend Mat operator|(const Mat &lhs, const Mat &rhs);
  friend Mat operator~(Mat &&operand);
  friend Mat operator~(const Mat &operand);

  // In place: each sample of this image XORed with `other`'s, in this
  // image's own memory (a new image would cost a first touch of every page).
  // Raises as the XOR does for operands of another size or type, and then
  // leaves this image as it was.
  Mat &operator^=(const Mat &other);

  // The handle-making rule: the one way a native result becomes a handle.
  // Takes ownership of `native` and reads its rows, cols, depth and channels.
  static Mat adopt(CMat *native);

private:
  friend struct testing::MatInsides;

  Mat() = default;
  void release() noexcept;
  // Fills an empty native matrix made here, then adopts it.
  template <class Fill> static Mat filled(Fill fill);

  // The native matrix, owned; null only in a moved-from handle.
  CMat *inner_ = nullptr;
  int32_t cols_ = 0;
  int32_t rows_ = 0;
  int32_t depth_ = 0;
  int32_t channels_ = 0;
};

// A picture and, for each box drawn on it in drawing order, the pixels it
// covers: its fill and its outline, cut by the picture's edges.
struct PictureWithBoxes {
  Mat picture;
  std::vector<Rect> areas;
};

// Boxes in drawing order, on a canvas of `rows` x `cols` of `type`.
struct BoxesToDraw {
  std::vector<Rect> boxes;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t type = 0;

  // For each box, the pixels it covers: its fill and its outline, cut by
  // the canvas's edges.
  [[nodiscard]] std::vector<Rect> drawn_areas() const;
};

// The changed pixels of a difference: `bits` one bit a pixel, rows of
// (cols + 7) / 8 bytes, the first pixel in a byte's high bit; `png` a PNG
// file of them, an opaque magenta mark on a transparent ground.
struct ChangeMarks {
  std::vector<uint8_t> bits;
  std::vector<uint8_t> png;
};

template <class Fill> Mat Mat::filled(Fill fill) {
  Mat destination = new_empty();
  fill(destination.inner_);
  return adopt(std::exchange(destination.inner_, nullptr));
}

// Releases an image ahead of its scope's end, leaving the handle empty.
inline void discard(Mat &image) { Mat released = std::move(image); }

} // namespace tovarel

#endif
