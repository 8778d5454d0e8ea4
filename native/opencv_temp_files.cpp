// cv::tempfile is wrapped where it is called: in the static build the linker
// sends OpenCV's own calls to __wrap_ (-Wl,--wrap, set by native/'s
// CMakeLists.txt) and the original is __real_; against Debian's shared
// OpenCV this definition of cv::tempfile in the program comes before
// libopencv_core's for libopencv_imgcodecs' calls, and the original is
// found behind it with dlsym(RTLD_NEXT).
#include "native/opencv_temp_files.h"

#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <string>
#include <vector>

#ifdef TOVAREL_OPENCV_SHARED
#include <dlfcn.h>
#endif

namespace {

// The names handed out on this thread while a watch is open.
thread_local std::vector<std::string> named;
thread_local int watches = 0;

cv::String record(cv::String name) {
  if (watches > 0 && !name.empty())
    named.push_back(name);
  return name;
}

} // namespace

#ifdef TOVAREL_OPENCV_SHARED
namespace cv {
String tempfile(const char *suffix) {
  using Original = String (*)(const char *);
  static const auto original =
      reinterpret_cast<Original>(dlsym(RTLD_NEXT, "_ZN2cv8tempfileB5cxx11EPKc"));
  CV_Assert(original != nullptr);
  return record(original(suffix));
}
} // namespace cv
#else
// The wrapper and the original, by their names for the linker.
cv::String wrapped_tempfile(const char *suffix) __asm__("__wrap__ZN2cv8tempfileB5cxx11EPKc");
cv::String original_tempfile(const char *suffix) __asm__("__real__ZN2cv8tempfileB5cxx11EPKc");

cv::String wrapped_tempfile(const char *suffix) { return record(original_tempfile(suffix)); }
#endif

OpenCVTempFiles::OpenCVTempFiles() : first_(named.size()) { ++watches; }

OpenCVTempFiles::~OpenCVTempFiles() {
  --watches;
  for (size_t i = first_; i < named.size(); ++i)
    std::remove(named[i].c_str());
  named.resize(first_);
}
