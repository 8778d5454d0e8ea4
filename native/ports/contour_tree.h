// The contour tree of a binary image as cv::findContours gives it with
// RETR_TREE and CHAIN_APPROX_SIMPLE, found in time linear in the image and
// the contours' lengths.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_CONTOUR_TREE_H
#define TOVAREL_NATIVE_CONTOUR_TREE_H

#include <opencv2/core.hpp>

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

#endif
