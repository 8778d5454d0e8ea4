/*
 * Draws the benchmarks' test pictures: an application window with a title bar, a sidebar, a photo
 * and cards of text, and a black-and-white mask of the same size. draw_screen paints from back to
 * front, handing its helpers sizes scaled from the picture's width. The random parts come from
 * generators with fixed seeds, so a given size and change yield the same picture again. Variants
 * differ only where draw_screen picks another seed, colour, text or position for its Change.
 */
#include "bench/screen.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tovarel::bench {
namespace {

// Colours are in OpenCV's BGR order: the title bar has blue 92 and red 44.
const cv::Scalar kWindow(245, 243, 240);
const cv::Scalar kTitleBar(92, 62, 44);
const cv::Scalar kSidebar(228, 224, 218);
const cv::Scalar kSidebarChanged(205, 186, 160);
const cv::Scalar kCard(255, 255, 255);
const cv::Scalar kBorder(200, 198, 194);
const cv::Scalar kText(40, 40, 40);
const cv::Scalar kMutedText(110, 108, 104);
const cv::Scalar kWhite(255, 255, 255);

constexpr std::array<const char *, 24> kWords = {
    "report",  "pixels",   "render",  "layout", "button", "update",  "status", "preview",
    "compare", "baseline", "changed", "window", "panel",  "search",  "filter", "settings",
    "account", "history",  "export",  "import", "delete", "archive", "share",  "details"};

// Drawing sizes scale with the picture's width, so every size shows the same
// window, with text as dense as a real screenshot at that resolution.
struct Scale {
  double s;
  // The floor of 1 keeps thin lines drawable on small pictures: at width 640, px(1.0) rounds 0.33
  // to 0 and returns 1. At 3840 it returns 2.
  [[nodiscard]] int px(double at_1080p) const {
    return std::max(1, int(std::lround(at_1080p * s)));
  }
};

void label(cv::Mat &image, const std::string &text, cv::Point at, double font,
           const cv::Scalar &colour, const Scale &scale) {
  cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, font * scale.s, colour, scale.px(1.0),
              cv::LINE_AA);
}

// Takes the generator by reference, so each call goes on in its sequence; adding or dropping a
// call changes the text drawn after it.
std::string words(cv::RNG &rng, int count) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    if (i > 0)
      line += ' ';
    line += kWords[rng.uniform(0, int(kWords.size()))];
  }
  return line;
}

// A landscape-like picture: a sky-to-ground gradient, soft blobs and sensor
// noise, so that it compresses like a photo rather than like flat panels.
cv::Mat photo(cv::Size size, unsigned seed) {
  cv::Mat picture(size, CV_8UC3);
  for (int r = 0; r < size.height; ++r) {
    auto *row = picture.ptr<cv::Vec3b>(r);
    const double y = double(r) / size.height;
    for (int c = 0; c < size.width; ++c) {
      const double x = double(c) / size.width;
      row[c] = cv::Vec3b(cv::saturate_cast<uchar>(230 - 150 * y + 20 * x),
                         cv::saturate_cast<uchar>(160 + 60 * y - 30 * x),
                         cv::saturate_cast<uchar>(90 + 120 * y));
    }
  }
  cv::RNG rng(seed);
  const int radius = std::max(2, size.width / 12);
  for (int i = 0; i < 14; ++i) {
    const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    cv::circle(picture, centre, rng.uniform(radius / 3, radius + 1), colour, cv::FILLED,
               cv::LINE_AA);
  }
  // GaussianBlur needs an odd kernel size, which | 1 ensures: a width of 725 gives 4, then 5.
  const int blur = std::max(1, size.width / 150) | 1;
  cv::GaussianBlur(picture, picture, {blur, blur}, 0);
  cv::Mat noisy;
  // Signed 16-bit samples hold the negative noise and sums outside 0 to 255 until the last
  // conversion clamps them. The noise comes after the blur, which would smooth it away.
  picture.convertTo(noisy, CV_16SC3);
  cv::Mat noise(size, CV_16SC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, 6);
  noisy += noise;
  noisy.convertTo(picture, CV_8UC3);
  return picture;
}

void card(cv::Mat &image, cv::Rect box, unsigned seed, const Scale &scale) {
  cv::rectangle(image, box, kCard, cv::FILLED);
  cv::rectangle(image, box, kBorder, scale.px(1.0));
  cv::RNG rng(seed);
  const int left = box.x + scale.px(16);
  int baseline = box.y + scale.px(30);
  label(image, words(rng, 2), {left, baseline}, 0.7, kText, scale);
  const int line_height = scale.px(24);
  // Stops while a margin is left below the text. At 1080p a card 190 high has its title at 30 and
  // six lines at 54 to 174; a seventh would need 210.
  while (baseline + line_height + scale.px(12) < box.br().y) {
    baseline += line_height;
    label(image, words(rng, rng.uniform(3, 6)), {left, baseline}, 0.5, kMutedText, scale);
  }
}

} // namespace

cv::Mat draw_screen(int width, int height, Change change) {
  const Scale scale{width / 1920.0};
  const bool large = change == Change::large;
  cv::Mat image(height, width, CV_8UC3, kWindow);

  const int title = scale.px(40);
  cv::rectangle(image, {0, 0, width, title}, kTitleBar, cv::FILLED);
  label(image, "Tovarel - visual regression dashboard", {scale.px(16), scale.px(27)}, 0.7, kWhite,
        scale);
  label(image, "12:04:31", {width - scale.px(110), scale.px(27)}, 0.6, kWhite, scale);

  const int sidebar = scale.px(260);
  cv::rectangle(image, {0, title, sidebar, height - title}, large ? kSidebarChanged : kSidebar,
                cv::FILLED);
  cv::RNG menu(11);
  for (int y = title + scale.px(40); y < height - scale.px(20); y += scale.px(34))
    label(image, words(menu, 2), {scale.px(24), y}, 0.55, kText, scale);

  // The photo fills the top right; cards tile the rest of the content area.
  const int margin = scale.px(24);
  const cv::Rect content(sidebar + margin, title + margin, width - sidebar - 2 * margin,
                         height - title - 2 * margin);
  const cv::Rect picture(content.x + content.width * 11 / 20, content.y, content.width * 9 / 20,
                         content.height * 2 / 5);
  photo(picture.size(), large ? 202 : 101).copyTo(image(picture));

  const int columns = 3;
  const int card_width = (content.width - (columns - 1) * margin) / columns;
  const int card_height = scale.px(190);
  unsigned seed = 1000;
  for (int y = content.y; y + card_height <= content.br().y - scale.px(60);
       y += card_height + margin)
    for (int column = 0; column < columns; ++column) {
      const cv::Rect box(content.x + column * (card_width + margin), y, card_width, card_height);
      // Counted before the overlap test, so a card's seed follows from its place in the grid,
      // whether or not the photo hides other cards.
      ++seed;
      if ((box & picture).area() > 0)
        continue;
      // In the large change the cards with even seeds get other text: 1004 becomes 1504, while
      // 1007 stays.
      card(image, box, large && seed % 2 == 0 ? seed + 500 : seed, scale);
    }

  // The status line and a button at the bottom.
  const int bottom = content.br().y - scale.px(16);
  // The small change is this one digit, 4 for 3; the rest of the picture is drawn as for
  // Change::none.
  label(image,
        change == Change::small ? "4 files compared, 1 changed" : "3 files compared, 1 changed",
        {content.x, bottom}, 0.6, kText, scale);
  // The large change moves the button left by 120 scaled pixels, its own width, and recolours it.
  const cv::Rect button(content.br().x - scale.px(large ? 260 : 140), bottom - scale.px(30),
                        scale.px(120), scale.px(40));
  cv::rectangle(image, button, large ? cv::Scalar(60, 160, 60) : cv::Scalar(180, 120, 40),
                cv::FILLED);
  label(image, "Save", {button.x + scale.px(34), button.y + scale.px(27)}, 0.6, kWhite, scale);
  return image;
}

cv::Mat screen_mask(int width, int height) {
  const Scale scale{width / 1920.0};
  cv::Mat mask(height, width, CV_8UC3, kWhite);
  // Covers the right end of the title bar, where draw_screen puts the clock.
  cv::rectangle(mask, {width - scale.px(120), 0, scale.px(120), scale.px(40)}, cv::Scalar::all(0),
                cv::FILLED);
  cv::rectangle(mask, {width / 2, height / 8, width / 3, height / 3}, cv::Scalar::all(0),
                cv::FILLED);
  return mask;
}

} // namespace tovarel::bench
