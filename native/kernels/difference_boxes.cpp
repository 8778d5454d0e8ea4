// The search for the boxes around a difference's edges: only the part of
// the difference that holds its non-zero samples is searched, with the
// exact ports of Canny and of the contour search.
#include "native/kernels/difference_boxes.h"

#include "native/kernels/boxes_aside.h"
#include "native/kernels/difference_look.h"
#include "native/memory/mat_internals.h"
#include "native/opencv_threads.h"
#include "native/ports/canny_edges.h"
#include "native/ports/contour_tree.h"
#include "native/ports/polygon_box.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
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

// The rows of an 8-bit image between `first` and `last` that hold a
// non-zero sample: the first and last of them, and the byte columns of
// their first non-zero sample and one past their last. A row is searched
// for those only outside the columns already known to hold one.
struct NonzeroRows {
  int top = INT_MAX;
  int bottom = -1; // none
  size_t left = SIZE_MAX;
  size_t right = 0;
};

NonzeroRows nonzero_rows(const cv::Mat &image, int first, int last) {
  const size_t row_bytes = static_cast<size_t>(image.cols) * static_cast<size_t>(image.channels());
  NonzeroRows found;
  found.left = row_bytes;
  for (int r = first; r < last; ++r) {
    const uchar *row = image.ptr<uchar>(r);
    if (!any_nonzero(row, row_bytes))
      continue;
    found.top = std::min(found.top, r);
    found.bottom = r;
    found.left = first_nonzero(row, found.left);
    found.right += end_of_nonzero(row + found.right, row_bytes - found.right);
  }
  return found;
}

// Below this many bytes, one core searches the image faster than two.
constexpr size_t kLeastBytesToSplit = size_t{1} << 20;

// The part of an 8-bit image outside which every sample is zero, grown by a
// margin. Edges can only lie within a pixel of a non-zero sample, so Canny
// and the contour search see the same pixels in this part as in the whole
// image (beyond it there are only zeros, or the image's own border), and
// give the same edges and contours, in the same order. Empty when the image
// is all zero. Bands of rows are searched on every core, as the difference
// was made: one core alone waited on the other for a millisecond at 1080p.
cv::Rect nonzero_part(const cv::Mat &image) {
  constexpr int kMargin = 4;
  const int channels = image.channels();
  const int bands = image.total() * image.elemSize() >= kLeastBytesToSplit
                        ? std::min(opencv_threads(), image.rows)
                        : 1;
  std::vector<NonzeroRows> found(static_cast<size_t>(bands));
  const auto search = [&](const cv::Range &range) {
    for (int b = range.start; b < range.end; ++b)
      found[size_t(b)] = nonzero_rows(image, int(int64_t(image.rows) * b / bands),
                                      int(int64_t(image.rows) * (b + 1) / bands));
  };
  if (bands == 1)
    search(cv::Range(0, 1));
  else
    cv::parallel_for_(cv::Range(0, bands), search, bands);
  NonzeroRows all;
  for (const NonzeroRows &band : found) {
    if (band.bottom < 0)
      continue;
    all.top = std::min(all.top, band.top);
    all.bottom = std::max(all.bottom, band.bottom);
    all.left = std::min(all.left, band.left);
    all.right = std::max(all.right, band.right);
  }
  if (all.bottom < 0)
    return {};
  const int x0 = std::max(0, static_cast<int>(all.left / static_cast<size_t>(channels)) - kMargin);
  const int x1 = std::min(
      image.cols, static_cast<int>((all.right - 1) / static_cast<size_t>(channels)) + 1 + kMargin);
  const int y0 = std::max(0, all.top - kMargin);
  const int y1 = std::min(image.rows, all.bottom + 1 + kMargin);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Where the contour search's map of borders starts when it follows a
// framed edge map of `framed`'s size: the map's cells are 16 or 32 bits.
size_t after_edge_map(cv::Size framed) {
  constexpr size_t kAlignment = 4;
  return (size_t(framed.area()) + kAlignment - 1) / kAlignment * kAlignment;
}

// Whether the difference's memory holds both the framed edge map of `part`
// and, after it, the contour search's map of borders: only then is the edge
// map made there, as the map of borders, on the pages its borders cross,
// would otherwise take more fresh memory than the edge map it spares.
bool fits_edges_and_border_map(const cv::Mat &mat, cv::Rect part) {
  const cv::Size framed(part.width + 2, part.height + 2);
  return after_edge_map(framed) + border_map_bytes(framed) <= mat.total() * mat.elemSize();
}

// The contour search is split only for this many edge pixels or more (a
// large change has hundreds of thousands, a small one a few thousand), into
// a few pieces per thread: pieces of equal numbers of edges can take quite
// unequal times, and a thread that is done with one takes the next.
constexpr size_t kLeastEdgesToSplit = size_t{1} << 14;
constexpr int kSearchPiecesPerThread = 4;
constexpr int kMostSearchThreads = 8;

int search_pieces() {
  const int threads = std::min(opencv_threads(), kMostSearchThreads);
  return threads == 1 ? 1 : threads * kSearchPiecesPerThread;
}

bool croppable(const cv::Mat &mat) {
  return mat.dims == 2 && !mat.empty() && !mat.isSubmatrix() && mat.depth() == CV_8U &&
         (mat.channels() == 1 || mat.channels() == 3);
}

} // namespace

// The boxes of the simplified polygons of the contours of Canny's edges, in
// the contours' order, as the whole-image calls give them: cv::findContours
// with RETR_TREE and CHAIN_APPROX_SIMPLE, whose result the contour search
// gives exactly, without OpenCV's search that grows with the square of the
// number of contours, and cv::approxPolyDP and cv::boundingRect, whose box
// PolygonBoxes gives without their array wrappers. Also the size of the
// edge map.
//
// A difference image is mostly zero, so for one that owns all of its memory
// the work is limited to the part that holds its non-zero samples (the edge
// map of an image is the image's size); Canny writes its edges straight into
// the contour search's framed working image, and each contour is reduced to
// its box as soon as it is found. When `spent` is set, the image is not read
// again once its edges are known, and its memory holds the framed edge map
// (made there as the rows under it are read) and the contour search's map
// of borders, or, where both do not fit, the map of borders alone. A
// differing run then makes no image beyond the two it holds. Other kinds
// of image take the whole-image calls, with OpenCV's own checks.
std::vector<cv::Rect> difference_boxes(const cv::Mat &mat, cv::Size &size, bool spent,
                                       const std::function<void()> &one_core_left) {
  if (!croppable(mat)) {
    cv::Mat edges;
    canny_edges(mat, edges, tovarel::look::kCannyLow, tovarel::look::kCannyHigh, one_core_left);
    const std::vector<std::vector<cv::Point>> contours = find_contour_tree(edges, cv::Point(0, 0));
    size = edges.size();
    std::vector<cv::Rect> boxes(contours.size());
    PolygonBoxes polygon_box(tovarel::look::kPolygonEpsilon, edges.size());
    for (size_t i = 0; i < contours.size(); ++i)
      boxes[i] = polygon_box(contours[i]);
    return boxes;
  }
  size = mat.size();
  const cv::Rect part = nonzero_part(mat);
  if (part.empty())
    return {};
  const bool reusable = spent && owns_memory_alone(mat);
  cv::Mat framed;
  if (reusable && fits_edges_and_border_map(mat, part))
    framed = canny_edges_over_source(mat, part, tovarel::look::kCannyLow, tovarel::look::kCannyHigh,
                                     one_core_left);
  std::span<uint8_t> spare;
  if (!framed.empty()) {
    const size_t after = after_edge_map(framed.size());
    spare = {mat.data + after, mat.total() * mat.elemSize() - after};
  } else {
    framed.create(part.height + 2, part.width + 2, CV_8UC1);
    cv::Mat edges = framed(cv::Rect(1, 1, part.width, part.height));
    canny_edges(mat(part), edges, tovarel::look::kCannyLow, tovarel::look::kCannyHigh,
                one_core_left);
    if (reusable)
      spare = {mat.data, mat.total() * mat.elemSize()};
  }
  clear_frame(framed);
  // Pieces of rows are searched at once when the edges are many enough to
  // pay for the threads, each with its own boxes, kept in blocks as the search
  // keeps its contours: no doubling array's old copy while tens of
  // thousands of boxes are found.
  const SearchSplit split{search_pieces(), kLeastEdgesToSplit};
  std::vector<std::deque<cv::Rect>> found(size_t(split.most_pieces));
  std::vector<PolygonBoxes> polygon_boxes(size_t(split.most_pieces),
                                          PolygonBoxes(tovarel::look::kPolygonEpsilon, mat.size()));
  // A search with many edges that stays on one core hands its contours'
  // boxes to a core that is idle once the backdrop is paled.
  std::optional<BoxesAside> aside;
  const auto planned = [&](int pieces, size_t edges) {
    if (pieces == 1 && split.most_pieces > 1 && edges >= kLeastEdgesToSplit)
      aside.emplace(tovarel::look::kPolygonEpsilon, mat.size());
  };
  const std::vector<ContourPlace> order = find_framed_contours(
      framed, part.tl(), spare, split,
      [&](int piece, std::vector<cv::Point> &contour) {
        if (aside)
          aside->add(contour);
        else
          found[size_t(piece)].push_back(polygon_boxes[size_t(piece)](contour));
      },
      planned);
  std::vector<cv::Rect> ordered(order.size());
  if (aside) {
    const std::vector<cv::Rect> boxes = aside->finish();
    for (size_t i = 0; i < order.size(); ++i)
      ordered[i] = boxes[size_t(order[i].index)];
    return ordered;
  }
  for (size_t i = 0; i < order.size(); ++i)
    ordered[i] = found[size_t(order[i].piece)][size_t(order[i].index)];
  return ordered;
}
