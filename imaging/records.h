// Caller side of the boundary records of native/cv_abi.h.
//
// The records themselves are plain C structures. Texts and vectors that a
// native function hands back are malloc'd there and become the caller side's
// to release: DisposableString and DisposableVec own one record each and
// release it exactly once (c_drop, cv_vec_drop) when destroyed. A CResult is
// consumed by into_result, which owns its error text from the first line on.
//
// Unpack turns a record into caller-side values (texts become lossy UTF-8
// copies); Pack turns caller-side values into records lent to one native call.
#ifndef TOVAREL_IMAGING_RECORDS_H
#define TOVAREL_IMAGING_RECORDS_H

#include "imaging/result.h"
#include "native/cv_abi.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovarel {

// How a native text is released: c_drop, or a stand-in that tests count.
using TextRelease = void (*)(char *);

// Owns a native text and releases it through `release` when destroyed; a null
// text is left alone. Moving passes the text on and leaves the source empty.
class DisposableString {
public:
  DisposableString() = default;
  explicit DisposableString(CDisposableString record, TextRelease release = c_drop) noexcept
      : record_(record), release_(release) {}
  DisposableString(const DisposableString &) = delete;
  DisposableString &operator=(const DisposableString &) = delete;
  DisposableString(DisposableString &&other) noexcept
      : record_(std::exchange(other.record_, {nullptr})), release_(other.release_) {}
  DisposableString &operator=(DisposableString &&other) noexcept {
    if (this != &other) {
      reset();
      record_ = std::exchange(other.record_, {nullptr});
      release_ = other.release_;
    }
    return *this;
  }
  ~DisposableString() { reset(); }

  [[nodiscard]] const CDisposableString &record() const noexcept { return record_; }

private:
  void reset() noexcept {
    if (record_.text != nullptr)
      release_(std::exchange(record_.text, nullptr));
  }

  CDisposableString record_{nullptr};
  TextRelease release_ = c_drop;
};

// ---- Releasing vectors ------------------------------------------------------

// How many levels of CVec a T holds: 0 for a plain value.
template <class T> inline constexpr uint32_t kVecNesting = 0;
template <class U> inline constexpr uint32_t kVecNesting<CVec<U>> = 1 + kVecNesting<U>;

// Whether releasing a T means releasing native texts inside it.
template <class T> inline constexpr bool kHoldsTexts = std::is_same_v<T, CDisposableString>;
template <class U> inline constexpr bool kHoldsTexts<CVec<U>> = kHoldsTexts<U>;

// The form cv_vec_drop takes: every CVec has the same two fields.
template <class T> CVec<void> *erased(CVec<T> &vec) noexcept {
  return reinterpret_cast<CVec<void> *>(&vec);
}

// Releases a vector that native code handed out and leaves it null and 0.
// cv_vec_drop frees arrays only, so any texts inside go first, one by one.
template <class T> void release_vec(CVec<T> &vec, TextRelease release_text = c_drop) noexcept {
  if constexpr (std::is_same_v<T, CDisposableString>) {
    for (uint64_t i = 0; vec.array != nullptr && i < vec.size; ++i)
      if (char *text = std::exchange(vec.array[i].text, nullptr); text != nullptr)
        release_text(text);
    cv_vec_drop(erased(vec), 1);
  } else if constexpr (kHoldsTexts<T>) {
    for (uint64_t i = 0; vec.array != nullptr && i < vec.size; ++i)
      release_vec(vec.array[i], release_text);
    cv_vec_drop(erased(vec), 1);
  } else {
    cv_vec_drop(erased(vec), 1 + kVecNesting<T>);
  }
}

// Owns a vector that native code handed out and releases it, with whatever
// it holds, when destroyed. Moving passes it on and leaves the source empty.
template <class T> class DisposableVec {
public:
  DisposableVec() = default;
  explicit DisposableVec(CVec<T> record) noexcept : record_(record) {}
  DisposableVec(const DisposableVec &) = delete;
  DisposableVec &operator=(const DisposableVec &) = delete;
  DisposableVec(DisposableVec &&other) noexcept
      : record_(std::exchange(other.record_, {nullptr, 0})) {}
  DisposableVec &operator=(DisposableVec &&other) noexcept {
    if (this != &other) {
      release_vec(record_);
      record_ = std::exchange(other.record_, {nullptr, 0});
    }
    return *this;
  }
  ~DisposableVec() { release_vec(record_); }

  [[nodiscard]] const CVec<T> &record() const noexcept { return record_; }

private:
  CVec<T> record_{nullptr, 0};
};

// ---- Unpack: record to caller-side value --------------------------------------

// A plain value (a number, Rect, Point2i) unpacks to a copy of itself.
template <class T> struct Unpack {
  static_assert(std::is_trivially_copyable_v<T>, "only plain values unpack by copy");
  using Output = T;
  static Output unpack(const T &value) { return value; }
};

// A text unpacks to an owned copy, invalid UTF-8 replaced; null to "".
template <> struct Unpack<CDisposableString> {
  using Output = std::string;
  static Output unpack(const CDisposableString &record);
};

// A vector unpacks to a list of its unpacked elements, in order.
template <class U> struct Unpack<CVec<U>> {
  using Output = std::vector<typename Unpack<U>::Output>;
  static Output unpack(const CVec<U> &vec) {
    Output list;
    list.reserve(vec.size);
    for (uint64_t i = 0; i < vec.size; ++i)
      list.push_back(Unpack<U>::unpack(vec.array[i]));
    return list;
  }
};

template <class T> [[nodiscard]] typename Unpack<T>::Output unpack(const T &record) {
  return Unpack<T>::unpack(record);
}

// ---- Results ------------------------------------------------------------------

// Reserves a record, lets `fill` pass its address to a native function as the
// last argument, and returns the record, to be consumed by into_result.
template <class T, class Fill> [[nodiscard]] CResult<T> from_callback(Fill &&fill) {
  // Zeroed so that returning it never copies an indeterminate value when
  // the native side left `value` unset.
  CResult<T> record{};
  std::forward<Fill>(fill)(&record);
  return record;
}

// The value, or the caught OpenCV error as a plain text (invalid UTF-8
// replaced). The text is released once, through `release`; a null error
// needs no release call.
template <class T>
[[nodiscard]] Result<T> into_result(CResult<T> record, TextRelease release = c_drop) {
  const DisposableString error(record.error, release);
  if (error.record().text == nullptr)
    return std::move(record.value);
  return Error(unpack(error.record()));
}

// ---- Pack: caller-side value to record ----------------------------------------

// Packed elements lent to one native call: view() is valid while this lives,
// and the array is released with it.
template <class T> class PackedVec {
public:
  explicit PackedVec(std::vector<T> elements) : elements_(std::move(elements)) {}
  [[nodiscard]] CVecView<T> view() const noexcept { return {elements_.data(), elements_.size()}; }

private:
  std::vector<T> elements_;
};

// A plain value packs to a copy of itself.
template <class T> struct Pack {
  static_assert(std::is_trivially_copyable_v<T>, "only plain values pack by copy");
  using Output = T;
  static Output pack(const T &value) { return value; }
};

// A list packs to a view of exactly as many packed elements. Only lists of
// plain values: a nested view would need owners for the inner arrays.
template <class U> struct Pack<std::vector<U>> {
  static_assert(std::is_same_v<typename Pack<U>::Output, U>, "only lists of plain values pack");
  using Output = PackedVec<U>;
  static Output pack(const std::vector<U> &list) {
    std::vector<U> elements;
    elements.reserve(list.size());
    for (const auto &element : list)
      elements.push_back(Pack<U>::pack(element));
    return Output(std::move(elements));
  }
};

template <class T> [[nodiscard]] typename Pack<T>::Output pack(const T &value) {
  return Pack<T>::pack(value);
}

} // namespace tovarel

#endif
