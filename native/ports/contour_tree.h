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

// What the search gives of a contour when its points are not kept.
using ContourBox = std::function<cv::Rect(const std::vector<cv::Point> &points)>;

// The same search on the edges as `framed` holds them, inside a frame one
// pixel wide of zeros (clear_frame), giving for each contour, in the same
// order, only `box_of` its points: the points of one contour at a time are
// held. No copy frames the edges: the search's working image is `framed`
// itself, which it overwrites. Its map of borders, two or four bytes per
// pixel on the pages a border crosses, lives in `spare` when that is large
// enough, memory the caller no longer needs.
std::vector<cv::Rect> find_framed_contour_boxes(cv::Mat &framed, cv::Point offset,
                                                std::span<uint8_t> spare, const ContourBox &box_of);
// Sets the outermost rows and columns of `framed` to zero.
void clear_frame(cv::Mat &framed);

#endif
