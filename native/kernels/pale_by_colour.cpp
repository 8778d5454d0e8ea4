// The backdrop's paling (band, to HSV, saturation shift, back from HSV)
// worked out once per colour: each step gives a pixel's new colour from that
// pixel's colour alone, and a screenshot holds a few thousand colours, most
// in long runs. The colours a row holds that the cache does not are paled by
// the very same steps (narrow_colour_band, cv::cvtColor, change_hsv_values)
// as one small image, so every pixel gets the bytes the whole-image steps
// give it. Where nearly every colour is new (a photograph), blocks of the
// row go through those steps as they stand, which costs less there.
//
// Not quite every pixel alike: OpenCV converts each row of an image in
// vectors, and the last few pixels of a row that fill no vector take a
// scalar path whose float rounding differs (HSV to BGR gives another byte
// for most colours there). So the colours of the row's body go through the
// steps in rows of a multiple of kAlign pixels, which fill whole vectors as
// the body does, and the row's last columns mod kAlign go through the steps
// as a row of their own, which starts, as they do, kAlign-aligned.
#include "native/kernels/kernels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A cache slot's key: the colour (blue, green, red in bits 0-23) and whether
// the slot holds its paled colour or the index of a colour of this row that
// is waiting for it.
constexpr uint32_t kKnown = 1u << 24;
constexpr uint32_t kWaiting = 1u << 25;
constexpr int kCacheBits = 14;
// A multiple of every vector and block length OpenCV's conversions use.
constexpr int kAlign = 64;

inline uint32_t colour_at(const uchar *pixel) {
  return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
}

inline size_t slot_of(uint32_t colour) {
  return (colour * 2654435761u) >> (32 - kCacheBits); // Knuth's multiplicative hash
}

class PaleCache {
public:
  PaleCache(const PaleSteps &steps, int cols)
      : steps_(steps), keys_(size_t{1} << kCacheBits, 0), values_(keys_.size(), 0) {
    missed_.reserve(size_t(cols));
    crowded_.assign(size_t(cols / kAlign), 0);
  }

  // Rows [first, last) of `source` paled into `target`, which may be the
  // same image. A row with the same bytes as the one before it takes that
  // row's paled bytes: a screenshot repeats a third of its rows.
  void pale_rows(const cv::Mat &source, cv::Mat &target, int first, int last) {
    const size_t bytes = 3 * size_t(source.cols);
    for (int r = first; r < last; ++r) {
      const uchar *from = source.ptr<uchar>(r);
      uchar *to = target.ptr<uchar>(r);
      if (r > first && std::memcmp(from, previous_.data(), bytes) == 0) {
        std::memcpy(to, target.ptr<uchar>(r - 1), bytes);
        continue;
      }
      previous_.assign(from, from + bytes);
      pale_row(from, to, source.cols);
    }
  }

private:
  // Row `from` paled into `to`, which may be the same memory.
  void pale_row(const uchar *from, uchar *to, int cols) {
    const int body = cols - cols % kAlign;
    // The row's last columns mod kAlign, converted as a row of their own.
    if (body < cols) {
      load(from + 3 * size_t(body), cols - body);
      run_steps();
      std::memcpy(to + 3 * size_t(body), back_.ptr<uchar>(0), 3 * size_t(cols - body));
    }
    // Every body pixel whose colour the cache knows takes its paled colour
    // at once (a pixel is read before it is written, so `to` may be `from`);
    // the others wait, with the index of their colour among the row's
    // waiting colours, until those are paled together.
    waiting_.clear();
    missed_.clear();
    direct_.clear();
    // Each row in kProbeEvery looks every block up, and learns which are
    // crowded; the rows between convert those as they stand.
    const bool probe = rows_paled_++ % kProbeEvery == 0;
    uint32_t previous = ~0u;
    uint32_t value = 0;
    bool known = false;
    for (int j = 0, block = 0; j < body; ++block) {
      const int block_end = j + kAlign;
      int &streak = crowded_[size_t(block)];
      if (!probe && streak >= kCrowdedLooks) {
        direct_.push_back(j);
        j = block_end;
        previous = ~0u; // the next block looks its first colour up afresh
        continue;
      }
      const size_t missed_before = missed_.size();
      bool blocks = true; // whether the run may still go on in whole blocks
      while (j < block_end) {
        const uint32_t colour = colour_at(from + 3 * size_t(j));
        if (colour != previous) {
          previous = colour;
          blocks = true;
          const size_t slot = slot_of(colour);
          known = keys_[slot] == (colour | kKnown);
          if (known || keys_[slot] == (colour | kWaiting)) {
            value = values_[slot];
          } else {
            keys_[slot] = colour | kWaiting;
            values_[slot] = value = uint32_t(waiting_.size());
            waiting_.push_back(colour);
          }
        } else if (known && blocks) {
          // A run of a known colour, past its first pixel: whole blocks of
          // it at once, read before any of them is written; the rest of the
          // run pixel by pixel.
          const int end = run_end(from, j, block_end, colour, value);
          blocks = false;
          if (end > j) {
            for (; j < end; j += kRun)
              std::memcpy(to + 3 * size_t(j), run_paled_, sizeof run_paled_);
            continue;
          }
        }
        if (known)
          put(to + 3 * size_t(j), value);
        else
          missed_.push_back({uint32_t(j), value});
        ++j;
      }
      streak = missed_.size() - missed_before >= kCrowded ? std::min(streak + 1, kCrowdedLooks) : 0;
    }
    if (waiting_.empty() && direct_.empty())
      return;
    pale_waiting(from);
    const uchar *paled_block = back_.ptr<uchar>(0);
    for (const int column : direct_) {
      std::memcpy(to + 3 * size_t(column), paled_block, 3 * size_t{kAlign});
      paled_block += 3 * size_t{kAlign};
    }
    for (const auto &[column, index] : missed_)
      put(to + 3 * size_t(column), paled_[index]);
  }

  // The end of the whole blocks of kRun pixels of `colour` from column j
  // on, before `body`; j when the first block is not one. `paled` is the
  // colour's paled colour.
  int run_end(const uchar *from, int j, int body, uint32_t colour, uint32_t paled) {
    if (j + kRun > body)
      return j;
    if (colour != run_colour_) {
      run_colour_ = colour;
      for (size_t i = 0; i < size_t{kRun}; ++i) {
        put(run_source_ + 3 * i, colour);
        put(run_paled_ + 3 * i, paled);
      }
    }
    while (j + kRun <= body &&
           std::memcmp(from + 3 * size_t(j), run_source_, sizeof run_source_) == 0)
      j += kRun;
    return j;
  }

  static void put(uchar *pixel, uint32_t paled) {
    pixel[0] = uchar(paled);
    pixel[1] = uchar(paled >> 8);
    pixel[2] = uchar(paled >> 16);
  }

  // `count` pixels into the one-row image the steps start from.
  void load(const uchar *pixels, int count) {
    colours_.create(1, count, CV_8UC3);
    std::memcpy(colours_.ptr<uchar>(0), pixels, 3 * size_t(count));
  }

  void run_steps() {
    band_.create(colours_.size(), CV_8UC3);
    narrow_colour_band(colours_, band_, steps_.lower, steps_.upper);
    cv::cvtColor(band_, hsv_, steps_.to_hsv);
    change_hsv_values(hsv_, steps_.saturation_shift);
    cv::cvtColor(hsv_, back_, steps_.from_hsv);
  }

  // The crowded blocks of row `from`, as they stand, then the waiting
  // colours (the last one repeated to fill a vector), as one row of whole
  // vectors through the steps; the cache learns each waiting colour.
  void pale_waiting(const uchar *from) {
    const int count = static_cast<int>(waiting_.size());
    const int direct = static_cast<int>(direct_.size()) * kAlign;
    const int padded = (count + kAlign - 1) / kAlign * kAlign;
    colours_.create(1, direct + padded, CV_8UC3);
    uchar *c = colours_.ptr<uchar>(0);
    for (const int column : direct_) {
      std::memcpy(c, from + 3 * size_t(column), 3 * size_t{kAlign});
      c += 3 * size_t{kAlign};
    }
    for (int i = 0; i < padded; ++i) {
      const uint32_t colour = waiting_[size_t(std::min(i, count - 1))];
      *c++ = uchar(colour);
      *c++ = uchar(colour >> 8);
      *c++ = uchar(colour >> 16);
    }
    run_steps();
    paled_.resize(size_t(count));
    const uchar *p = back_.ptr<uchar>(0) + 3 * size_t(direct);
    for (int i = 0; i < count; ++i, p += 3) {
      const uint32_t paled = colour_at(p);
      paled_[size_t(i)] = paled;
      const size_t slot = slot_of(waiting_[size_t(i)]);
      keys_[slot] = waiting_[size_t(i)] | kKnown;
      values_[slot] = paled;
    }
  }

  // A body pixel whose colour waits, and that colour's index.
  struct Missed {
    uint32_t column;
    uint32_t index;
  };

  const PaleSteps &steps_;
  // A slot's colour (with kKnown or kWaiting), and its paled colour or the
  // index of the row's waiting colour.
  std::vector<uint32_t> keys_, values_;
  std::vector<Missed> missed_;    // this row's pixels whose colour waits
  std::vector<uint32_t> waiting_; // this row's colours the cache did not know
  std::vector<uint32_t> paled_;   // their paled colours, in the same order
  std::vector<uchar> previous_;   // the source bytes of the row paled last
  // A block of kAlign pixels whose colours are mostly new to the cache (a
  // photograph, noise) costs twice as much looked up colour by colour as
  // converted as it stands. A block is crowded when at least kCrowded of its
  // pixels missed the cache, and converted as it stands once it was so
  // when last looked up kCrowdedLooks times running: the first row of a
  // line of text also misses, but the next finds its colours. For each
  // block of the body, how many times running it was crowded; the columns
  // of this row's blocks converted as they stand.
  static constexpr int kProbeEvery = 8;
  static constexpr size_t kCrowded = kAlign / 2;
  static constexpr int kCrowdedLooks = 2;
  std::vector<int> crowded_;
  std::vector<int> direct_;
  uint32_t rows_paled_ = 0;
  // A block of pixels of one known colour, and the same block paled.
  static constexpr int kRun = 16;
  uint32_t run_colour_ = ~0u;
  uchar run_source_[3 * kRun] = {};
  uchar run_paled_[3 * kRun] = {};
  cv::Mat colours_, band_, hsv_, back_;
};

} // namespace

bool converts_to_hsv(int32_t code) {
  return code == cv::COLOR_BGR2HSV || code == cv::COLOR_RGB2HSV || code == cv::COLOR_BGR2HSV_FULL ||
         code == cv::COLOR_RGB2HSV_FULL;
}

bool converts_from_hsv(int32_t code) {
  return code == cv::COLOR_HSV2BGR || code == cv::COLOR_HSV2RGB || code == cv::COLOR_HSV2BGR_FULL ||
         code == cv::COLOR_HSV2RGB_FULL;
}

void pale_by_colour(const cv::Mat &source, cv::Mat &target, const PaleSteps &steps) {
  PaleCache cache(steps, source.cols);
  cache.pale_rows(source, target, 0, source.rows);
}

void pale_shares_by_colour(cv::Mat &image, const PaleSteps &steps, int shares,
                           const std::function<int()> &take_share) {
  PaleCache cache(steps, image.cols);
  for (int share = take_share(); share >= 0 && share < shares; share = take_share()) {
    const int first = int(int64_t(image.rows) * share / shares);
    const int last = int(int64_t(image.rows) * (share + 1) / shares);
    cache.pale_rows(image, image, first, last);
  }
}
