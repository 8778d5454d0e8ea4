// Sample-by-sample OpenCV steps over large continuous images, in shares of
// the samples on every core: each sample's result depends on the samples
// at its own place alone.
#include "native/kernels/kernels.h"

#include <opencv2/core.hpp>

#include <cstddef>

namespace {

// OpenCV works through continuous images as one long row, vector steps from
// its first sample and scalar steps for the few left at its end. Shares that
// start on a multiple of this count (two of the widest vectors) and a last
// share that ends the row take the same steps over every sample, so the
// bytes are the same as the one call's.
constexpr size_t kStepSamples = 128;
// Below this, one call on one core costs less than handing out shares.
constexpr size_t kShareSamples = size_t{512} << 10;

// Whether `step` over these three may go in shares: continuous 8-bit images
// of one size and type, large enough; otherwise the one call, with OpenCV's
// own checks, makes `target` as it would.
bool shareable(const cv::Mat &first, const cv::Mat &second, const cv::Mat &target) {
  return first.depth() == CV_8U && first.dims == 2 && first.type() == second.type() &&
         first.size() == second.size() && target.type() == first.type() &&
         target.size() == first.size() && first.isContinuous() && second.isContinuous() &&
         target.isContinuous() && first.total() * size_t(first.channels()) >= 2 * kShareSamples;
}

// `step(first, second, target)` over 1-row, 1-channel views of each share
// of the samples, on every core.
template <typename Step>
void in_shares(const cv::Mat &first, const cv::Mat &second, cv::Mat &target, Step step) {
  const size_t samples = first.total() * size_t(first.channels());
  const size_t share = kShareSamples / kStepSamples * kStepSamples;
  const int shares = int(samples / share); // the last takes what is left over
  const auto flat = [](const cv::Mat &mat, size_t from, size_t to) {
    return cv::Mat(1, int(to - from), CV_8UC1, const_cast<uchar *>(mat.data) + from);
  };
  cv::parallel_for_(cv::Range(0, shares), [&](const cv::Range &range) {
    for (int s = range.start; s < range.end; ++s) {
      const size_t from = size_t(s) * share;
      const size_t to = s + 1 == shares ? samples : from + share;
      cv::Mat into = flat(target, from, to);
      step(flat(first, from, to), flat(second, from, to), into);
    }
  });
}

} // namespace

void add_weighted_in_shares(const cv::Mat &first, double alpha, const cv::Mat &second, double beta,
                            cv::Mat &target) {
  const auto blend = [alpha, beta](const cv::Mat &a, const cv::Mat &b, cv::Mat &into) {
    cv::addWeighted(a, alpha, b, beta, 0.0, into, -1);
  };
  if (shareable(first, second, target))
    in_shares(first, second, target, blend);
  else
    blend(first, second, target);
}

void bitwise_xor_in_shares(const cv::Mat &first, const cv::Mat &second, cv::Mat &target) {
  const auto xor_of = [](const cv::Mat &a, const cv::Mat &b, cv::Mat &into) {
    cv::bitwise_xor(a, b, into, cv::noArray());
  };
  if (shareable(first, second, target))
    in_shares(first, second, target, xor_of);
  else
    xor_of(first, second, target);
}
