// Native helpers for the boundary records: copying OpenCV values into the
// C-layout records of cv_abi.h, and catching OpenCV's exception for the
// functions that report through a CResult.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
// Every block handed out here comes from malloc, because the caller side
// releases it with c_drop or cv_vec_drop, which free with free.
#ifndef TOVAREL_NATIVE_RECORDS_H
#define TOVAREL_NATIVE_RECORDS_H

#include "native/cv_abi.h"

#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

// A malloc'd, NUL-terminated copy of the text; the caller releases it with
// c_drop.
CDisposableString cv_to_ffi(std::string_view text);
Rect cv_to_ffi(const cv::Rect &rect);
Point2i cv_to_ffi(const cv::Point &point);

// A malloc'd copy of the elements (null for none); the caller releases it with
// cv_vec_drop at depth 1.
template <class T> CVec<T> cv_to_ffi(const std::vector<T> &elements) {
  if (elements.empty())
    return {nullptr, 0};
  auto *array = static_cast<T *>(std::malloc(elements.size() * sizeof(T)));
  if (array == nullptr)
    throw std::bad_alloc();
  std::memcpy(array, elements.data(), elements.size() * sizeof(T));
  return {array, elements.size()};
}

// Each box as a record, after `each` (the box itself unless given).
template <class Each> CVec<Rect> rect_records(const std::vector<cv::Rect> &boxes, Each each) {
  std::vector<Rect> records;
  records.reserve(boxes.size());
  for (const cv::Rect &box : boxes)
    records.push_back(cv_to_ffi(each(box)));
  return cv_to_ffi(records);
}
inline CVec<Rect> rect_records(const std::vector<cv::Rect> &boxes) {
  return rect_records(boxes, [](const cv::Rect &box) { return box; });
}

// The `count` records at `rects` as OpenCV's rectangles.
std::vector<cv::Rect> cv_rects(const Rect *rects, uint64_t count);

// Runs `work` and writes its value into `out` with a null error; a
// cv::Exception thrown by it becomes the error text instead (value left
// unset). Any other exception passes on to the caller.
template <class T, class Work> void run_captured(CResult<T> *out, Work work) {
  try {
    out->value = work();
    out->error = {nullptr};
  } catch (const cv::Exception &e) {
    out->error = cv_to_ffi(e.what());
  }
}

#endif
