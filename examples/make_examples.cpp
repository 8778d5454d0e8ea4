// Draws the two sample images: a small application window (before.png) and
// the same window with two regions changed (after.png).
//
//   build/examples/make_examples examples/
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>

namespace {

const cv::Scalar kWindow(245, 243, 240);
const cv::Scalar kTitleBar(92, 62, 44);
const cv::Scalar kSidebar(228, 224, 218);
const cv::Scalar kText(40, 40, 40);
const cv::Scalar kWhite(255, 255, 255);

void label(cv::Mat &image, const std::string &text, cv::Point at, double scale,
           const cv::Scalar &colour) {
  cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, 1, cv::LINE_AA);
}

cv::Mat draw_window(const cv::Scalar &button, const std::string &status) {
  // cv::Mat takes rows before columns, so the window is 480 wide and 320 high. The braced
  // rectangles below are x, y, width, height, and the colours are blue, green, red.
  cv::Mat image(320, 480, CV_8UC3, kWindow);
  cv::rectangle(image, {0, 0, 480, 36}, kTitleBar, cv::FILLED);
  label(image, "Tovarel sample", {14, 24}, 0.6, kWhite);
  cv::rectangle(image, {0, 36, 120, 284}, kSidebar, cv::FILLED);
  // Baselines lie 32 pixels apart, from y = 70 for the first label to 70 + 32 * 4 = 198 for the
  // fifth.
  for (int i = 0; i < 5; ++i)
    label(image, "Item " + std::to_string(i + 1), {16, 70 + 32 * i}, 0.5, kText);

  // A "photo": a smooth gradient with a sun.
  cv::Mat photo(120, 200, CV_8UC3);
  // The largest r is 119 and the largest c is 199, so blue ends at 81, green at 169 and red at
  // 179: no sum leaves 0 to 255, and the uchar casts do not wrap.
  for (int r = 0; r < photo.rows; ++r)
    for (int c = 0; c < photo.cols; ++c)
      photo.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(200 - r), uchar(120 + c / 4), uchar(60 + r));
  cv::circle(photo, {150, 40}, 22, {80, 220, 255}, cv::FILLED, cv::LINE_AA);
  // The region must have the photo's exact size and type. Otherwise copyTo would allocate new
  // memory for the temporary header and leave the window's pixels untouched.
  photo.copyTo(image(cv::Rect(140, 56, 200, 120)));

  label(image, "Report ready", {140, 206}, 0.6, kText);
  label(image, status, {140, 232}, 0.5, kText);
  cv::rectangle(image, {360, 264, 100, 36}, button, cv::FILLED);
  label(image, "Save", {388, 288}, 0.55, kWhite);
  return image;
}

} // namespace

int main(int argc, char **argv) {
  const std::string folder = argc > 1 ? std::string(argv[1]) + "/" : "";
  const cv::Mat before = draw_window({180, 120, 40}, "3 files compared");
  const cv::Mat after = draw_window({60, 160, 60}, "4 files compared");
  // The folder must already exist, since imwrite makes no directories. When before.png fails,
  // after.png is not tried.
  if (!cv::imwrite(folder + "before.png", before) || !cv::imwrite(folder + "after.png", after)) {
    std::fprintf(stderr, "cannot write the sample images to %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
