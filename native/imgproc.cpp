// Native image-processing functions: colour conversion, difference
// rectangles, weighted blend, mask application and histogram comparison.
#include "native/cv_abi.h"
#include "native/records.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

extern "C" {

void cv_cvt_color(const cv::Mat *mat, cv::Mat *dst, int32_t code) {
  cv::cvtColor(*mat, *dst, code, 0);
}

// Every contour counts, holes included (RETR_TREE): a closed edge loop gives
// two nearly equal boxes. The box is that of the simplified polygon, and the
// filled box is drawn after the outline so only the outline's outer half
// shows.
cv::Mat *cv_mat_bounded_rects(const cv::Mat *mat) {
  cv::Mat edges;
  cv::Canny(*mat, edges, 100, 200, 3, false);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE,
                   cv::Point(0, 0));
  std::vector<std::vector<cv::Point>> polygons(contours.size());
  std::vector<cv::Rect> boxes(contours.size());
  for (size_t i = 0; i < contours.size(); ++i) {
    cv::approxPolyDP(contours[i], polygons[i], 3.0, true);
    boxes[i] = cv::boundingRect(polygons[i]);
  }
  auto canvas = std::make_unique<cv::Mat>(
      cv::Mat::zeros(edges.size(), mat->type()));
  for (const cv::Rect &box : boxes) {
    cv::rectangle(*canvas, box.tl(), box.br(), cv::Scalar(255, 0, 255, 0), 2,
                  cv::LINE_8, 0);
    cv::rectangle(*canvas, box.tl(), box.br(), cv::Scalar(150, 0, 150, 0),
                  cv::FILLED, cv::LINE_8, 0);
  }
  return canvas.release();
}

cv::Mat *cv_mat_add_weighted(const cv::Mat *mat1, double alpha,
                             const cv::Mat *mat2, double beta, int32_t type) {
  CV_Assert(mat1->size() == mat2->size());
  CV_Assert(mat1->type() == mat2->type());
  auto result = std::make_unique<cv::Mat>(
      cv::Mat::zeros(mat1->rows, mat1->cols, type));
  cv::addWeighted(*mat1, alpha, *mat2, beta, 0.0, *result, -1);
  return result.release();
}

cv::Mat *cv_apply_alpha_mask(const cv::Mat *orig, const cv::Mat *mask) {
  CV_Assert(orig->size() == mask->size());
  CV_Assert(orig->channels() == 3);
  // The loop reads bytes: 8-bit samples only, and four of them per mask pixel.
  CV_Assert(orig->depth() == 0);
  CV_Assert(mask->depth() == 0);
  CV_Assert(mask->channels() == 4);
  auto result = std::make_unique<cv::Mat>(cv::Mat::zeros(orig->size(), orig->type()));
  const int cols = orig->cols;
  for (int r = 0; r < orig->rows; ++r) {
    const uchar *src = orig->ptr<uchar>(r);
    const uchar *bgra = mask->ptr<uchar>(r);
    uchar *dst = result->ptr<uchar>(r);
    for (int c = 0; c < cols; ++c) {
      const uchar keep = static_cast<uchar>(~bgra[4 * c + 3]);
      dst[3 * c] = src[3 * c] & keep;
      dst[3 * c + 1] = src[3 * c + 1] & keep;
      dst[3 * c + 2] = src[3 * c + 2] & keep;
    }
  }
  return result.release();
}

cv::Mat *cv_apply_bw_mask(const cv::Mat *orig, const cv::Mat *mask) {
  CV_Assert(orig->size() == mask->size());
  CV_Assert(orig->channels() == 3);
  // The loop reads bytes: 8-bit samples only, and three of them per mask pixel.
  CV_Assert(orig->depth() == 0);
  CV_Assert(mask->depth() == 0);
  CV_Assert(mask->channels() == 3);
  auto result = std::make_unique<cv::Mat>(cv::Mat::zeros(orig->size(), orig->type()));
  // Both pixels are three bytes wide, so a row is one run of samples.
  const int samples = orig->cols * 3;
  for (int r = 0; r < orig->rows; ++r) {
    const uchar *src = orig->ptr<uchar>(r);
    const uchar *bits = mask->ptr<uchar>(r);
    uchar *dst = result->ptr<uchar>(r);
    for (int i = 0; i < samples; ++i)
      dst[i] = src[i] & bits[i];
  }
  return result.release();
}

void cv_compare_hist(const cv::Mat *hist1, const cv::Mat *hist2, int32_t method,
                     CResult<double> *out) {
  run_captured(out, [=] { return cv::compareHist(*hist1, *hist2, method); });
}

} // extern "C"
