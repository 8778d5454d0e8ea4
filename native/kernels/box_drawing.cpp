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

#include "native/records.h"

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

// A row of the canvas's width in one colour, as cv::rectangle stores it in
// an 8-bit pixel of `channels` samples: a pixel's bytes repeat with the
// pixel, so the row's start is every span, and one copy draws it.
std::vector<uchar> colour_row(const cv::Scalar &colour, int channels, int cols) {
  std::vector<uchar> row(static_cast<size_t>(cols) * static_cast<size_t>(channels));
  for (size_t i = 0; i < row.size(); ++i)
    row[i] = cv::saturate_cast<uchar>(colour[int(i % size_t(channels))]);
  return row;
}

// Draws with a colour_row of N-channel pixels.
template <int N> struct Paint {
  const uchar *row;

  // Columns first..last, both on the canvas.
  void span(uchar *line, int first, int last) const {
    std::memcpy(line + static_cast<size_t>(first) * N, row,
                static_cast<size_t>(last - first + 1) * N);
  }

  void dot(uchar *line, int x) const { std::memcpy(line + static_cast<size_t>(x) * N, row, N); }
};

// The boxes' pixels in rows top..end - 1 of a canvas of `rows` x `cols`,
// every box inside it, row y at row_at(y); zeros first under each row when
// `clear`. `each_box(f)` calls f on the boxes in drawing order: at least
// every one that reaches the rows.
template <int N, class EachBox, class RowAt>
void draw_rows(int rows, int cols, Paint<N> ring, Paint<N> inside, const EachBox &each_box,
               bool clear, int top, int end, const RowAt &row_at) {
  if (clear)
    for (int y = top; y < end; ++y)
      std::memset(row_at(y), 0, static_cast<size_t>(cols) * N);
  const auto in_band = [top, end](int y) { return y >= top && y < end; };
  each_box([&](const cv::Rect &box) {
    // Corners as cv::rectangle takes them, both inclusive; x1 and y1 can be
    // one past the canvas.
    const int x0 = box.x;
    const int y0 = box.y;
    const int x1 = box.x + box.width;
    const int y1 = box.y + box.height;
    if (y1 + 1 < top || y0 - 1 >= end)
      return;
    const int last = std::min(x1, cols - 1);
    const bool columns = x0 <= last;
    // The ring and the fill do not overlap, so within a box their order
    // does not matter; between boxes the later one wins, as with OpenCV.
    if (y0 > 0 && columns && in_band(y0 - 1))
      ring.span(row_at(y0 - 1), x0, last);
    const int bottom = std::min({y1, rows - 1, end - 1});
    for (int y = std::max(y0, top); y <= bottom; ++y) {
      uchar *line = row_at(y);
      if (x0 > 0)
        ring.dot(line, x0 - 1);
      if (x1 < cols - 1)
        ring.dot(line, x1 + 1);
      if (columns)
        inside.span(line, x0, last);
    }
    if (y1 < rows - 1 && columns && in_band(y1 + 1))
      ring.span(row_at(y1 + 1), x0, last);
  });
}

// Each row is drawn by one thread, every box in order, so every pixel ends
// as the one pass over the boxes leaves it. Bands of at least 128 rows, a
// few per core: each looks at every box.
template <int N>
void draw_boxes(cv::Mat &canvas, const std::vector<cv::Rect> &boxes, const cv::Scalar &outline,
                const cv::Scalar &fill) {
  constexpr int kBandRows = 128;
  const int bands = std::clamp(canvas.rows / kBandRows, 1, 8);
  const std::vector<uchar> ring = colour_row(outline, N, canvas.cols);
  const std::vector<uchar> inside = colour_row(fill, N, canvas.cols);
  const auto each_box = [&boxes](const auto &draw) {
    for (const cv::Rect &box : boxes)
      draw(box);
  };
  const auto band = [&](int top, int end) {
    draw_rows<N>(canvas.rows, canvas.cols, Paint<N>{ring.data()}, Paint<N>{inside.data()}, each_box,
                 false, top, end, [&canvas](int y) { return canvas.ptr<uchar>(y); });
  };
  if (bands == 1) {
    band(0, canvas.rows);
    return;
  }
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &range) {
    for (int b = range.start; b < range.end; ++b)
      band(int(int64_t(canvas.rows) * b / bands), int(int64_t(canvas.rows) * (b + 1) / bands));
  });
}

bool drawn_here(cv::Size size, int type, const std::vector<cv::Rect> &boxes) {
  return CV_MAT_DEPTH(type) == CV_8U && CV_MAT_CN(type) <= 4 && size.width > 0 && size.height > 0 &&
         std::all_of(boxes.begin(), boxes.end(),
                     [&](const cv::Rect &box) { return within(box, size); });
}

void draw(cv::Mat &canvas, const std::vector<cv::Rect> &boxes, const cv::Scalar &outline,
          const cv::Scalar &fill) {
  if (canvas.dims == 2 && drawn_here(canvas.size(), canvas.type(), boxes)) {
    switch (canvas.channels()) {
    case 1:
      draw_boxes<1>(canvas, boxes, outline, fill);
      return;
    case 2:
      draw_boxes<2>(canvas, boxes, outline, fill);
      return;
    case 3:
      draw_boxes<3>(canvas, boxes, outline, fill);
      return;
    case 4:
      draw_boxes<4>(canvas, boxes, outline, fill);
      return;
    default:
      break;
    }
  }
  for (const cv::Rect &box : boxes)
    draw_with_opencv(canvas, box, outline, fill);
}

} // namespace

void draw_outlined_boxes(cv::Mat &canvas, const std::vector<cv::Rect> &boxes,
                         const cv::Scalar &outline, const cv::Scalar &fill) {
  draw(canvas, boxes, outline, fill);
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

BoxRows::BoxRows(cv::Size size, int type, const std::vector<cv::Rect> &boxes,
                 const cv::Scalar &outline, const cv::Scalar &fill)
    : size_(size), channels_(CV_MAT_CN(type)), boxes_(boxes),
      ring_(colour_row(outline, channels_, size.width)),
      fill_(colour_row(fill, channels_, size.width)) {
  CV_Assert(drawable(size, type, boxes));
}

bool BoxRows::drawable(cv::Size size, int type, const std::vector<cv::Rect> &boxes) {
  return drawn_here(size, type, boxes);
}

void BoxRows::draw(uchar *out, int top, int end, std::span<const int> which) const {
  const size_t row_bytes = size_t(size_.width) * size_t(channels_);
  const auto row_at = [out, top, row_bytes](int y) { return out + size_t(y - top) * row_bytes; };
  const auto each_box = [this, which](const auto &draw) {
    for (const int index : which)
      draw(boxes_[size_t(index)]);
  };
  switch (channels_) {
  case 1:
    draw_rows<1>(size_.height, size_.width, Paint<1>{ring_.data()}, Paint<1>{fill_.data()},
                 each_box, true, top, end, row_at);
    break;
  case 2:
    draw_rows<2>(size_.height, size_.width, Paint<2>{ring_.data()}, Paint<2>{fill_.data()},
                 each_box, true, top, end, row_at);
    break;
  case 3:
    draw_rows<3>(size_.height, size_.width, Paint<3>{ring_.data()}, Paint<3>{fill_.data()},
                 each_box, true, top, end, row_at);
    break;
  default:
    draw_rows<4>(size_.height, size_.width, Paint<4>{ring_.data()}, Paint<4>{fill_.data()},
                 each_box, true, top, end, row_at);
    break;
  }
}

CVec<Rect> drawn_area_records(const std::vector<cv::Rect> &boxes, cv::Size size) {
  return rect_records(boxes, [size](const cv::Rect &box) { return drawn_area(box, size); });
}
