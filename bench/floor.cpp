// The least work any exact comparison of two image files must do: decode
// both with the same OpenCV as Tovarel and compare their bytes. Exit status
// 0 when they are equal, 1 when they differ, 2 when a file does not decode.
//
//   tovarel_floor a.png b.png
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FIRST SECOND\n", argv[0]);
    return 2;
  }
  const cv::Mat first = cv::imread(argv[1], cv::IMREAD_COLOR);
  const cv::Mat second = cv::imread(argv[2], cv::IMREAD_COLOR);
  if (first.empty() || second.empty())
    return 2;
  const size_t size = first.total() * first.elemSize();
  const bool same = first.size() == second.size() && first.type() == second.type() &&
                    std::memcmp(first.data, second.data, size) == 0;
  return same ? 0 : 1;
}
