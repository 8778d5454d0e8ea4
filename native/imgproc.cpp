// Native image-processing functions: colour conversion, difference rectangles, weighted blend,
// mask kernels' entry points (loops: native/kernels/mask_kernels.cpp), histogram comparison.
#include "native/cv_abi.h"
#include "native/kernels/box_drawing.h"
#include "native/kernels/difference_look.h"
#include "native/kernels/kernels.h"
#include "native/memory/mat_internals.h"
#include "native/ports/canny_edges.h"
#include "native/ports/contour_tree.h"
#include "native/records.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

// Whether any of the n bytes at p is not zero, folded in blocks so that the
// loop vectorises.
bool any_nonzero(const uchar *p, size_t n) {
  constexpr size_t kBlock = 64;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    uchar any = 0;
    for (size_t k = 0; k < kBlock; ++k)
      any |= p[i + k];
    if (any != 0)
      return true;
  }
  for (; i < n; ++i)
    if (p[i] != 0)
      return true;
  return false;
}

// The words below are read in memory order from their lowest byte.
static_assert(std::endian::native == std::endian::little);

// The index of the first byte of the n at p that is not zero, or n; eight
// bytes at a time, since a difference's rows are mostly long runs of zeros.
size_t first_nonzero(const uchar *p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word != 0)
      return i + size_t(__builtin_ctzll(word)) / 8; // little-endian: the first byte is the lowest
  }
  while (i < n && p[i] == 0)
    ++i;
  return i;
}

// One past the index of the last byte of the n at p that is not zero, or 0.
size_t end_of_nonzero(const uchar *p, size_t n) {
  size_t end = n;
  for (; end >= 8; end -= 8) {
    uint64_t word;
    std::memcpy(&word, p + end - 8, sizeof word);
    if (word != 0)
      return end - size_t(__builtin_clzll(word)) / 8;
  }
  while (end > 0 && p[end - 1] == 0)
    --end;
  return end;
}

// The part of an 8-bit image outside which every sample is zero, grown by a
// margin. Edges can only lie within a pixel of a non-zero sample, so Canny
// and the contour search see the same pixels in this part as in the whole
// image (beyond it there are only zeros, or the image's own border), and
// give the same edges and contours, in the same order. Empty when the image
// is all zero. A row is searched for its first and last non-zero bytes only
// outside the columns already known to hold one.
cv::Rect nonzero_part(const cv::Mat &image) {
  constexpr int kMargin = 4;
  const int channels = image.channels();
  const size_t row_bytes = static_cast<size_t>(image.cols) * static_cast<size_t>(channels);
  int top = image.rows;
  int bottom = -1;
  size_t left = row_bytes;
  size_t right = 0;
  for (int r = 0; r < image.rows; ++r) {
    const uchar *row = image.ptr<uchar>(r);
    if (!any_nonzero(row, row_bytes))
      continue;
    top = std::min(top, r);
    bottom = r;
    left = first_nonzero(row, left);
    right += end_of_nonzero(row + right, row_bytes - right);
  }
  if (bottom < 0)
    return {};
  const int x0 = std::max(0, static_cast<int>(left / static_cast<size_t>(channels)) - kMargin);
  const int x1 = std::min(
      image.cols, static_cast<int>((right - 1) / static_cast<size_t>(channels)) + 1 + kMargin);
  const int y0 = std::max(0, top - kMargin);
  const int y1 = std::min(image.rows, bottom + 1 + kMargin);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The box of a contour's simplified polygon; `polygon` is working memory,
// which approxPolyDP resizes in place, allocating only when a polygon
// outgrows all before it.
cv::Rect polygon_box(const std::vector<cv::Point> &contour, std::vector<cv::Point> &polygon) {
  cv::approxPolyDP(contour, polygon, tovarel::look::kPolygonEpsilon, true);
  return cv::boundingRect(polygon);
}

bool croppable(const cv::Mat &mat) {
  return mat.dims == 2 && !mat.empty() && !mat.isSubmatrix() && mat.depth() == CV_8U &&
         (mat.channels() == 1 || mat.channels() == 3);
}

// The boxes of the simplified polygons of the contours of Canny's edges, in
// the contours' order, as the whole-image calls give them: cv::findContours
// with RETR_TREE and CHAIN_APPROX_SIMPLE, whose result the contour search
// gives exactly, without OpenCV's search that grows with the square of the
// number of contours. Also the size of the edge map.
//
// A difference image is mostly zero, so for one that owns all of its memory
// the work is limited to the part that holds its non-zero samples (the edge
// map of an image is the image's size); Canny writes its edges straight into
// the contour search's framed working image, and each contour is reduced to
// its box as soon as it is found. When `spent` is set, the image is not read
// again once its edges are known, and its memory holds the contour search's
// map of borders. Other kinds of image take the whole-image calls, with
// OpenCV's own checks.
std::vector<cv::Rect> difference_boxes(const cv::Mat &mat, cv::Size &size, bool spent = false) {
  if (!croppable(mat)) {
    cv::Mat edges;
    canny_edges(mat, edges, tovarel::look::kCannyLow, tovarel::look::kCannyHigh);
    const std::vector<std::vector<cv::Point>> contours = find_contour_tree(edges, cv::Point(0, 0));
    size = edges.size();
    std::vector<cv::Rect> boxes(contours.size());
    std::vector<cv::Point> polygon;
    for (size_t i = 0; i < contours.size(); ++i)
      boxes[i] = polygon_box(contours[i], polygon);
    return boxes;
  }
  size = mat.size();
  const cv::Rect part = nonzero_part(mat);
  if (part.empty())
    return {};
  cv::Mat framed(part.height + 2, part.width + 2, CV_8UC1);
  clear_frame(framed);
  cv::Mat edges = framed(cv::Rect(1, 1, part.width, part.height));
  canny_edges(mat(part), edges, tovarel::look::kCannyLow, tovarel::look::kCannyHigh);
  std::span<uint8_t> spare;
  if (spent && owns_memory_alone(mat))
    spare = {mat.data, mat.total() * mat.elemSize()};
  std::vector<cv::Point> polygon;
  return find_framed_contour_boxes(
      framed, part.tl(), spare,
      [&polygon](const std::vector<cv::Point> &contour) { return polygon_box(contour, polygon); });
}

// Pixels of `row` with a sample that is not zero. A difference is mostly
// zero: runs of 16 pixels whose bytes OR to zero (a loop of a fixed length,
// which vectorises) are passed over, and only the others counted pixel by
// pixel.
template <int Channels> uint64_t count_in_row(const uchar *row, int cols) {
  constexpr size_t kRun = 16 * Channels;
  const size_t bytes = size_t(cols) * Channels;
  uint64_t count = 0;
  size_t i = 0;
  const auto count_pixels = [&count, row](size_t from, size_t to) {
    for (size_t p = from; p < to; p += Channels) {
      uchar any = 0;
      for (int k = 0; k < Channels; ++k)
        any |= row[p + size_t(k)];
      count += any != 0 ? 1 : 0;
    }
  };
  for (; i + kRun <= bytes; i += kRun) {
    uchar any = 0;
    for (size_t k = 0; k < kRun; ++k)
      any |= row[i + k];
    if (any != 0)
      count_pixels(i, i + kRun);
  }
  count_pixels(i, bytes);
  return count;
}

uint64_t count_nonzero_pixels(const cv::Mat &mat) {
  uint64_t count = 0;
  for (int r = 0; r < mat.rows; ++r) {
    const uchar *row = mat.ptr<uchar>(r);
    switch (mat.channels()) {
    case 1:
      count += count_in_row<1>(row, mat.cols);
      break;
    case 3:
      count += count_in_row<3>(row, mat.cols);
      break;
    case 4:
      count += count_in_row<4>(row, mat.cols);
      break;
    default:
      for (int c = 0; c < mat.cols; ++c) {
        uchar any = 0;
        for (int k = 0; k < mat.channels(); ++k)
          any |= row[size_t(c) * size_t(mat.channels()) + size_t(k)];
        count += any != 0 ? 1 : 0;
      }
    }
  }
  return count;
}

CVec<Rect> drawn_areas(const std::vector<cv::Rect> &boxes, cv::Size size) {
  std::vector<Rect> records;
  records.reserve(boxes.size());
  for (const cv::Rect &box : boxes)
    records.push_back(cv_to_ffi(drawn_area(box, size)));
  return cv_to_ffi(records);
}

cv::Scalar cv_scalar(const Scalar &colour) {
  return {double(colour.blue), double(colour.green), double(colour.red), double(colour.fourth)};
}

void draw_difference_boxes(cv::Mat &canvas, const std::vector<cv::Rect> &boxes) {
  draw_outlined_boxes(canvas, boxes, cv_scalar(tovarel::look::kBoxOutline),
                      cv_scalar(tovarel::look::kBoxFill));
}

} // namespace

extern "C" {

void cv_cvt_color(const cv::Mat *mat, cv::Mat *dst, int32_t code) {
  cv::cvtColor(*mat, *dst, code, 0);
}

// Every contour counts, holes included (RETR_TREE): a closed edge loop gives
// two nearly equal boxes. The box is that of the simplified polygon, and the
// filled box is drawn after the outline so only the outline's outer half
// shows.
cv::Mat *cv_mat_boxes_picture(const cv::Mat *mat) {
  cv::Size size;
  const std::vector<cv::Rect> boxes = difference_boxes(*mat, size);
  auto canvas = new_result(size.height, size.width, mat->type(), false);
  draw_difference_boxes(*canvas, boxes);
  return canvas.release();
}

void cv_mat_boxes_picture_in_place(cv::Mat *mat, CVec<Rect> *drawn) {
  cv::Size size;
  // The difference is not read once its edges are known: its memory, about
  // to take the canvas, can hold the contour search's working map.
  const std::vector<cv::Rect> boxes = difference_boxes(*mat, size, true);

  // The difference is not needed once its boxes are known: a matrix that
  // owns its memory alone takes the canvas there, sparing a fresh image.
  const bool reusable = mat->size() == size && owns_memory_alone(*mat);
  if (reusable)
    mat->setTo(cv::Scalar::all(0));
  else // a new matrix: assigning zeros() would write into the shared memory
    *mat = cv::Mat(size, mat->type(), cv::Scalar::all(0));
  draw_difference_boxes(*mat, boxes);
  // The very boxes just drawn, so that a list of them and the picture agree.
  if (drawn != nullptr)
    *drawn = drawn_areas(boxes, size);
}

void cv_mat_drawn_areas(const cv::Mat *mat, CVec<Rect> *areas) {
  cv::Size size;
  const std::vector<cv::Rect> boxes = difference_boxes(*mat, size);
  *areas = drawn_areas(boxes, size);
}

uint64_t cv_mat_count_nonzero_pixels(const cv::Mat *mat) {
  CV_Assert(mat->depth() == CV_8U);
  return count_nonzero_pixels(*mat);
}

void cv_mat_blank_rects(cv::Mat *mat, const Rect *rects, uint64_t count) {
  blank_rects(*mat, rects, count);
}

cv::Mat *cv_mat_copy(const cv::Mat *mat) { return new cv::Mat(mat->clone()); }

cv::Mat *cv_mat_add_weighted(const cv::Mat *mat1, double alpha, const cv::Mat *mat2, double beta,
                             int32_t type) {
  CV_Assert(mat1->size() == mat2->size());
  CV_Assert(mat1->type() == mat2->type());
  // cv::addWeighted writes every sample of a destination of the inputs' size
  // and type, so that one needs no zero fill; another type is replaced by
  // the blend anyway and is made as asked only for what its making may raise.
  auto result = new_result(mat1->rows, mat1->cols, type, CV_MAT_TYPE(type) == mat1->type());
  cv::addWeighted(*mat1, alpha, *mat2, beta, 0.0, *result, -1);
  return result.release();
}

void cv_mat_add_weighted_into(const cv::Mat *mat1, double alpha, cv::Mat *mat2, double beta) {
  CV_Assert(mat1->size() == mat2->size());
  CV_Assert(mat1->type() == mat2->type());
  // Each sample of the blend is made from the samples at its own place
  // alone, so OpenCV may write it over the one it reads.
  if (owns_memory_alone(*mat2)) {
    cv::addWeighted(*mat1, alpha, *mat2, beta, 0.0, *mat2, -1);
    return;
  }
  auto result = new_result(mat1->rows, mat1->cols, mat1->type(), true);
  cv::addWeighted(*mat1, alpha, *mat2, beta, 0.0, *result, -1);
  *mat2 = *result;
}

cv::Mat *cv_apply_alpha_mask(const cv::Mat *orig, const cv::Mat *mask) {
  CV_Assert(orig->size() == mask->size());
  CV_Assert(orig->channels() == 3);
  // The loop reads bytes: 8-bit samples only, and four of them per mask pixel.
  CV_Assert(orig->depth() == 0);
  CV_Assert(mask->depth() == 0);
  CV_Assert(mask->channels() == 4);
  auto result = new_result(orig->rows, orig->cols, orig->type(), true);
  apply_alpha_mask(*orig, *mask, *result);
  return result.release();
}

cv::Mat *cv_apply_bw_mask(const cv::Mat *orig, const cv::Mat *mask) {
  CV_Assert(orig->size() == mask->size());
  CV_Assert(orig->channels() == 3);
  // The loop reads bytes: 8-bit samples only, and three of them per mask pixel.
  CV_Assert(orig->depth() == 0);
  CV_Assert(mask->depth() == 0);
  CV_Assert(mask->channels() == 3);
  auto result = new_result(orig->rows, orig->cols, orig->type(), true);
  apply_bw_mask(*orig, *mask, *result);
  return result.release();
}

void cv_compare_hist(const cv::Mat *hist1, const cv::Mat *hist2, int32_t method,
                     CResult<double> *out) {
  run_captured(out, [=] { return cv::compareHist(*hist1, *hist2, method); });
}

} // extern "C"
