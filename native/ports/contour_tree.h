// The contour tree of a binary image as cv::findContours gives it with
// RETR_TREE and CHAIN_APPROX_SIMPLE, found in time linear in the image and
// the contours' lengths.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_CONTOUR_TREE_H
#define TOVAREL_NATIVE_CONTOUR_TREE_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Exactly what cv::findContours(edges, contours, cv::RETR_TREE,
// cv::CHAIN_APPROX_SIMPLE, offset) gives for an 8-bit single-channel image:
// the same contours, each with the same points from the same first point, in
// the same order. Every non-zero sample is foreground.
//
// OpenCV keeps only 7-bit contour labels in its working image and finds a
// new contour's neighbour among all earlier contours with the same label,
// tracing candidates again; on dense edge maps with many contours that
// search is quadratic. Here a map from each border pixel to the contour that
// OpenCV's search would settle on replaces it.
std::vector<std::vector<cv::Point>> find_contour_tree(const cv::Mat &edges, cv::Point offset);

// Takes a contour's points, in the order of the contour search, with the
// index of the piece of rows it was found in; it may move them away. Calls
// for different pieces can come at once, from different threads.
using ContourSink = std::function<void(int piece, std::vector<cv::Point> &points)>;

// A contour's place among those handed on: the `index`-th of its piece.
struct ContourPlace {
  int piece;
  int index;
};

// How far the search may be split: into at most `most_pieces` pieces of
// rows, searched at once, when the image has at least `least_edges` edge
// pixels.
struct SearchSplit {
  int most_pieces = 1;
  size_t least_edges = 0;
};

// The same search on the edges as `framed` holds them, inside a frame one
// pixel wide of zeros (clear_frame), handing each contour's points to `each`
// as it is found, so that only one contour's points at a time are held.
// Gives the order of the contours in cv::findContours' result, as their
// places among those handed on. No copy frames the edges: the search's
// working image is `framed` itself, which it overwrites. Its map of borders,
// two or four bytes per pixel on the pages a border crosses, lives in
// `spare` when that is large enough, memory the caller no longer needs.
//
// Rows without an edge cut the image into pieces that share no border,
// and the scan starts afresh in each row, so pieces of about equal numbers
// of edges are searched at once, each as the whole search would go
// through its rows, on the labels the whole search would use there.
// `planned`, when set, is told the number of pieces and of edge pixels
// before the first contour is handed on.
using SearchPlan = std::function<void(int pieces, size_t edges)>;
std::vector<ContourPlace> find_framed_contours(cv::Mat &framed, cv::Point offset,
                                               std::span<uint8_t> spare, const SearchSplit &split,
                                               const ContourSink &each,
                                               const SearchPlan &planned = {});
// The bytes of `spare` that the search on a framed image of `framed`'s size
// takes for its map of borders, when it has at most 4 million edge pixels
// (more take twice as many).
size_t border_map_bytes(cv::Size framed);
// Sets the outermost rows and columns of `framed` to zero.
void clear_frame(cv::Mat &framed);

#endif
