// How cv::rectangle draws one box, for 8-bit canvases and LINE_8 without
// fractional bits (drawing.cpp of OpenCV 4.6):
//
// The outline, thickness 2, is PolyLine over the corners tl, (br.x, tl.y), br,
// (tl.x, br.y). ThickLine turns each side of non-zero length into a
// quadrilateral offset by thickness / 2 either side of it, which for an
// axis-aligned side rounds to exactly one pixel in 16-bit fixed point, and
// FillConvexPoly fills it: the side's own columns (or rows) and one row (or
// column) either side. Each corner gets a filled circle of radius 1, which
// Circle draws as a plus: the corner and its four neighbours, never its
// diagonal ones. A side of zero length draws nothing but the circles. The
// fill, FILLED, is FillConvexPoly over the same corners: every pixel of
// x0..x1 by y0..y1, whatever the width or height. Every part is cut at the
// canvas's edges pixel by pixel, so clipping changes nothing inside it.
//
// The fill covers the outline's inner half and its sides, so what shows of
// the outline is the ring of row y0 - 1 and row y1 + 1 over columns
// x0..x1, and column x0 - 1 and column x1 + 1 over rows y0..y1. Both colours
// are the scalar's first values, one per channel, rounded and saturated
// (scalarToRawData). tests/unit/box_drawing_test.cpp compares this with
// cv::rectangle on every box of small canvases and on random lists.
#include "native/kernels/box_drawing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void draw_with_opencv(cv::Mat &canvas, const cv::Rect &box, const cv::Scalar &outline,
                      const cv::Scalar &fill) {
  cv::rectangle(canvas, box.tl(), box.br(), outline, 2, cv::LINE_8, 0);
  cv::rectangle(canvas, box.tl(), box.br(), fill, cv::FILLED, cv::LINE_8, 0);
}

// Whether cv::boundingRect could give the box for points on the canvas: the
// only boxes whose drawing here was checked against cv::rectangle.
bool within(const cv::Rect &box, const cv::Size &size) {
  return box.x >= 0 && box.y >= 0 && box.width >= 0 && box.height >= 0 &&
         int64_t{box.x} + box.width <= size.width && int64_t{box.y} + box.height <= size.height;
}

// A colour as cv::rectangle stores it in an N-channel 8-bit pixel, and a row
// of the canvas's width in it: a pixel's bytes repeat with the pixel, so the
// row's start is every span, and one copy draws it.
template <int N> class Paint {
public:
  Paint(const cv::Scalar &colour, int cols) : row_(static_cast<size_t>(cols) * N) {
    for (int k = 0; k < N; ++k)
      pixel_[k] = cv::saturate_cast<uchar>(colour[k]);
    for (size_t i = 0; i < row_.size(); ++i)
      row_[i] = pixel_[i % N];
  }

  // Columns first..last, both on the canvas.
  void span(uchar *line, int first, int last) const {
    std::memcpy(line + static_cast<size_t>(first) * N, row_.data(),
                static_cast<size_t>(last - first + 1) * N);
  }

  void dot(uchar *line, int x) const {
    std::memcpy(line + static_cast<size_t>(x) * N, pixel_.data(), N);
  }

private:
  std::array<uchar, N> pixel_{};
  std::vector<uchar> row_;
};

// The boxes' pixels in rows top..end - 1 of the canvas, every box inside
// it; zeros first under each row when `clear`.
template <int N>
void draw_band(cv::Mat &canvas, const std::vector<cv::Rect> &boxes, const cv::Scalar &outline,
               const cv::Scalar &fill, bool clear, int top, int end) {
  const int cols = canvas.cols;
  const int rows = canvas.rows;
  if (clear)
    for (int y = top; y < end; ++y)
      std::memset(canvas.ptr<uchar>(y), 0, static_cast<size_t>(cols) * N);
  const Paint<N> ring(outline, cols);
  const Paint<N> inside(fill, cols);
  const auto in_band = [top, end](int y) { return y >= top && y < end; };
  for (const cv::Rect &box : boxes) {
    // Corners as cv::rectangle takes them, both inclusive; x1 and y1 can be
    // one past the canvas.
    const int x0 = box.x;
    const int y0 = box.y;
    const int x1 = box.x + box.width;
    const int y1 = box.y + box.height;
    if (y1 + 1 < top || y0 - 1 >= end)
      continue;
    const int last = std::min(x1, cols - 1);
    const bool columns = x0 <= last;
    // The ring and the fill do not overlap, so within a box their order
    // does not matter; between boxes the later one wins, as with OpenCV.
    if (y0 > 0 && columns && in_band(y0 - 1))
      ring.span(canvas.ptr<uchar>(y0 - 1), x0, last);
    const int bottom = std::min({y1, rows - 1, end - 1});
    for (int y = std::max(y0, top); y <= bottom; ++y) {
      uchar *line = canvas.ptr<uchar>(y);
      if (x0 > 0)
        ring.dot(line, x0 - 1);
      if (x1 < cols - 1)
        ring.dot(line, x1 + 1);
      if (columns)
        inside.span(line, x0, last);
    }
    if (y1 < rows - 1 && columns && in_band(y1 + 1))
      ring.span(canvas.ptr<uchar>(y1 + 1), x0, last);
  }
}

// Each row is drawn by one thread, every box in order, so every pixel ends
// as the one pass over the boxes leaves it. Bands of at least 128 rows, a
// few per core: each looks at every box.
template <int N>
void draw_boxes(cv::Mat &canvas, const std::vector<cv::Rect> &boxes, const cv::Scalar &outline,
                const cv::Scalar &fill, bool clear) {
  constexpr int kBandRows = 128;
  const int bands = std::clamp(canvas.rows / kBandRows, 1, 8);
  if (bands == 1) {
    draw_band<N>(canvas, boxes, outline, fill, clear, 0, canvas.rows);
    return;
  }
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &range) {
    for (int b = range.start; b < range.end; ++b)
      draw_band<N>(canvas, boxes, outline, fill, clear, int(int64_t(canvas.rows) * b / bands),
                   int(int64_t(canvas.rows) * (b + 1) / bands));
  });
}

void draw(cv::Mat &canvas, const std::vector<cv::Rect> &boxes, const cv::Scalar &outline,
          const cv::Scalar &fill, bool clear) {
  const bool all_within = std::all_of(
      boxes.begin(), boxes.end(), [&](const cv::Rect &box) { return within(box, canvas.size()); });
  if (canvas.dims == 2 && !canvas.empty() && canvas.depth() == CV_8U && all_within) {
    switch (canvas.channels()) {
    case 1:
      draw_boxes<1>(canvas, boxes, outline, fill, clear);
      return;
    case 2:
      draw_boxes<2>(canvas, boxes, outline, fill, clear);
      return;
    case 3:
      draw_boxes<3>(canvas, boxes, outline, fill, clear);
      return;
    case 4:
      draw_boxes<4>(canvas, boxes, outline, fill, clear);
      return;
    default:
      break;
    }
  }
  if (clear)
    canvas.setTo(cv::Scalar::all(0));
  for (const cv::Rect &box : boxes)
    draw_with_opencv(canvas, box, outline, fill);
}

} // namespace

void draw_outlined_boxes(cv::Mat &canvas, const std::vector<cv::Rect> &boxes,
                         const cv::Scalar &outline, const cv::Scalar &fill) {
  draw(canvas, boxes, outline, fill, false);
}

void draw_outlined_boxes_on_black(cv::Mat &canvas, const std::vector<cv::Rect> &boxes,
                                  const cv::Scalar &outline, const cv::Scalar &fill) {
  draw(canvas, boxes, outline, fill, true);
}

cv::Rect drawn_area(const cv::Rect &box, cv::Size size) {
  // The ring lies one pixel outside the fill's columns x..x+width and rows
  // y..y+height.
  const int64_t x0 = std::max<int64_t>(int64_t(box.x) - 1, 0);
  const int64_t y0 = std::max<int64_t>(int64_t(box.y) - 1, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(box.x) + box.width + 1, int64_t(size.width) - 1);
  const int64_t y1 = std::min<int64_t>(int64_t(box.y) + box.height + 1, int64_t(size.height) - 1);
  return {int(x0), int(y0), int(std::max<int64_t>(x1 - x0 + 1, 0)),
          int(std::max<int64_t>(y1 - y0 + 1, 0))};
}
