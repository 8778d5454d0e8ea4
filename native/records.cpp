// Native side of the boundary records: making texts and copies of OpenCV
// values for the caller side, and releasing what it hands back.
#include "native/records.h"

#include <cstdlib>
#include <cstring>
#include <new>

CDisposableString cv_to_ffi(std::string_view text) {
  auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy == nullptr)
    throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return {copy};
}

Rect cv_to_ffi(const cv::Rect &rect) { return {rect.x, rect.y, rect.width, rect.height}; }

Point2i cv_to_ffi(const cv::Point &point) { return {point.x, point.y}; }

std::vector<cv::Rect> cv_rects(const Rect *rects, uint64_t count) {
  std::vector<cv::Rect> list;
  list.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i)
    list.emplace_back(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  return list;
}

extern "C" {

void c_drop(char *text) { std::free(text); }

void cv_vec_drop(CVec<void> *vec, uint32_t depth) {
  if (vec == nullptr || vec->array == nullptr)
    return;
  if (depth > 1) {
    // The elements are vectors themselves, with the same two fields.
    auto *elements = static_cast<CVec<void> *>(vec->array);
    for (uint64_t i = 0; i < vec->size; ++i)
      cv_vec_drop(&elements[i], depth - 1);
  }
  std::free(vec->array);
  vec->array = nullptr;
  vec->size = 0;
}

} // extern "C"
