// Screenshot-like test pictures for the benchmarks and the peer comparison:
// an application window with text, panels and a photo, drawn at any size.
#ifndef TOVAREL_BENCH_SCREEN_H
#define TOVAREL_BENCH_SCREEN_H

#include <opencv2/core.hpp>

namespace tovarel::bench {

// What differs from the plain picture. `small` changes one word of one label;
// `large` recolours the sidebar, rewrites the text of the cards, moves a
// button and replaces the photo (about a third of the pixels differ).
enum class Change { none, small, large };

// An 8-bit BGR picture of `width` x `height`. The same arguments always give
// the same pixels, and pictures that differ only in `change` are equal
// outside the changed parts.
cv::Mat draw_screen(int width, int height, Change change);

// A black-and-white mask of the picture's size: white, with black boxes over
// the parts a test would ignore (a clock in the title bar, the photo).
cv::Mat screen_mask(int width, int height);

} // namespace tovarel::bench

#endif
