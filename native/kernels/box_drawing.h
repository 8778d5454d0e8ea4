// Outlined, filled boxes drawn exactly as two cv::rectangle calls per box
// draw them, without their cost per call: a difference can give a hundred
// thousand boxes, and most of them are a few pixels.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_BOX_DRAWING_H
#define TOVAREL_NATIVE_BOX_DRAWING_H

#include "native/cv_abi.h"

#include <opencv2/core.hpp>

#include <span>
#include <vector>

// The same bytes as, for each box in order,
//   cv::rectangle(canvas, box.tl(), box.br(), outline, 2, cv::LINE_8, 0);
//   cv::rectangle(canvas, box.tl(), box.br(), fill, cv::FILLED, cv::LINE_8, 0);
// Note that br() is drawn: the fill covers columns x..x+width and rows
// y..y+height. Of the outline only a one-pixel ring outside the fill shows,
// without its four diagonal corners (the line's round caps have radius 1),
// cut by the canvas's edges.
//
// 8-bit canvases of 1 to 4 channels, with boxes inside the canvas as
// cv::boundingRect gives them for points on it (br() at most one past the
// last column and row), are drawn here, in bands of rows on every core;
// any other canvas, or a list with any other box, goes to cv::rectangle.
void draw_outlined_boxes(cv::Mat &canvas, const std::vector<cv::Rect> &boxes,
                         const cv::Scalar &outline, const cv::Scalar &fill);
// Rows of the canvas that draw_outlined_boxes makes on a canvas set to
// zero first, a part at a time, for a caller that never holds the whole
// canvas: the same bytes.
class BoxRows {
public:
  // Whether a canvas of `size` and `type` with these boxes is drawn here,
  // rather than by cv::rectangle: an 8-bit canvas of 1 to 4 channels, and
  // boxes inside it.
  static bool drawable(cv::Size size, int type, const std::vector<cv::Rect> &boxes);

  // For a drawable canvas; `boxes` must outlive this.
  BoxRows(cv::Size size, int type, const std::vector<cv::Rect> &boxes, const cv::Scalar &outline,
          const cv::Scalar &fill);

  // Rows [top, end) into `out`, one after another with no gap, drawing the
  // boxes at the indices in `which`, in drawing order: at least every box
  // whose drawn area (drawn_area) reaches those rows.
  void draw(uchar *out, int top, int end, std::span<const int> which) const;

private:
  cv::Size size_;
  int channels_;
  const std::vector<cv::Rect> &boxes_;
  std::vector<uchar> ring_;
  std::vector<uchar> fill_;
};

// The pixels of a canvas of `size` that draw_outlined_boxes covers for
// `box`: the fill and the outline's ring outside it, cut by the canvas's
// edges (width or height 0 when nothing of it is on the canvas).
cv::Rect drawn_area(const cv::Rect &box, cv::Size size);
// drawn_area of each box, as the records the report's regions are made of.
CVec<Rect> drawn_area_records(const std::vector<cv::Rect> &boxes, cv::Size size);

#endif
