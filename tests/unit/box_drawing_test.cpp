// Outlined boxes drawn row by row against the two cv::rectangle calls per box
// that they stand for, byte for byte: every box of every small canvas, boxes
// picked at the borders, degenerate and overlapping in both orders, and
// seeded random lists on canvases of odd sizes. Every canvas is a window of
// a larger random image: a stray write, outside the window or of a colour
// the background happens to hold, shows.
#include "native/kernels/box_drawing.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tovarel {
namespace {

const cv::Scalar kOutline(255, 0, 255, 0);
const cv::Scalar kFill(150, 0, 150, 0);

void draw_with_opencv(cv::Mat &canvas, const std::vector<cv::Rect> &boxes) {
  for (const cv::Rect &box : boxes) {
    cv::rectangle(canvas, box.tl(), box.br(), kOutline, 2, cv::LINE_8, 0);
    cv::rectangle(canvas, box.tl(), box.br(), kFill, cv::FILLED, cv::LINE_8, 0);
  }
}

// The first pixel where two images of the same size and type differ in any
// byte, if any.
std::optional<cv::Point> first_difference(const cv::Mat &a, const cv::Mat &b) {
  const size_t pixel = a.elemSize();
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      if (std::memcmp(a.ptr(y) + x * pixel, b.ptr(y) + x * pixel, pixel) != 0)
        return cv::Point(x, y);
  return std::nullopt;
}

// The canvas on black drawn by BoxRows, in parts of random heights, each
// drawing every box.
void draw_in_row_parts(cv::Mat &canvas, const std::vector<cv::Rect> &boxes, cv::RNG &rng) {
  const BoxRows rows_of(canvas.size(), canvas.type(), boxes, kOutline, kFill);
  std::vector<int> every(boxes.size());
  for (size_t i = 0; i < every.size(); ++i)
    every[i] = int(i);
  const size_t row_bytes = size_t(canvas.cols) * canvas.elemSize();
  std::vector<uchar> part;
  for (int top = 0; top < canvas.rows;) {
    const int end = std::min(canvas.rows, top + rng.uniform(1, 41));
    part.assign(size_t(end - top) * row_bytes, 0x5a);
    rows_of.draw(part.data(), top, end, every);
    for (int y = top; y < end; ++y)
      std::memcpy(canvas.ptr(y), part.data() + size_t(y - top) * row_bytes, row_bytes);
    top = end;
  }
}

// Draws the boxes both ways on a rows x cols window, two pixels in from
// every side of a random image (on black, part by part with BoxRows, when
// `on_black`), and compares the whole images: where they first differ, in
// the larger image's coordinates, if anywhere.
std::optional<cv::Point> compare_drawings(int rows, int cols, int type,
                                          const std::vector<cv::Rect> &boxes, cv::RNG &rng,
                                          bool on_black = false) {
  cv::Mat parent(rows + 4, cols + 4, type);
  rng.fill(parent, cv::RNG::UNIFORM, 0, 256);
  cv::Mat expected = parent.clone();
  const cv::Rect window(2, 2, cols, rows);
  cv::Mat expected_view = expected(window);
  if (on_black)
    expected_view.setTo(cv::Scalar::all(0));
  draw_with_opencv(expected_view, boxes);
  cv::Mat view = parent(window);
  if (on_black)
    draw_in_row_parts(view, boxes, rng);
  else
    draw_outlined_boxes(view, boxes, kOutline, kFill);
  return first_difference(parent, expected);
}

// Counts the lists drawn unlike OpenCV, reporting the first few.
class Mismatches {
public:
  void check(int rows, int cols, int type, const std::vector<cv::Rect> &boxes, cv::RNG &rng,
             const std::string &what = {}, bool on_black = false) {
    const std::optional<cv::Point> where = compare_drawings(rows, cols, type, boxes, rng, on_black);
    if (!where || ++count_ > 5)
      return;
    ::testing::Message message;
    message << what << " " << cols << "x" << rows << ", type " << type << ", boxes";
    for (const cv::Rect &box : boxes)
      message << " " << box;
    ADD_FAILURE() << message << ": first differs at " << *where;
  }
  [[nodiscard]] int count() const { return count_; }

private:
  int count_ = 0;
};

const int kFastTypes[] = {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4};

// A single box anywhere on canvases up to 6x6: every left, right, top and
// bottom from 0 to one past the last column or row, zero width and height
// included. Drawing is the same everywhere but near the edges, so this is
// every way a box meets them.
TEST(OutlinedBoxes, EveryBoxOfSmallCanvasesDrawsLikeOpenCV) {
  cv::RNG rng(700);
  Mismatches mismatches;
  for (const int type : kFastTypes)
    for (int rows = 1; rows <= 6; ++rows)
      for (int cols = 1; cols <= 6; ++cols)
        for (int x0 = 0; x0 <= cols; ++x0)
          for (int x1 = x0; x1 <= cols; ++x1)
            for (int y0 = 0; y0 <= rows; ++y0)
              for (int y1 = y0; y1 <= rows; ++y1)
                mismatches.check(rows, cols, type, {cv::Rect(x0, y0, x1 - x0, y1 - y0)}, rng);
  EXPECT_EQ(mismatches.count(), 0);
}

// Lists where the order of boxes decides pixels, and boxes that the row
// loops leave to cv::rectangle (partly off the canvas, negative sizes).
TEST(OutlinedBoxes, PickedListsDrawLikeOpenCV) {
  struct Case {
    const char *name;
    cv::Size size;
    std::vector<cv::Rect> boxes;
  };
  const Case cases[] = {
      {"the whole canvas, br one past both ends", {9, 7}, {{0, 0, 9, 7}}},
      {"a pixel in each corner", {9, 7}, {{0, 0, 0, 0}, {8, 0, 0, 0}, {0, 6, 0, 0}, {8, 6, 0, 0}}},
      {"a pixel one past the last column and row",
       {9, 7},
       {{9, 7, 0, 0}, {9, 2, 0, 0}, {3, 7, 0, 0}}},
      {"zero width, zero height", {9, 7}, {{3, 1, 0, 5}, {1, 3, 6, 0}}},
      {"br one past the edges", {9, 7}, {{5, 4, 4, 3}, {0, 4, 2, 3}, {6, 0, 3, 2}}},
      {"br on the last column and row", {9, 7}, {{5, 4, 3, 2}}},
      {"a later outline over an earlier fill", {9, 7}, {{1, 1, 6, 4}, {3, 2, 1, 1}}},
      {"a later fill over an earlier outline", {9, 7}, {{3, 2, 1, 1}, {1, 1, 6, 4}}},
      {"a shared outline column", {9, 7}, {{1, 1, 2, 3}, {5, 1, 2, 3}}},
      {"an outline under the next fill", {9, 7}, {{1, 1, 2, 3}, {4, 1, 2, 3}}},
      {"a fill under the next outline", {9, 7}, {{4, 1, 2, 3}, {1, 1, 2, 3}}},
      {"diagonal neighbours filling each other's corner gap", {9, 7}, {{1, 1, 2, 2}, {4, 4, 2, 2}}},
      {"a one-pixel canvas", {1, 1}, {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 0, 0}}},
      {"a one-row canvas", {11, 1}, {{2, 0, 3, 0}, {7, 0, 4, 1}, {0, 1, 0, 0}}},
      {"a one-column canvas", {1, 11}, {{0, 2, 0, 3}, {0, 7, 1, 4}, {1, 0, 0, 0}}},
      {"off the left and top, to OpenCV", {9, 7}, {{-2, -1, 4, 3}, {2, 2, 1, 1}, {-1, 3, 1, 1}}},
      {"past the right and bottom, to OpenCV", {9, 7}, {{7, 5, 5, 5}, {2, 2, 1, 1}, {10, 9, 2, 2}}},
      {"negative sizes, to OpenCV", {9, 7}, {{5, 5, -3, -2}, {1, 1, 2, 2}, {6, 1, -4, 3}}},
  };
  cv::RNG rng(701);
  Mismatches mismatches;
  for (const Case &c : cases)
    for (const int type : kFastTypes)
      mismatches.check(c.size.height, c.size.width, type, c.boxes, rng, c.name);
  EXPECT_EQ(mismatches.count(), 0);
}

// A box for a rows x cols canvas as cv::boundingRect gives them, most of
// them small, some degenerate, some against a border; one in ten reaches
// past the canvas or has a negative size.
cv::Rect random_box(int rows, int cols, cv::RNG &rng) {
  const auto extent = [&rng](int limit) {
    switch (rng.uniform(0, 4)) {
    case 0:
      return 0;
    case 1:
      return rng.uniform(0, limit + 1);
    default:
      return rng.uniform(0, std::min(limit, 6) + 1);
    }
  };
  const int width = extent(cols);
  const int height = extent(rows);
  int x = rng.uniform(0, cols - width + 1);
  int y = rng.uniform(0, rows - height + 1);
  switch (rng.uniform(0, 10)) {
  case 0:
    x = 0;
    break;
  case 1:
    x = cols - width;
    break;
  case 2:
    y = 0;
    break;
  case 3:
    y = rows - height;
    break;
  case 4:
    return {x + rng.uniform(-3, 4), y + rng.uniform(-3, 4), width + rng.uniform(-2, 3),
            height + rng.uniform(-2, 3)};
  default:
    break;
  }
  return {x, y, width, height};
}

// Seeded random lists on canvases of odd sizes, for every 8-bit channel
// count, a few large canvases with long rows, and canvases of other types,
// which go to cv::rectangle whole. Canvases of 256 rows and more are drawn
// in bands of rows by several threads when every box lies inside (a list
// with a box outside goes to cv::rectangle whole): lists of boxes inside
// only, many of them crossing the bands' edges, cover that, on canvases
// kept as they were; and on black, drawn part by part by BoxRows, which
// takes only such canvases and lists.
TEST(OutlinedBoxes, RandomListsDrawLikeOpenCV) {
  struct Batch {
    int type;
    int lists;
    int max_side;
    int max_boxes;
    bool inside = false;
    bool on_black = false;
  };
  const Batch batches[] = {
      {CV_8UC3, 1500, 97, 40},
      {CV_8UC1, 1000, 97, 40},
      {CV_8UC4, 1000, 97, 40},
      {CV_8UC2, 300, 97, 40},
      {CV_8UC3, 20, 1201, 600},
      {CV_8UC1, 10, 1201, 600},
      {CV_8UC4, 10, 1201, 600},
      {CV_8UC3, 30, 1201, 600, true},
      {CV_8UC3, 30, 1201, 600, true, true},
      {CV_8UC1, 10, 1201, 600, true, true},
      {CV_8UC2, 10, 1201, 600, true, true},
      {CV_8UC4, 300, 97, 40, true, true},
      {CV_16UC3, 50, 41, 20},
      {CV_32FC1, 50, 41, 20},
      {CV_8SC3, 50, 41, 20},
  };
  cv::RNG rng(702);
  Mismatches mismatches;
  for (const Batch &batch : batches)
    for (int list = 0; list < batch.lists; ++list) {
      const int rows = rng.uniform(1, batch.max_side + 1);
      const int cols = rng.uniform(1, batch.max_side + 1);
      std::vector<cv::Rect> boxes(rng.uniform(1, batch.max_boxes + 1));
      for (cv::Rect &box : boxes)
        do
          box = random_box(rows, cols, rng);
        while (batch.inside && (box.x < 0 || box.y < 0 || box.width < 0 || box.height < 0 ||
                                box.x + box.width > cols || box.y + box.height > rows));
      mismatches.check(rows, cols, batch.type, boxes, rng, {}, batch.on_black);
    }
  EXPECT_EQ(mismatches.count(), 0);

  // BoxRows draws what it was checked for only.
  const std::vector<cv::Rect> inside = {{0, 0, 5, 5}};
  EXPECT_TRUE(BoxRows::drawable({10, 10}, CV_8UC3, inside));
  EXPECT_FALSE(BoxRows::drawable({10, 10}, CV_16UC3, inside));
  EXPECT_FALSE(BoxRows::drawable({10, 10}, CV_8UC(5), inside));
  EXPECT_FALSE(BoxRows::drawable({10, 10}, CV_8UC3, {{6, 0, 5, 5}}));
  EXPECT_FALSE(BoxRows::drawable({10, 10}, CV_8UC3, {{-1, 0, 5, 5}}));
}

// The areas the report lists are those drawn: for every box that
// cv::boundingRect can give on small canvases, drawn_area is exactly the
// bounding box of the pixels the drawing changes, edges and all.
TEST(DrawnArea, IsExactlyWhatTheDrawingChanges) {
  const cv::Size canvases[] = {{9, 7}, {1, 5}, {6, 1}, {2, 2}};
  int mismatches = 0;
  for (const cv::Size size : canvases)
    for (int x = 0; x < size.width; ++x)
      for (int y = 0; y < size.height; ++y)
        for (int w = 1; x + w <= size.width; ++w)
          for (int h = 1; y + h <= size.height; ++h) {
            const cv::Rect box(x, y, w, h);
            cv::Mat canvas = cv::Mat::zeros(size, CV_8UC3);
            draw_outlined_boxes(canvas, {box}, kOutline, kFill);
            // Both colours have a non-zero blue.
            cv::Mat blue;
            cv::extractChannel(canvas, blue, 0);
            std::vector<cv::Point> changed;
            cv::findNonZero(blue, changed);
            const cv::Rect area = drawn_area(box, size);
            if (area != cv::boundingRect(changed) && ++mismatches <= 5)
              ADD_FAILURE() << "box " << box << " on " << size << ": listed " << area << ", drawn "
                            << cv::boundingRect(changed);
          }
  EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace tovarel
