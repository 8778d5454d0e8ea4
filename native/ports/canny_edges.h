// Canny's edge map of an 8-bit image, computed a row at a time.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_CANNY_EDGES_H
#define TOVAREL_NATIVE_CANNY_EDGES_H

#include <opencv2/core.hpp>

#include <functional>

// Exactly the bytes cv::Canny(src, edges, low, high, 3, false) gives: the
// 3 x 3 Sobel gradient, L1 magnitudes, the channel with the greatest
// magnitude per pixel, OpenCV's non-maximum suppression and hysteresis. A
// view is taken on its own, as cv::Canny takes it: the Sobel replicates the
// view's edge pixels and never reads the parent's.
//
// cv::Canny keeps the 16-bit Sobel derivatives of every channel of the
// whole image at once, and a map of edge states besides the result; here
// each band of rows keeps three rows of magnitudes and derivatives, and the
// edge states live in the result until its last pass. Images that are not
// 8-bit with 1 to 4 channels, and results that share the source's memory,
// go to cv::Canny.
// The thresholds the difference image uses are in native/kernels/difference_look.h.
//
// `one_core_left`, when set, is called once the bands that run on all
// threads are done, before the hysteresis, which runs on the caller's
// thread alone (not at all when cv::Canny takes the image).
void canny_edges(const cv::Mat &src, cv::Mat &edges, int low, int high,
                 const std::function<void()> &one_core_left = {});

// The same edges of `image(part)`, made in `image`'s own memory, whose
// samples are not read again: the framed edge map (one byte a pixel inside
// a frame one pixel wide, the frame's bytes left for the caller to clear)
// from the first byte of that memory on, each row laid over source rows
// already read. `image` is 8-bit with 1 to 4 channels and continuous.
// Empty, with nothing written, when its lines are too narrow or too few
// for that. `one_core_left` as for canny_edges.
cv::Mat canny_edges_over_source(const cv::Mat &image, cv::Rect part, int low, int high,
                                const std::function<void()> &one_core_left = {});

#endif
