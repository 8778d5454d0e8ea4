// Fuzzes the drawing of the difference image against plain OpenCV: for any
// difference and backdrop taken from the input, the boxes found and drawn
// in the difference's own memory (where the contour search keeps its map)
// and on a new canvas must be the rectangles of Canny, cv::findContours,
// cv::approxPolyDP and cv::boundingRect; the backdrop paled in shares and
// blended in its own memory must be the reference picture; and the picture
// written by the PNG writer must read back with the same pixels. The
// contour search, split at rows without edges into as many pieces as it
// finds (however few its edges), must give cv::findContours' contours, and
// the boxes of those contours worked out beside the search must be those
// of PolygonBoxes on each in turn.
//
// Input layout: byte 0 picks the kind (bit 0: one channel rather than
// three; bit 1: mostly zero, as a difference is; bits 2-4: the paling's
// shares; bits 5 and 6 both set: four times as tall, so that the boxes are
// drawn in bands of rows on several threads), bytes 1 and 2 are the width
// and height less one (up to 128, or 508 tall), and the rest, repeated as
// needed, gives the samples of the difference and, read backwards, of the
// backdrop.
#include "native/cv_abi.h"
#include "native/kernels/boxes_aside.h"
#include "native/png/png_fast_encode.h"
#include "native/ports/contour_tree.h"
#include "native/ports/polygon_box.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/reference_pipeline.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool same(const cv::Mat &a, const cv::Mat &b) {
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

using Contours = std::vector<std::vector<cv::Point>>;

// The contour search over Canny's edges of `difference`, split into up to
// `pieces` pieces, against cv::findContours.
void check_split_search(const cv::Mat &difference, int pieces) {
  cv::Mat edges;
  cv::Canny(difference, edges, 100, 200, 3, false);
  Contours expected;
  cv::findContours(edges, expected, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  cv::Mat framed(edges.rows + 2, edges.cols + 2, CV_8UC1);
  clear_frame(framed);
  edges.copyTo(framed(cv::Rect(1, 1, edges.cols, edges.rows)));
  std::vector<Contours> handed(static_cast<size_t>(pieces));
  const std::vector<ContourPlace> order = find_framed_contours(
      framed, {0, 0}, {}, {pieces, 0}, [&handed](int piece, std::vector<cv::Point> &points) {
        handed[size_t(piece)].push_back(std::move(points));
      });
  check(order.size() == expected.size(), "as many contours in the split search");
  for (size_t i = 0; i < order.size(); ++i)
    check(handed[size_t(order[i].piece)][size_t(order[i].index)] == expected[i],
          "the same contours in the same order in the split search");

  BoxesAside aside(3.0, edges.size());
  PolygonBoxes polygon_box(3.0, edges.size());
  std::vector<cv::Rect> boxes;
  for (const std::vector<cv::Point> &contour : expected) {
    aside.add(contour);
    boxes.push_back(polygon_box(contour));
  }
  check(aside.finish() == boxes, "the boxes worked out beside the search");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return 0;
  const bool one_channel = (data[0] & 1) != 0;
  const bool sparse = (data[0] & 2) != 0;
  const int cols = 1 + data[1] % 128;
  const bool tall = (data[0] & 0x60) == 0x60;
  const int rows = 1 + data[2] % 128 * (tall ? 4 : 1);
  const uint8_t *bytes = data + 3;
  const size_t count = size - 3;

  cv::Mat difference(rows, cols, one_channel ? CV_8UC1 : CV_8UC3);
  cv::Mat backdrop(rows, cols, CV_8UC3);
  for (size_t i = 0; i < difference.total() * difference.elemSize(); ++i) {
    const uint8_t b = bytes[i % count];
    // Mostly zero: only bytes above 200 survive, as themselves.
    difference.data[i] = sparse && b <= 200 ? 0 : b;
  }
  for (size_t i = 0; i < backdrop.total() * backdrop.elemSize(); ++i)
    backdrop.data[i] = bytes[count - 1 - i % count];

  // The boxes: on a new canvas, and in the difference's own memory.
  const tovarel::testing::ReferenceDifference expected =
      tovarel::testing::reference_difference_image(backdrop, difference);
  const cv::Mat &expected_boxes = expected.rectangles;
  const std::unique_ptr<cv::Mat> canvas(cv_mat_boxes_picture(&difference));
  check(same(*canvas, expected_boxes), "the boxes on a new canvas");
  cv::Mat in_place = difference.clone();
  // The search tells, at most once, when it goes on with one core.
  std::atomic<int> told{0};
  CVec<Rect> found{nullptr, 0};
  cv_mat_difference_boxes_in_place(
      &in_place, &found, [](void *context) { ++*static_cast<std::atomic<int> *>(context); }, &told);
  const std::vector<Rect> boxes(found.array, found.array + found.size);
  cv_vec_drop(reinterpret_cast<CVec<void> *>(&found), 1);
  check(told <= 1, "told more than once that the search goes on with one core");
  // The boxes found in the difference's memory, blended into a black
  // picture at full weight, are the canvas.
  cv::Mat canvas_again = cv::Mat::zeros(difference.size(), difference.type());
  cv_blend_boxes_into(boxes.data(), boxes.size(), difference.rows, difference.cols,
                      difference.type(), 1.0, &canvas_again, 0.0);
  check(same(canvas_again, expected_boxes), "the boxes found in the difference's memory");
  check_split_search(difference, 2 + data[size - 1] % 7);
  if (one_channel)
    return 0;

  // The picture: paled in shares, blended in the backdrop's memory.
  const cv::Mat &expected_picture = expected.blend;
  cv::Mat picture = backdrop.clone();
  int32_t next_share = 0;
  cv_mat_pale_shares(&picture, &next_share, 1 + data[0] / 4 % 8, 80, 200, cv::COLOR_BGR2HSV,
                     cv::COLOR_HSV2BGR, -10);
  cv_blend_boxes_into(boxes.data(), boxes.size(), difference.rows, difference.cols,
                      difference.type(), 0.3, &picture, 0.7);
  check(same(picture, expected_picture), "the paled picture with the boxes blended");

  const PngBytes png = png_fast_encode(picture);
  const cv::Mat read =
      cv::imdecode(cv::Mat(1, int(png.size()), CV_8UC1, png.data()), cv::IMREAD_UNCHANGED);
  check(same(read, picture), "the written picture read back");
  return 0;
}
