// The C ABI of the native imaging functions, written on OpenCV.
//
// This header is the whole boundary between the caller side (imaging/) and
// OpenCV. It includes no OpenCV or C++ standard header: the matrix is the
// opaque type cv::Mat, held only through pointers.
//
// Ownership, for every function below:
// - A function that returns a cv::Mat* returns a new matrix made with `new`;
//   the caller owns it and releases it with cv_mat_drop.
// - A function with a `dst` argument fills a matrix that the caller made
//   (usually empty, with cv_mat_new) and still owns.
// - Every other matrix and every C string argument is borrowed for the call;
//   no function but cv_mat_drop frees, keeps or takes over what it is given.
// - Texts and arrays handed back in records (CDisposableString, CVec) are
//   allocated with malloc; the caller releases them with c_drop and
//   cv_vec_drop.
//
// Errors: a failed precondition raises OpenCV's cv::Exception (a failed
// CV_Assert carries code -215, the condition text, the function name and the
// source file). The exception is allowed to travel through these functions to
// the caller, so none of them is noexcept and native/ is compiled as C++ with
// exceptions on. The only functions that catch it are those that report
// through a CResult, which carry its text instead.
#ifndef TOVAREL_NATIVE_CV_ABI_H
#define TOVAREL_NATIVE_CV_ABI_H

#include <stddef.h>
#include <stdint.h>

namespace cv {
class Mat;
}

// A colour handed to a native function by value: blue, green, red and a
// fourth component, which the functions of this program ignore.
struct Scalar {
  int32_t blue;
  int32_t green;
  int32_t red;
  int32_t fourth;
};

// A text made by native code, NUL-terminated, allocated with malloc; null
// means no text.
struct CDisposableString {
  char *text;
};

// A value together with the text of a caught cv::Exception; `error.text` is
// null on success, and `value` is meaningless when it is not.
template <class T> struct CResult {
  T value;
  CDisposableString error;
};

// A vector made by native code: `array` is malloc'd (null when empty) and
// owned by the receiver, who releases it with cv_vec_drop.
template <class T> struct CVec {
  T *array;
  uint64_t size;
};

// A vector lent by the caller side for one call.
template <class T> struct CVecView {
  const T *array;
  uint64_t size;
};

struct EncodedImage {
  bool status;
  CVec<uint8_t> buffer;
};

struct Rect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

struct Point2i {
  int32_t x;
  int32_t y;
};

extern "C" {

// ---- Lifecycle and accessors -------------------------------------------

cv::Mat *cv_mat_new();
// Null does nothing.
void cv_mat_drop(cv::Mat *mat);

int32_t cv_mat_rows(const cv::Mat *mat);
int32_t cv_mat_cols(const cv::Mat *mat);
int32_t cv_mat_depth(const cv::Mat *mat);
int32_t cv_mat_channels(const cv::Mat *mat);
int32_t cv_mat_type(const cv::Mat *mat);
// The matrix's pixel memory (null for an empty matrix); valid while the
// matrix lives and is not reallocated.
uint8_t *cv_mat_data(const cv::Mat *mat);
uint64_t cv_mat_total(const cv::Mat *mat);
uint64_t cv_mat_elem_size(const cv::Mat *mat);
uint64_t cv_mat_elem_size1(const cv::Mat *mat);
uint64_t cv_mat_step1(const cv::Mat *mat, int32_t index);
bool cv_mat_is_valid(const cv::Mat *mat);

// ---- Constructors (each returns a new matrix) ---------------------------

// Allocated for the size and type; samples not set.
cv::Mat *cv_mat_new_with_size(int32_t rows, int32_t cols, int32_t type);
cv::Mat *cv_mat_zeros(int32_t rows, int32_t cols, int32_t type);
cv::Mat *cv_mat_eye(int32_t rows, int32_t cols, int32_t type);
// A header over the caller's bytes at `buf` (continuous rows). Nothing is
// copied and the bytes are not owned: they must outlive the matrix.
cv::Mat *cv_mat_from_buffer(int32_t rows, int32_t cols, int32_t type, uint8_t *buf);

// ---- Bitwise operations (dst receives a new matrix) ---------------------

void cv_mat_bitwise_xor(const cv::Mat *src1, const cv::Mat *src2, cv::Mat *dst);
void cv_mat_bitwise_and(const cv::Mat *src1, const cv::Mat *src2, cv::Mat *dst);
void cv_mat_bitwise_or(const cv::Mat *src1, const cv::Mat *src2, cv::Mat *dst);
void cv_mat_bitwise_not(const cv::Mat *src, cv::Mat *dst);

// ---- Image files and in-memory images -----------------------------------

// Returns a new matrix with what cv::imread gives; an empty one when the file
// cannot be read or decoded. Common PNG files are read in colour by a faster
// reader of the program's own, with the same result.
cv::Mat *cv_imread(const char *path, int32_t mode);
// What cv::imwrite returns; `params` holds `count` entries, borrowed. A
// three-channel 8-bit image written to a .png path with no parameters goes
// through a faster writer of the program's own: the file holds the same
// pixels as cv::imwrite's, in bytes of its own. The bytes are those of
// cv_imwrite_encode, written with every write checked: on false, errno is
// the operating system's reason, or 0 when the writer failed.
bool cv_imwrite(const char *path, const cv::Mat *mat, const int32_t *params, uint64_t count);
// Fills `out` with the bytes cv_imwrite would write at `path`, encoded in
// memory by the same writer with the same parameters, and writes nothing:
// status true and a malloc'd copy of the bytes, or status false with a null
// buffer where cv_imwrite would return false. What cv::imwrite raises
// before it writes (no writer for the extension, an empty matrix) is raised
// alike, and a writer's complaint goes to standard error in cv::imwrite's
// words, naming `path`.
void cv_imwrite_encode(const char *path, const cv::Mat *mat, const int32_t *params, uint64_t count,
                       EncodedImage *out);
// Fills `out`: status true and a malloc'd copy of the encoded bytes, or
// status false with a null buffer.
void cv_imencode(const char *ext, const cv::Mat *mat, const int32_t *params, uint64_t count,
                 EncodedImage *out);
// The changed pixels of `difference`, an 8-bit matrix of one to four
// channels (a pixel with any sample not zero): `bits` gets them one bit a
// pixel, rows of (cols + 7) / 8 bytes, the first pixel in a byte's high bit;
// `png` a PNG file of them, an opaque magenta mark where a bit is set and
// transparent elsewhere, with status true. Both malloc'd.
void cv_mat_change_marks(const cv::Mat *difference, CVec<uint8_t> *bits, EncodedImage *png);
// Returns a new matrix decoded from `count` bytes; empty when they decode to
// no image.
cv::Mat *cv_imdecode(const uint8_t *bytes, uint64_t count, int32_t mode);
// The extension by which cv::imwrite picks a writer for `path`: a pointer to
// the path's last dot (borrowed from `path`) and in `length` the dot and the
// letters and digits after it, at most 128 of them. Null and 0 when the path
// has no dot.
const char *cv_write_extension(const char *path, uint64_t *length);

// ---- Boundary records ---------------------------------------------------

// Null does nothing.
void c_drop(char *text);
// Releases a CVec: with depth above 1 its elements are CVecs themselves and
// are released first with depth - 1. Leaves the record null and 0, so a
// second call does nothing.
void cv_vec_drop(CVec<void> *vec, uint32_t depth);

// ---- Difference rendering -----------------------------------------------

// Returns a new matrix of `mat`'s size and type (8-bit, 3 channels) with
// every sample mapped linearly from 0..255 onto lower..upper.
cv::Mat *cv_mat_narrow_colour_band(const cv::Mat *mat, int32_t lower, int32_t upper);
void cv_cvt_color(const cv::Mat *mat, cv::Mat *dst, int32_t code);
// Changes channel 1 (saturation) of an 8-bit 3-channel HSV matrix in place by
// trunc(amount * 2.55) levels, clamped to 0..255; refuses any other kind of
// matrix.
void cv_mat_change_hsv_values(cv::Mat *mat, int32_t amount);
// The four steps above at once: every pixel of an 8-bit 3-channel `mat`
// through cv_mat_narrow_colour_band(lower, upper), cv_cvt_color(to_hsv),
// cv_mat_change_hsv_values(saturation_shift) and cv_cvt_color(from_hsv),
// to HSV and back from it (COLOR_BGR2HSV and the like), with the same bytes.
// Written over `mat` when it owns its memory alone, else into a new matrix
// that takes its place.
void cv_mat_pale_in_place(cv::Mat *mat, int32_t lower, int32_t upper, int32_t to_hsv,
                          int32_t from_hsv, int32_t saturation_shift);
// Gives `mat` memory of its own: a copy of its samples when another matrix
// shares them (or it is a view), so that it can be written over.
void cv_mat_own_memory(cv::Mat *mat);
// The same paling over `mat`, in its own memory (cv_mat_own_memory), one
// share of its rows at a time, while any of `shares` remains: each share is
// taken by raising `*next_share`, a counter that several threads calling at
// once with the same `mat` share (0 before the first call), so that between
// them they pale the whole image.
void cv_mat_pale_shares(cv::Mat *mat, int32_t *next_share, int32_t shares, int32_t lower,
                        int32_t upper, int32_t to_hsv, int32_t from_hsv, int32_t saturation_shift);
// Returns a new black canvas of `mat`'s size and type with the bounding boxes
// of the edges in `mat` drawn in magenta.
cv::Mat *cv_mat_boxes_picture(const cv::Mat *mat);
// The boxes cv_mat_boxes_picture draws, in drawing order, into `boxes`,
// found in `mat`'s own memory where it alone owns it: `mat` is spent, its
// samples left undefined. When `one_core_left` is not null it is called at
// most once, with `context`, on this thread, when the rest of the search
// runs on this thread alone, so that another thread can take the cores it
// leaves; it must not throw.
void cv_mat_difference_boxes_in_place(cv::Mat *mat, CVec<Rect> *boxes,
                                      void (*one_core_left)(void *context), void *context);
// For each of `count` boxes drawn on a canvas of `rows` x `cols`, in order,
// the pixels it covers: its fill and the outline's ring, cut by the
// canvas's edges.
void cv_boxes_drawn_areas(const Rect *boxes, uint64_t count, int32_t rows, int32_t cols,
                          CVec<Rect> *areas);
// `picture` blended as cv_mat_add_weighted_into(canvas, boxes_weight,
// picture, picture_weight) blends it, where the canvas is the `count` boxes
// drawn in order, as cv_mat_boxes_picture draws them, on a black canvas of
// `rows` x `cols` and `type`; without the canvas when the picture alone
// owns its memory and is of the canvas's size and type.
void cv_blend_boxes_into(const Rect *boxes, uint64_t count, int32_t rows, int32_t cols,
                         int32_t type, double boxes_weight, cv::Mat *picture,
                         double picture_weight);
// For each box cv_mat_boxes_picture draws, the pixels it covers, as
// cv_boxes_drawn_areas gives them.
void cv_mat_drawn_areas(const cv::Mat *mat, CVec<Rect> *areas);
// The bounding boxes, as cv::boundingRect gives them, of the groups of
// pixels of an 8-bit matrix that have a sample that is not zero: two such
// pixels at most `reach` columns and at most `reach` rows apart are in one
// group (reach 1: 8-connected components). Ordered by their top row, then
// their left column.
void cv_mat_change_boxes(const cv::Mat *mat, int32_t reach, CVec<Rect> *boxes);
// For each box of cv_mat_change_boxes, the pixels it covers when drawn on
// a canvas of `mat`'s size, as cv_boxes_drawn_areas gives them.
void cv_mat_change_areas(const cv::Mat *mat, int32_t reach, CVec<Rect> *areas);
// How many pixels of an 8-bit matrix have a sample that is not zero.
uint64_t cv_mat_count_nonzero_pixels(const cv::Mat *mat);
// Returns a new matrix: mat1 * alpha + mat2 * beta, saturated.
cv::Mat *cv_mat_add_weighted(const cv::Mat *mat1, double alpha, const cv::Mat *mat2, double beta,
                             int32_t type);
// The same blend of two matrices of one size and type, left in mat2: in its
// memory when mat2 alone owns it, otherwise in a new matrix that mat2 takes.
void cv_mat_add_weighted_into(const cv::Mat *mat1, double alpha, cv::Mat *mat2, double beta);
// Returns a new matrix of the size and type with every pixel `colour`.
cv::Mat *cv_mat_solid_color(int32_t rows, int32_t cols, int32_t type, Scalar colour);

// ---- Masking --------------------------------------------------------------

// Sets every sample inside each of the `count` rectangles to zero, in place;
// the rectangles are clipped to the matrix.
void cv_mat_blank_rects(cv::Mat *mat, const Rect *rects, uint64_t count);
// Its own copy of the samples, unlike cv_mat_from_buffer over `mat`'s data.
cv::Mat *cv_mat_copy(const cv::Mat *mat);
// A second matrix on the same samples, keeping them alive as long as either
// lives: nothing is copied, and neither owns the samples alone any more.
cv::Mat *cv_mat_share(const cv::Mat *mat);

// Returns a new matrix: `orig` with bits cleared where the 4-channel `mask`'s
// alpha is set.
cv::Mat *cv_apply_alpha_mask(const cv::Mat *orig, const cv::Mat *mask);
// Returns a new matrix: `orig` ANDed sample for sample with the 3-channel
// `mask`.
cv::Mat *cv_apply_bw_mask(const cv::Mat *orig, const cv::Mat *mask);
// 1 when every pixel's alpha (or single channel) equals the first pixel's,
// else 0.
int32_t cv_alpha_channel_equal(const cv::Mat *mat);
// Returns a new 8-bit 4-channel matrix with `mat`'s channels first and zeros
// after.
cv::Mat *cv_mat_convert_3c_to_4c(int32_t rows, int32_t cols, const cv::Mat *mat);
// Returns a new matrix: `orig` with `colour` ORed into every pixel where the
// mask's three bytes sum to more than `threshold`.
cv::Mat *cv_mat_add_mask_to_diff(int32_t rows, int32_t cols, int32_t type, const cv::Mat *orig,
                                 const cv::Mat *mask, Scalar colour, int32_t threshold);

// ---- Memory ---------------------------------------------------------------

// Makes every matrix made from now on take its memory from the program's
// allocator (huge pages, blocks reused between images). Called once, before
// any matrix exists and before any other thread starts.
void cv_use_page_allocator(void);
// Whether the program's allocator keeps the memory of released images for
// the next ones (true) or returns it to the system at once (false, the
// start): across many pairs reuse spares the faults of fresh memory, while
// one pair's last steps would only hold it resident.
void cv_keep_released_blocks(bool keep);

// ---- Threads --------------------------------------------------------------

// The threads OpenCV's parallel loops may use, the calling thread included;
// 1 (or less) runs them on the calling thread alone.
void cv_set_num_threads(int32_t count);

// ---- Histograms -----------------------------------------------------------

// The one function that catches OpenCV's exception: its text is returned in
// `out->error`.
void cv_compare_hist(const cv::Mat *hist1, const cv::Mat *hist2, int32_t method,
                     CResult<double> *out);

} // extern "C"

#endif
