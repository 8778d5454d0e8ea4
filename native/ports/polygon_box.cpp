// approxPolyDP_ as OpenCV 4.6 runs it (modules/imgproc/src/approx.cpp) for
// a closed curve of integer points, followed by pointSetBoundingRect
// (shapedescr.cpp). Every index, loop bound and comparison is OpenCV's; only
// the arithmetic on coordinates is integer, with the same values.
#include "native/ports/polygon_box.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Twice the area of the triangle (a, a + (dx, dy), p), as OpenCV forms the
// distance of p from that line times the line's length: (p.y - a.y) * dx -
// (p.x - a.x) * dy, up to its sign.
int64_t cross(cv::Point a, int64_t dx, int64_t dy, cv::Point p) {
  return int64_t(p.y - a.y) * dx - int64_t(p.x - a.x) * dy;
}

// a.x * b.x + a.y * b.y in 32 bits, wrapping as OpenCV's int arithmetic
// does on points more than 46,340 pixels apart.
int32_t wrapped_dot(cv::Point a, cv::Point b) {
  return int32_t(uint32_t(a.x) * uint32_t(b.x) + uint32_t(a.y) * uint32_t(b.y));
}

cv::Rect bounding_rect(std::span<const cv::Point> points) {
  if (points.empty())
    return {};
  int xmin = points[0].x, xmax = xmin, ymin = points[0].y, ymax = ymin;
  for (const cv::Point &p : points.subspan(1)) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  return {xmin, ymin, xmax - xmin + 1, ymax - ymin + 1};
}

} // namespace

PolygonBoxes::PolygonBoxes(double epsilon, cv::Size image)
    : epsilon_(epsilon), exact_(image.width <= kMostExactSide && image.height <= kMostExactSide) {}

cv::Rect PolygonBoxes::operator()(std::span<const cv::Point> contour) {
  if (!exact_) {
    const cv::Mat points(int(contour.size()), 1, CV_32SC2, const_cast<cv::Point *>(contour.data()));
    cv::approxPolyDP(points, polygon_, epsilon_, true);
    return cv::boundingRect(polygon_);
  }
  // cv::approxPolyDP's own check of epsilon, with its exception.
  if (epsilon_ < 0.0 || !(epsilon_ < 1e30))
    CV_Error(cv::Error::StsOutOfRange, "Epsilon not valid.");
  const int kept = simplify(contour);
  return bounding_rect({polygon_.data(), size_t(kept)});
}

// The simplified polygon's points into polygon_; gives their number.
int PolygonBoxes::simplify(std::span<const cv::Point> contour) {
  const int count = int(contour.size());
  if (count == 0)
    return 0;
  const cv::Point *const src = contour.data();
  if (polygon_.size() < contour.size())
    polygon_.resize(contour.size());
  cv::Point *const dst = polygon_.data();
  stack_.clear();

  const double eps = epsilon_ * epsilon_;
  int new_count = 0;
  // OpenCV walks the closed curve with an index that wraps at its end; here
  // each walk is the one or two plain ranges it covers. The index of the
  // point found furthest is where OpenCV's stands one step before it.
  const auto for_each_after = [count](int first, int end, auto &&visit) {
    if (first < end) {
      for (int k = first + 1; k < end; ++k)
        visit(k);
      return;
    }
    for (int k = first + 1; k < count; ++k)
      visit(k);
    for (int k = 0; k < end; ++k)
      visit(k);
  };

  // 1. Approximately the two points furthest apart: from the first point
  // the furthest, from that the furthest, three times. A walk that finds
  // nothing further than its first point leaves the last one found.
  Slice slice{0, 0};
  Slice right_slice{0, 0};
  int first = 0;
  bool le_eps = false;
  for (int i = 0; i < 3; ++i) {
    first = (first + right_slice.start) % count;
    const cv::Point start_pt = src[first];
    int64_t max_dist = 0;
    // The furthest point's index, kept without a branch: which point is
    // further is as good as random, and a mispredicted branch per point
    // cost more than the rest of the walk.
    int furthest = -1;
    for_each_after(first, first, [&](int k) {
      const int64_t dx = src[k].x - start_pt.x;
      const int64_t dy = src[k].y - start_pt.y;
      const int64_t dist = dx * dx + dy * dy;
      const bool further = dist > max_dist;
      max_dist = further ? dist : max_dist;
      furthest = further ? k : furthest;
    });
    if (furthest >= 0)
      right_slice.start = furthest >= first ? furthest - first : furthest + count - first;
    le_eps = double(max_dist) <= eps;
  }

  // 2. The two halves between them on the stack.
  if (!le_eps) {
    right_slice.end = slice.start = first;
    slice.end = right_slice.start = (right_slice.start + slice.start) % count;
    stack_.push_back(right_slice);
    stack_.push_back(slice);
  } else {
    dst[new_count++] = src[first];
  }

  // 3. Each slice kept as a segment when its furthest point lies within
  // epsilon of it, otherwise split there.
  while (!stack_.empty()) {
    slice = stack_.back();
    stack_.pop_back();
    const cv::Point start_pt = src[slice.start];
    const cv::Point end_pt = src[slice.end];
    if ((slice.start + 1 == count ? 0 : slice.start + 1) != slice.end) {
      const int64_t dx = end_pt.x - start_pt.x;
      const int64_t dy = end_pt.y - start_pt.y;
      CV_Assert(dx != 0 || dy != 0);
      int64_t max_dist = 0;
      for_each_after(slice.start, slice.end, [&](int k) {
        const int64_t dist = std::abs(cross(start_pt, dx, dy, src[k]));
        if (dist > max_dist) {
          max_dist = dist;
          right_slice.start = k;
        }
      });
      const double max = double(max_dist);
      le_eps = max * max <= eps * double(dx * dx + dy * dy);
    } else {
      le_eps = true;
    }
    if (le_eps) {
      dst[new_count++] = start_pt;
    } else {
      right_slice.end = slice.end;
      slice.end = right_slice.start;
      stack_.push_back(right_slice);
      stack_.push_back(slice);
    }
  }

  // 4. OpenCV's clean-up: a point on an almost straight line between its
  // neighbours, in a turn that does not double back, is dropped.
  const int kept = new_count;
  const auto read_dst = [&](int &at) {
    const cv::Point p = dst[at];
    if (++at >= kept)
      at = 0;
    return p;
  };
  int pos = kept - 1;
  cv::Point start_pt = read_dst(pos);
  int wpos = pos;
  cv::Point pt = read_dst(pos);
  for (int i = 0; i < kept && new_count > 2; ++i) {
    const cv::Point end_pt = read_dst(pos);
    const int64_t dx = end_pt.x - start_pt.x;
    const int64_t dy = end_pt.y - start_pt.y;
    const double dist = double(std::abs(cross(start_pt, dx, dy, pt)));
    const int32_t successive_inner_product = wrapped_dot(pt - start_pt, end_pt - pt);
    if (dist * dist <= 0.5 * eps * double(dx * dx + dy * dy) && dx != 0 && dy != 0 &&
        successive_inner_product >= 0) {
      --new_count;
      dst[wpos] = start_pt = end_pt;
      if (++wpos >= kept)
        wpos = 0;
      pt = read_dst(pos);
      ++i;
      continue;
    }
    dst[wpos] = start_pt = pt;
    if (++wpos >= kept)
      wpos = 0;
    pt = end_pt;
  }
  return new_count;
}
