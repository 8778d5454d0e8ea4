// Suzuki's border following as OpenCV 4.6 runs it in cvFindNextContour and
// icvFetchContourEx (modules/imgproc/src/contours.cpp), step for step, so
// that every scan decision, label, mark and point comes out the same. The
// one change is how a new contour's neighbouring border is found: OpenCV
// reads a 7-bit label at the last border pixel met in the row (lnbd) and
// walks every earlier contour with that label, newest first, tracing
// candidates whose box holds the pixel until one passes through it. A
// second map, kept while tracing, names for every border pixel the contour
// that walk would stop at, so the lookup is one read.
#include "native/ports/contour_tree.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// OpenCV's chain codes: 0 is one step right, then counter-clockwise by
// eighths of a turn, with y growing downwards.
constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Working image values, as in OpenCV: 0 background, 1 foreground not yet on
// a traced border, otherwise the label of the contour that wrote it, with
// the high bit when the pixel was a right-hand end of that border (its right
// neighbour is background).
constexpr uint8_t kForeground = 1;
constexpr uint8_t kRightEnd = 0x80;
constexpr uint8_t kLabelMask = 0x7f;
// The first contour takes label 2; after it the labels run 3..127 and
// start again at 3.
constexpr int kFirstLabel = 2;
constexpr int kCycleStart = 3;
constexpr int kCycleLength = 128 - kCycleStart;

struct Contour {
  int parent;            // -1 for the image frame
  int first_child = -1;  // the child found last
  int next_sibling = -1; // the sibling found just before this one
  bool hole;
};

// For each border pixel, in which round of the labels the contour that
// OpenCV's lookup would pick there was found; with the label in the working
// image that names the contour. Stored in blocks of 64 x 32 pixels (one
// 4 KiB page of 16-bit cycles) and left uninitialised: a border crosses few
// blocks, so only a few pages are ever touched, where a row-major map would
// touch a page for every row a border crosses, and first touches are what
// costs most. 16 bits suffice unless the image can hold more than
// 125 * 65536 contours.
template <class Cycle> class CycleMap {
public:
  // In `spare` when it is large enough, else in memory of its own.
  CycleMap(int rows, int cols, std::span<uint8_t> spare)
      : blocks_across_(blocks_across(cols)), data_(storage(rows, cols, spare)) {}

  Cycle &at(int x, int y) { return data_[index(blocks_across_, x, y)]; }

  // The bytes the map of a padded image of `rows` x `cols` reaches: up to
  // its last pixel, in the last block, short of the rows below the image.
  static size_t bytes(int rows, int cols) {
    return (index(blocks_across(cols), cols - 1, rows - 1) + 1) * sizeof(Cycle);
  }

private:
  static constexpr size_t kBlockWidth = 64;
  static constexpr size_t kBlockHeight = 32;
  static constexpr int kType = sizeof(Cycle) == 2 ? CV_16UC1 : CV_32SC1;

  static size_t blocks_across(int cols) { return (size_t(cols) + kBlockWidth - 1) / kBlockWidth; }

  static size_t index(size_t blocks_across, int x, int y) {
    const size_t block = size_t(y / kBlockHeight) * blocks_across + size_t(x / kBlockWidth);
    return block * kBlockWidth * kBlockHeight + size_t(y % kBlockHeight) * kBlockWidth +
           size_t(x % kBlockWidth);
  }

  Cycle *storage(int rows, int cols, std::span<uint8_t> spare) {
    if (spare.size() >= bytes(rows, cols) &&
        reinterpret_cast<uintptr_t>(spare.data()) % alignof(Cycle) == 0)
      return reinterpret_cast<Cycle *>(spare.data());
    own_ = cv::Mat(int((size_t(rows) + kBlockHeight - 1) / kBlockHeight),
                   int(blocks_across_ * kBlockWidth * kBlockHeight), kType);
    return own_.ptr<Cycle>();
  }

  size_t blocks_across_;
  cv::Mat own_;
  Cycle *data_;
};

// What the search keeps of each contour: all of its points.
struct KeepPoints {
  using Kept = std::vector<cv::Point>;
  Kept operator()(std::vector<cv::Point> &points) const { return points; }
};

// Or only its place in the order found, the points handed on with the
// piece of rows they were found in; that place is the contour's own index,
// so nothing is stored for it.
struct HandOn {
  using Kept = int;
  const ContourSink &each;
  int piece;
  void operator()(std::vector<cv::Point> &points) const { each(piece, points); }
};

template <class Cycle, class Keep> class Scanner {
public:
  using Kept = typename Keep::Kept;

  // `image` is the padded working image, `cols` wide inside its frame, of
  // which rows [first_row, end_row) are scanned. A scan below rows that held
  // a contour starts its labels past the first, which OpenCV gives only to
  // the image's first contour: its labels then coincide, 125 contours
  // apart, where the whole search's would.
  Scanner(uint8_t *image, int cols, cv::Point offset, CycleMap<Cycle> &cycles, int first_row,
          int end_row, bool after_contours, Keep keep)
      : keep_(keep), img_(image), cycles_(cycles), step_(static_cast<ptrdiff_t>(cols) + 2),
        cols_(cols), first_row_(first_row), end_row_(end_row), shift_(offset - cv::Point(1, 1)),
        label_(after_contours ? kCycleStart : kFirstLabel), first_index_(after_contours ? 1 : 0) {
    // The eight neighbours twice over, so that a search round the pixel
    // never wraps its index.
    const ptrdiff_t deltas[8] = {1, 1 - step_, -step_, -step_ - 1, -1, step_ - 1, step_, step_ + 1};
    for (int i = 0; i < 16; ++i)
      deltas_[i] = deltas[i & 7];
  }

  void run() {
    for (int y = first_row_; y < end_row_; ++y)
      scan_row(y);
  }

  // The contours in cvTreeToNodeSeq's order: depth first, each contour
  // before its children, siblings newest first (cvInsertNodeIntoTree puts
  // each new contour at the head of its parent's list).
  std::vector<Kept> take_contours() {
    std::vector<Kept> out(contours_.size());
    size_t at = 0;
    int node = first_root_;
    while (node >= 0) {
      if constexpr (kHandsOn)
        out[at++] = node;
      else
        out[at++] = std::move(found_[size_t(node)]);
      const Contour &contour = contours_[size_t(node)];
      if (contour.first_child >= 0) {
        node = contour.first_child;
        continue;
      }
      while (node >= 0 && contours_[size_t(node)].next_sibling < 0)
        node = contours_[size_t(node)].parent;
      if (node >= 0)
        node = contours_[size_t(node)].next_sibling;
    }
    return out;
  }

private:
  // The contour that wrote `label` in round `cycle`.
  int contour_of(uint8_t label, Cycle cycle) const {
    if (label == kFirstLabel)
      return 0;
    return 1 + int(cycle) * kCycleLength + (label - kCycleStart) - first_index_;
  }

  // The first column from x on, before `end`, whose value is not `value`;
  // `end` when there is none. Eight bytes at a time, since most of a row is
  // long runs of background.
  static int next_change(const uint8_t *row, int x, int end, uint8_t value) {
    const uint64_t fill = 0x0101010101010101ull * value;
    const auto differs = [&](int at) {
      uint64_t word;
      std::memcpy(&word, row + at, sizeof word);
      return word ^ fill;
    };
    for (; x + 32 <= end; x += 32)
      if ((differs(x) | differs(x + 8) | differs(x + 16) | differs(x + 24)) != 0)
        break;
    for (; x + 8 <= end; x += 8)
      if (const uint64_t diff = differs(x); diff != 0)
        return x + __builtin_ctzll(diff) / 8;
    while (x < end && row[x] == value)
      ++x;
    return x;
  }

  // One row of cvFindNextContour's raster scan: it stops wherever the value
  // changes, starts an outer border where 0 meets an untraced 1 and a hole
  // border where a foreground pixel without the right-hand end mark meets 0,
  // and remembers in lnbd the last labelled pixel it stopped at.
  void scan_row(int y) {
    uint8_t *row = img_ + ptrdiff_t(y) * step_;
    const int end = cols_ + 1;
    int x = 1;
    int lnbd = 0;
    uint8_t prev = 0;
    for (;;) {
      x = next_change(row, x, end, prev);
      if (x >= end)
        return;
      const uint8_t p = row[x];
      bool hole = false;
      if (prev == 0 && p == kForeground) {
      } else if (p == 0 && prev != 0 && (prev & kRightEnd) == 0) {
        if (prev != kForeground)
          lnbd = x - 1;
        hole = true;
      } else {
        prev = p;
        if (p != 0 && p != kForeground)
          lnbd = x;
        ++x;
        continue;
      }
      // OpenCV's parent rule: the border at lnbd, or its parent when both
      // are holes or both outer borders; the frame when the row has met no
      // border yet.
      int parent = -1;
      if (lnbd > 0) {
        const uint8_t label = img_[ptrdiff_t(y) * step_ + lnbd] & kLabelMask;
        const int seen = contour_of(label, cycles_.at(lnbd, y));
        parent = contours_[size_t(seen)].hole == hole ? contours_[size_t(seen)].parent : seen;
      }
      const int start_x = x - int(hole);
      lnbd = start_x;
      follow(start_x, y, hole, parent);
      prev = row[x];
      ++x;
    }
  }

  // icvFetchContourEx: follows the border that starts at (x, y), labels its
  // pixels and keeps the points where the direction changes (and so the
  // first point only when the border turns there). Alongside, the cycle map
  // records the contour OpenCV's lookup would pick at each pixel: the one
  // that last marked it as a right-hand end, or else the newest contour with
  // the pixel's label to pass through it.
  void follow(int x, int y, bool hole, int parent) {
    const int index = int(contours_.size());
    contours_.push_back({parent, -1, -1, hole});
    int &head = parent < 0 ? first_root_ : contours_[size_t(parent)].first_child;
    contours_.back().next_sibling = head;
    head = index;

    const uint8_t label = label_;
    const Cycle cycle = cycle_;
    label_ = uint8_t((label_ + 1) & kLabelMask);
    if (label_ == 0) {
      label_ = kCycleStart;
      ++cycle_;
    }
    const uint8_t right_end = label | kRightEnd;

    points_.clear();
    uint8_t *const i0 = img_ + ptrdiff_t(y) * step_ + x;
    int s_end = hole ? 0 : 4;
    int s = s_end;
    const uint8_t *i1;
    do {
      s = (s - 1) & 7;
      i1 = i0 + deltas_[s];
    } while (*i1 == 0 && s != s_end);

    if (s == s_end) {
      *i0 = right_end;
      cycles_.at(x, y) = cycle;
      points_.push_back(cv::Point(x, y) + shift_);
      keep_points();
      return;
    }

    uint8_t *i3 = i0;
    int prev_s = s ^ 4;
    for (;;) {
      s_end = s;
      uint8_t *i4;
      // The pixel we came from is foreground, so this stops within a turn.
      do
        i4 = i3 + deltas_[++s];
      while (*i4 == 0);
      s &= 7;

      Cycle &owner = cycles_.at(x, y);
      if (unsigned(s - 1) < unsigned(s_end)) {
        *i3 = right_end;
        owner = cycle;
      } else if (*i3 == kForeground) {
        *i3 = label;
        owner = cycle;
      } else if (*i3 == label) {
        owner = cycle;
      }

      if (s != prev_s) {
        points_.push_back(cv::Point(x, y) + shift_);
        prev_s = s;
      }
      x += kStepX[s];
      y += kStepY[s];

      if (i4 == i0 && i3 == i1)
        break;
      i3 = i4;
      s = (s + 4) & 7;
    }
    keep_points();
  }

  void keep_points() {
    if constexpr (kHandsOn)
      keep_(points_);
    else
      found_.push_back(keep_(points_));
  }

  static constexpr bool kHandsOn = std::is_same_v<Keep, HandOn>;

  Keep keep_;
  uint8_t *img_;
  CycleMap<Cycle> &cycles_;
  ptrdiff_t step_;
  int cols_;
  int first_row_;
  int end_row_;
  cv::Point shift_;
  ptrdiff_t deltas_[16];
  uint8_t label_;
  // The index, counted in the whole image's labels, of this scan's first
  // contour: 1 when it starts past the first label.
  int first_index_;
  Cycle cycle_ = 0;
  int first_root_ = -1;
  // In blocks, not one array: a large change finds tens of thousands of
  // contours, and an array that doubles holds its old copy and leaves it
  // behind in the heap, which set a differing run's peak memory.
  std::deque<Contour> contours_;
  // What is kept of each contour, in the order found, unless handed on.
  std::deque<Kept> found_;
  // The points of the contour being followed.
  std::vector<cv::Point> points_;
};

// The image with the one-pixel frame of background that cv::findContours
// adds, every non-zero sample made 1 (by the same SIMD threshold OpenCV
// uses).
cv::Mat pad_binary(const cv::Mat &image) {
  cv::Mat padded(image.rows + 2, image.cols + 2, CV_8UC1);
  clear_frame(padded);
  cv::Mat inside = padded(cv::Rect(1, 1, image.cols, image.rows));
  cv::threshold(image, inside, 0, 1, cv::THRESH_BINARY);
  return padded;
}

template <class Cycle>
std::vector<std::vector<cv::Point>> scan_whole(cv::Mat &padded, cv::Point offset) {
  CycleMap<Cycle> cycles(padded.rows, padded.cols, {});
  Scanner<Cycle, KeepPoints> scanner(padded.ptr<uint8_t>(), padded.cols - 2, offset, cycles, 1,
                                     padded.rows - 1, false, KeepPoints{});
  scanner.run();
  return scanner.take_contours();
}

// Pieces of rows [first_row, end_row) of the framed image, each of which
// can be searched on its own: the row before each piece but the first has
// no edge, so no border crosses it, and a scan's state starts afresh in
// every row.
struct Piece {
  int first_row;
  int end_row;
  // Whether an earlier piece holds an edge, and so a contour.
  bool after_contours;
};

// The search of each piece at once, on OpenCV's threads, and the order of
// all their contours: a piece's contours come after those of every piece
// below it, as the contours whose parent is the image frame go before those
// found earlier, and the rest follow their parents in the same piece.
template <class Cycle>
std::vector<ContourPlace> scan_pieces(cv::Mat &framed, cv::Point offset, std::span<uint8_t> spare,
                                      const std::vector<Piece> &pieces, const ContourSink &each) {
  // One map for all pieces: each writes only the cells of its own rows.
  CycleMap<Cycle> cycles(framed.rows, framed.cols, spare);
  std::vector<std::vector<int>> orders(pieces.size());
  const auto search = [&](const cv::Range &range) {
    for (int p = range.start; p < range.end; ++p) {
      const Piece &piece = pieces[size_t(p)];
      Scanner<Cycle, HandOn> scanner(framed.ptr<uint8_t>(), framed.cols - 2, offset, cycles,
                                     piece.first_row, piece.end_row, piece.after_contours,
                                     HandOn{each, p});
      scanner.run();
      orders[size_t(p)] = scanner.take_contours();
    }
  };
  const int count = int(pieces.size());
  if (count == 1)
    search(cv::Range(0, 1));
  else
    cv::parallel_for_(cv::Range(0, count), search, count);

  size_t total = 0;
  for (const std::vector<int> &order : orders)
    total += order.size();
  std::vector<ContourPlace> places;
  places.reserve(total);
  for (int p = count - 1; p >= 0; --p) {
    for (const int index : orders[size_t(p)])
      places.push_back({p, index});
    std::vector<int>().swap(orders[size_t(p)]);
  }
  return places;
}

// Each pixel starts at most one outer border and one hole, so there are at
// most two contours per foreground pixel; the map's cells are 16 bits wide
// while their rounds of labels fit.
bool fits_16_bit_cycles(size_t foreground) {
  const size_t most_contours = 2 * foreground;
  CV_Assert(most_contours < size_t{INT_MAX});
  return most_contours <= size_t{1} + size_t{kCycleLength} * 65536;
}

// Cuts rows [1, framed.rows - 1) into at most `most` pieces of about equal
// numbers of edges, at rows without any, given each row's count; a cut
// that would leave a piece with less than a quarter of its share is not
// made, as the piece would not pay for its thread.
std::vector<Piece> cut_into_pieces(const std::vector<int> &row_edges, size_t foreground, int most) {
  const int end = int(row_edges.size()) - 1;
  // Edges above each row.
  std::vector<size_t> above(row_edges.size(), 0);
  for (size_t r = 1; r < row_edges.size(); ++r)
    above[r] = above[r - 1] + size_t(row_edges[r - 1]);
  const auto off_target = [&above](int row, size_t target) {
    return above[size_t(row)] > target ? above[size_t(row)] - target : target - above[size_t(row)];
  };
  const size_t least = foreground / size_t(4 * most);
  std::vector<Piece> pieces;
  int first = 1;
  for (int k = 1; k < most; ++k) {
    const size_t target = foreground * size_t(k) / size_t(most);
    int best = -1;
    for (int r = first + 1; r < end; ++r)
      if (row_edges[size_t(r)] == 0 &&
          (best < 0 || off_target(r, target) < off_target(best, target)))
        best = r;
    if (best < 0 || above[size_t(best)] - above[size_t(first)] < least ||
        foreground - above[size_t(best)] < least)
      continue;
    pieces.push_back({first, best, above[size_t(first)] > 0});
    first = best;
  }
  pieces.push_back({first, end, above[size_t(first)] > 0});
  return pieces;
}

} // namespace

size_t border_map_bytes(cv::Size framed) {
  return CycleMap<uint16_t>::bytes(framed.height, framed.width);
}

void clear_frame(cv::Mat &framed) {
  framed.row(0).setTo(0);
  framed.row(framed.rows - 1).setTo(0);
  framed.col(0).setTo(0);
  framed.col(framed.cols - 1).setTo(0);
}

std::vector<std::vector<cv::Point>> find_contour_tree(const cv::Mat &edges, cv::Point offset) {
  if (edges.empty())
    return {};
  CV_Assert(edges.type() == CV_8UC1 && edges.dims == 2);
  cv::Mat padded = pad_binary(edges);
  if (fits_16_bit_cycles(size_t(cv::countNonZero(edges))))
    return scan_whole<uint16_t>(padded, offset);
  return scan_whole<uint32_t>(padded, offset);
}

std::vector<ContourPlace> find_framed_contours(cv::Mat &framed, cv::Point offset,
                                               std::span<uint8_t> spare, const SearchSplit &split,
                                               const ContourSink &each, const SearchPlan &planned) {
  CV_Assert(framed.type() == CV_8UC1 && framed.dims == 2 && framed.rows >= 2 && framed.cols >= 2 &&
            framed.isContinuous());
  if (framed.rows == 2 || framed.cols == 2)
    return {};
  cv::Mat inside = framed(cv::Rect(1, 1, framed.cols - 2, framed.rows - 2));
  // The edges of each row, frame included, when the search may be split.
  std::vector<int> row_edges;
  size_t foreground = 0;
  if (split.most_pieces > 1) {
    row_edges.assign(size_t(framed.rows), 0);
    for (int r = 1; r < framed.rows - 1; ++r) {
      row_edges[size_t(r)] = cv::countNonZero(inside.row(r - 1));
      foreground += size_t(row_edges[size_t(r)]);
    }
  } else {
    foreground = size_t(cv::countNonZero(inside));
  }
  cv::threshold(inside, inside, 0, 1, cv::THRESH_BINARY);
  const int most = foreground >= split.least_edges ? split.most_pieces : 1;
  const std::vector<Piece> pieces = most > 1 ? cut_into_pieces(row_edges, foreground, most)
                                             : std::vector<Piece>{{1, framed.rows - 1, false}};
  if (planned)
    planned(int(pieces.size()), foreground);
  if (fits_16_bit_cycles(foreground))
    return scan_pieces<uint16_t>(framed, offset, spare, pieces, each);
  return scan_pieces<uint32_t>(framed, offset, spare, pieces, each);
}
