// Benchmarks of the native kernels and of the zero test, at 1080p, 4K and 8K
// on screenshot-like pictures. Each call allocates and releases its result,
// as a comparison run does, so first-touch costs are counted.
//
//   build-bench/bench/tovarel_kernels_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include "bench/screen.h"
#include "native/cv_abi.h"
#include "native/kernels/difference_look.h"
#include "native/ports/canny_edges.h"
#include "native/ports/contour_tree.h"
#include "src/difference_image.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tovarel::bench {
namespace {

struct DropMat {
  void operator()(cv::Mat *mat) const { cv_mat_drop(mat); }
};
using Owned = std::unique_ptr<cv::Mat, DropMat>;

// The inputs of every kernel at one size, made once and shared.
struct Inputs {
  cv::Mat plain;       // a decoded screenshot
  cv::Mat plain_copy;  // the same pixels in another buffer
  cv::Mat diff_small;  // XOR of the screenshot with one word changed
  cv::Mat diff_large;  // XOR with about a third of the pixels changed
  cv::Mat edges_large; // Canny's edge map of diff_large, as the rectangles kernel makes it
  cv::Mat narrowed;    // the backdrop after colour band narrowing
  cv::Mat hsv;         // ... and conversion to HSV
  cv::Mat paled;       // ... and back to BGR after the saturation shift
  cv::Mat rectangles;  // a canvas of magenta boxes
  cv::Mat bw_mask;     // white with black boxes
  cv::Mat alpha_mask;  // 4 channels, alpha 255 in the boxes and 0 elsewhere
  cv::Mat flat_alpha;  // 4 channels, alpha 255 everywhere
};

const Inputs &inputs(int width, int height) {
  static std::map<std::pair<int, int>, std::unique_ptr<Inputs>> cache;
  auto &slot = cache[{width, height}];
  if (slot)
    return *slot;
  auto in = std::make_unique<Inputs>();
  in->plain = draw_screen(width, height, Change::none);
  in->plain_copy = in->plain.clone();
  cv::bitwise_xor(in->plain, draw_screen(width, height, Change::small), in->diff_small);
  cv::bitwise_xor(in->plain, draw_screen(width, height, Change::large), in->diff_large);
  cv::Canny(in->diff_large, in->edges_large, 100, 200, 3, false);
  in->narrowed = *Owned(cv_mat_narrow_colour_band(&in->plain, look::kBandLower, look::kBandUpper));
  cv_cvt_color(&in->narrowed, &in->hsv, look::kToHsv);
  cv::Mat shifted = in->hsv.clone();
  cv_mat_change_hsv_values(&shifted, look::kSaturationShift);
  cv_cvt_color(&shifted, &in->paled, look::kFromHsv);
  // Drawn here rather than by the kernel, which takes seconds on an 8K
  // difference; the blend costs the same whatever the boxes are.
  in->rectangles = cv::Mat::zeros(height, width, CV_8UC3);
  for (int i = 1; i < 8; ++i) {
    const cv::Rect box(width * i / 9, height * i / 10, width / 12, height / 14);
    cv::rectangle(in->rectangles, box, cv::Scalar(255, 0, 255, 0), 2);
    cv::rectangle(in->rectangles, box, cv::Scalar(150, 0, 150, 0), cv::FILLED);
  }
  in->bw_mask = screen_mask(width, height);
  cv::Mat black;
  cv::cvtColor(in->bw_mask, black, cv::COLOR_BGR2GRAY);
  cv::Mat alpha = 255 - black;
  cv::Mat planes[] = {in->bw_mask, alpha};
  in->alpha_mask.create(height, width, CV_8UC4);
  const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
  cv::mixChannels(planes, 2, &in->alpha_mask, 1, pairs, 4);
  in->flat_alpha = cv::Mat(height, width, CV_8UC4, cv::Scalar(12, 34, 56, 255));
  slot = std::move(in);
  return *slot;
}

void sizes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"w", "h"});
  b->Args({1920, 1080})->Args({3840, 2160})->Args({7680, 4320});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

const Inputs &prepare(const benchmark::State &state) {
  return inputs(int(state.range(0)), int(state.range(1)));
}

void count_bytes(benchmark::State &state, const cv::Mat &image) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.total() * image.elemSize()));
}

void NarrowColourBand(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    Owned result(cv_mat_narrow_colour_band(&in.plain, look::kBandLower, look::kBandUpper));
    benchmark::DoNotOptimize(result->data);
  }
  count_bytes(state, in.plain);
}
BENCHMARK(NarrowColourBand)->Apply(sizes);

void ChangeHsvValues(benchmark::State &state) {
  const Inputs &in = prepare(state);
  cv::Mat work = in.hsv.clone();
  int32_t amount = -10;
  for (auto _ : state) {
    cv_mat_change_hsv_values(&work, amount);
    benchmark::ClobberMemory();
    // Alternating signs keep the samples from settling at 0.
    amount = -amount;
  }
  count_bytes(state, work);
}
BENCHMARK(ChangeHsvValues)->Apply(sizes);

void CvtColorBgr2Hsv(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    Owned result(cv_mat_new());
    cv_cvt_color(&in.narrowed, result.get(), look::kToHsv);
    benchmark::DoNotOptimize(result->data);
  }
  count_bytes(state, in.narrowed);
}
BENCHMARK(CvtColorBgr2Hsv)->Apply(sizes);

void CvtColorHsv2Bgr(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    Owned result(cv_mat_new());
    cv_cvt_color(&in.hsv, result.get(), look::kFromHsv);
    benchmark::DoNotOptimize(result->data);
  }
  count_bytes(state, in.hsv);
}
BENCHMARK(CvtColorHsv2Bgr)->Apply(sizes);

void BoundedRectsSmallChange(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    Owned result(cv_mat_boxes_picture(&in.diff_small));
    benchmark::DoNotOptimize(result->data);
  }
  count_bytes(state, in.diff_small);
}
BENCHMARK(BoundedRectsSmallChange)->Apply(sizes);

void BoundedRectsLargeChange(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    Owned result(cv_mat_boxes_picture(&in.diff_large));
    benchmark::DoNotOptimize(result->data);
  }
  count_bytes(state, in.diff_large);
}
BENCHMARK(BoundedRectsLargeChange)->Apply(sizes);

// The boxes of --boxes all: the groups of differing pixels, without Canny
// or contours.
void ChangeBoxes(benchmark::State &state, const cv::Mat Inputs::*difference) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    CVec<Rect> boxes{nullptr, 0};
    cv_mat_change_boxes(&(in.*difference), tovarel::look::kGroupReach, &boxes);
    benchmark::DoNotOptimize(boxes.size);
    std::free(boxes.array);
  }
  count_bytes(state, in.*difference);
}
BENCHMARK_CAPTURE(ChangeBoxes, SmallChange, &Inputs::diff_small)->Apply(sizes);
BENCHMARK_CAPTURE(ChangeBoxes, LargeChange, &Inputs::diff_large)->Apply(sizes);

// The contours of the large change's edge map (188,000 at 8K), as OpenCV
// finds them: its search for each contour's parent walks about one in 125
// of the contours found before, so the time grows with their square.
void FindContoursOpenCV(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(in.edges_large, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    benchmark::DoNotOptimize(contours.data());
  }
  count_bytes(state, in.edges_large);
}
BENCHMARK(FindContoursOpenCV)->Apply(sizes);

// The same contours, in the same order, as the rectangles kernel finds them.
void FindContourTree(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    std::vector<std::vector<cv::Point>> contours = find_contour_tree(in.edges_large, {0, 0});
    benchmark::DoNotOptimize(contours.data());
  }
  count_bytes(state, in.edges_large);
}
BENCHMARK(FindContourTree)->Apply(sizes);

// Canny's edges of the large change, as OpenCV makes them (the Sobel
// derivatives of every channel of the whole image kept at once) and as the
// rectangles kernel makes them, a row at a time: the same bytes.
void CannyOpenCV(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    cv::Mat edges;
    cv::Canny(in.diff_large, edges, 100, 200, 3, false);
    benchmark::DoNotOptimize(edges.data);
  }
  count_bytes(state, in.diff_large);
}
BENCHMARK(CannyOpenCV)->Apply(sizes);

void CannyEdges(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    cv::Mat edges;
    canny_edges(in.diff_large, edges, look::kCannyLow, look::kCannyHigh);
    benchmark::DoNotOptimize(edges.data);
  }
  count_bytes(state, in.diff_large);
}
BENCHMARK(CannyEdges)->Apply(sizes);

void AddWeighted(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    Owned result(cv_mat_add_weighted(&in.rectangles, 0.3, &in.paled, 0.7, in.rectangles.type()));
    benchmark::DoNotOptimize(result->data);
  }
  count_bytes(state, in.paled);
}
BENCHMARK(AddWeighted)->Apply(sizes);

void ApplyBwMask(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    Owned result(cv_apply_bw_mask(&in.plain, &in.bw_mask));
    benchmark::DoNotOptimize(result->data);
  }
  count_bytes(state, in.plain);
}
BENCHMARK(ApplyBwMask)->Apply(sizes);

void ApplyAlphaMask(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    Owned result(cv_apply_alpha_mask(&in.plain, &in.alpha_mask));
    benchmark::DoNotOptimize(result->data);
  }
  count_bytes(state, in.plain);
}
BENCHMARK(ApplyAlphaMask)->Apply(sizes);

// A flat alpha is the worst case: every pixel is read.
void AlphaChannelEqual(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(cv_alpha_channel_equal(&in.flat_alpha));
  count_bytes(state, in.flat_alpha);
}
BENCHMARK(AlphaChannelEqual)->Apply(sizes);

void AddMaskToDiff(benchmark::State &state) {
  const Inputs &in = prepare(state);
  const cv::Mat &orig = in.diff_large;
  for (auto _ : state) {
    Owned result(cv_mat_add_mask_to_diff(orig.rows, orig.cols, orig.type(), &orig, &in.bw_mask,
                                         {0, 0, 255, 0}, 0));
    benchmark::DoNotOptimize(result->data);
  }
  count_bytes(state, orig);
}
BENCHMARK(AddMaskToDiff)->Apply(sizes);

// The run's zero test as it is now: the two decoded images' bytes compared
// directly; identical images are the worst case (every byte is read).
void SameBytesIdentical(benchmark::State &state) {
  const Inputs &in = prepare(state);
  const size_t size = in.plain.total() * in.plain.elemSize();
  for (auto _ : state)
    benchmark::DoNotOptimize(std::memcmp(in.plain.data, in.plain_copy.data, size));
  count_bytes(state, in.plain);
}
BENCHMARK(SameBytesIdentical)->Apply(sizes);

// The zero test as first written: build the XOR, then look for a non-zero
// byte.
void XorZeroTestIdentical(benchmark::State &state) {
  const Inputs &in = prepare(state);
  for (auto _ : state) {
    Owned difference(cv_mat_new());
    cv_mat_bitwise_xor(&in.plain, &in.plain_copy, difference.get());
    const uint8_t *bytes = cv_mat_data(difference.get());
    const uint64_t size = cv_mat_total(difference.get()) * cv_mat_elem_size(difference.get());
    benchmark::DoNotOptimize(std::find_if(bytes, bytes + size, [](uint8_t b) { return b != 0; }));
  }
  count_bytes(state, in.plain);
}
BENCHMARK(XorZeroTestIdentical)->Apply(sizes);

// The XOR that a run builds when the images differ.
void Xor(benchmark::State &state) {
  const Inputs &in = prepare(state);
  const cv::Mat changed = in.plain ^ in.diff_large;
  for (auto _ : state) {
    Owned difference(cv_mat_new());
    cv_mat_bitwise_xor(&in.plain, &changed, difference.get());
    benchmark::DoNotOptimize(difference->data);
  }
  count_bytes(state, in.plain);
}
BENCHMARK(Xor)->Apply(sizes);

// Every kernel of the difference image, in the driver's order, on the large
// change: what a differing run spends between decoding and encoding.
void DifferenceImage(benchmark::State &state) {
  const Inputs &in = prepare(state);
  const cv::Mat &backdrop = in.plain;
  for (auto _ : state) {
    Owned narrowed(cv_mat_narrow_colour_band(&backdrop, 80, 200));
    Owned hsv(cv_mat_new());
    cv_cvt_color(narrowed.get(), hsv.get(), look::kToHsv);
    narrowed.reset();
    cv_mat_change_hsv_values(hsv.get(), -10);
    Owned paled(cv_mat_new());
    cv_cvt_color(hsv.get(), paled.get(), look::kFromHsv);
    hsv.reset();
    Owned rectangles(cv_mat_boxes_picture(&in.diff_large));
    Owned blend(cv_mat_add_weighted(rectangles.get(), 0.3, paled.get(), 0.7, rectangles->type()));
    benchmark::DoNotOptimize(blend->data);
  }
  count_bytes(state, backdrop);
}
BENCHMARK(DifferenceImage)->Apply(sizes);

} // namespace
} // namespace tovarel::bench

BENCHMARK_MAIN();
