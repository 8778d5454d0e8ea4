// The blend of two 8-bit images by cv::addWeighted, in shares of the
// samples on every core.
#include "native/kernels/kernels.h"

#include <opencv2/core.hpp>

#include <algorithm>

namespace {

// OpenCV blends continuous images as one long row, vector steps from its
// first sample and scalar steps for the few left at its end. Shares that
// start on a multiple of this count (two of the widest vectors) and a last
// share that ends the row take the same steps over every sample, so the
// bytes are the same as the one call's.
constexpr size_t kStepSamples = 128;
// Below this, one call on one core costs less than handing out shares.
constexpr size_t kShareSamples = size_t{512} << 10;

} // namespace

void add_weighted_in_shares(const cv::Mat &first, double alpha, const cv::Mat &second, double beta,
                            cv::Mat &target) {
  const size_t samples = first.total() * size_t(first.channels());
  const bool shareable = first.depth() == CV_8U && first.dims == 2 &&
                         first.type() == second.type() && first.size() == second.size() &&
                         target.type() == first.type() && target.size() == first.size() &&
                         first.isContinuous() && second.isContinuous() && target.isContinuous() &&
                         samples >= 2 * kShareSamples;
  if (!shareable) {
    cv::addWeighted(first, alpha, second, beta, 0.0, target, -1);
    return;
  }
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
      cv::addWeighted(flat(first, from, to), alpha, flat(second, from, to), beta, 0.0, into, -1);
    }
  });
}
