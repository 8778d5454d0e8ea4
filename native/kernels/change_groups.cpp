// The groups of differing pixels of a difference and their bounding boxes,
// for boxes around every change, however faint (cv_mat_change_boxes), and
// the canvas with given boxes drawn (cv_mat_draw_boxes_in_place).
//
// Two differing pixels belong to one group when they are at most `reach`
// columns and at most `reach` rows apart, and groups are closed under that:
// the connected components of the graph with those pixels as vertices. With
// reach 1 these are the 8-connected components; a larger reach joins the
// glyphs of a word.
//
// The search works on runs rather than pixels: the differing pixels of a
// row, cut wherever more than reach - 1 unchanged pixels lie between two of
// them. Every pixel of a run is within reach of the next, so a run lies in
// one group, and a run B joins a run A of one of the `reach` rows above
// exactly when their columns, A's widened by reach on each side, overlap:
// if the overlap holds an end of B, that end pixel is within reach of A's
// nearest pixel; otherwise it spans at least 2 * reach + 1 columns inside
// B, and holds one of B's pixels, since B leaves no gap of reach columns.
// Runs are joined with a union-find whose root is always the earliest run,
// so a group's box grows as its runs are met. Memory is a few words per run,
// never an image; the difference is read once, a row at a time, skipping
// unchanged stretches 16 pixels at a time.
#include "native/cv_abi.h"
#include "native/kernels/box_drawing.h"
#include "native/kernels/difference_look.h"
#include "native/memory/mat_internals.h"
#include "native/records.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

struct Run {
  int begin; // first differing column
  int end;   // last differing column
};

// Appends the runs of one row: differing pixels (any sample not zero) at
// most `reach` columns apart are one run.
template <int Channels>
void runs_of_row(const uchar *row, int cols, int channels, int reach, std::vector<Run> &runs) {
  const int step = Channels > 0 ? Channels : channels;
  const auto differs = [row, step](int x) {
    const uchar *pixel = row + size_t(x) * size_t(step);
    uchar any = 0;
    for (int k = 0; k < step; ++k)
      any |= pixel[k];
    return any != 0;
  };
  const size_t first = runs.size();
  const auto add = [&runs, first, reach](int x) {
    if (runs.size() > first && x - runs.back().end <= reach)
      runs.back().end = x;
    else
      runs.push_back({x, x});
  };
  constexpr int kBlock = 16;
  int x = 0;
  if constexpr (Channels > 0) {
    for (; x + kBlock <= cols; x += kBlock) {
      const uchar *block = row + size_t(x) * Channels;
      uchar any = 0;
      for (int k = 0; k < kBlock * Channels; ++k)
        any |= block[k];
      if (any == 0)
        continue;
      for (int i = x; i < x + kBlock; ++i)
        if (differs(i))
          add(i);
    }
  }
  for (; x < cols; ++x)
    if (differs(x))
      add(x);
}

class Groups {
public:
  size_t add_run() {
    parent_.push_back(parent_.size());
    return parent_.size() - 1;
  }
  size_t root(size_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  void join(size_t a, size_t b) {
    a = root(a);
    b = root(b);
    if (a != b)
      parent_[std::max(a, b)] = std::min(a, b);
  }

private:
  std::vector<size_t> parent_;
};

std::vector<cv::Rect> change_boxes(const cv::Mat &mat, int reach) {
  std::vector<Run> runs;
  std::vector<int> run_row;
  std::vector<size_t> row_start(size_t(mat.rows) + 1, 0);
  Groups groups;
  for (int r = 0; r < mat.rows; ++r) {
    row_start[size_t(r)] = runs.size();
    const uchar *row = mat.ptr<uchar>(r);
    switch (mat.channels()) {
    case 1:
      runs_of_row<1>(row, mat.cols, 1, reach, runs);
      break;
    case 3:
      runs_of_row<3>(row, mat.cols, 3, reach, runs);
      break;
    case 4:
      runs_of_row<4>(row, mat.cols, 4, reach, runs);
      break;
    default:
      runs_of_row<0>(row, mat.cols, mat.channels(), reach, runs);
    }
    const size_t begin = row_start[size_t(r)];
    for (size_t b = begin; b < runs.size(); ++b) {
      groups.add_run();
      run_row.push_back(r);
    }
    // Join this row's runs with those of the rows within reach above; both
    // lists are ordered and disjoint, so one pass over each suffices.
    for (int above = std::max(0, r - reach); above < r; ++above) {
      size_t a = row_start[size_t(above)];
      const size_t a_end = row_start[size_t(above) + 1];
      for (size_t b = begin; b < runs.size(); ++b) {
        while (a < a_end && runs[a].end + reach < runs[b].begin)
          ++a;
        for (size_t j = a; j < a_end && runs[j].begin <= runs[b].end + reach; ++j)
          groups.join(j, b);
      }
    }
  }
  row_start[size_t(mat.rows)] = runs.size();

  // One box per root, in the order the roots were met: by top row, then by
  // left column among groups that start on one row.
  std::vector<int> box_of(runs.size(), -1);
  std::vector<cv::Rect> boxes;
  std::vector<int> right;
  std::vector<int> bottom;
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t root = groups.root(i);
    if (box_of[root] < 0) {
      box_of[root] = int(boxes.size());
      boxes.emplace_back(runs[i].begin, run_row[i], 0, 0);
      right.push_back(runs[i].end);
      bottom.push_back(run_row[i]);
    }
    const size_t k = size_t(box_of[root]);
    boxes[k].x = std::min(boxes[k].x, runs[i].begin);
    right[k] = std::max(right[k], runs[i].end);
    bottom[k] = std::max(bottom[k], run_row[i]);
  }
  for (size_t k = 0; k < boxes.size(); ++k) {
    boxes[k].width = right[k] - boxes[k].x + 1;
    boxes[k].height = bottom[k] - boxes[k].y + 1;
  }
  std::sort(boxes.begin(), boxes.end(), [](const cv::Rect &a, const cv::Rect &b) {
    return std::tie(a.y, a.x) < std::tie(b.y, b.x);
  });
  return boxes;
}

} // namespace

extern "C" {

void cv_mat_change_boxes(const cv::Mat *mat, int32_t reach, CVec<Rect> *boxes) {
  CV_Assert(mat->depth() == CV_8U);
  CV_Assert(reach >= 1);
  *boxes = rect_records(change_boxes(*mat, reach));
}

void cv_mat_change_areas(const cv::Mat *mat, int32_t reach, CVec<Rect> *areas) {
  CV_Assert(mat->depth() == CV_8U);
  CV_Assert(reach >= 1);
  *areas = drawn_area_records(change_boxes(*mat, reach), mat->size());
}

} // extern "C"
