// OpenCV's temporary files. cv::imencode writes the formats whose writers
// take only a file name (JPEG 2000, Sun raster, PFM, Radiance HDR, OpenEXR)
// into a file named by cv::tempfile, in OPENCV_TEMP_PATH or /tmp, and reads
// it back; when the writer fails or raises, it returns or throws without
// removing that file, and cv::imdecode can leave one behind when it raises
// while a decoder that reads only files has one. Every name cv::tempfile
// hands out while a watch is open on the thread that asks for it is
// recorded, so that the watch can remove what such a call left.
#pragma once

#include <cstddef>

// Removes, when it ends, every file that cv::tempfile named on this thread
// during its life and that is still there. OpenCV removes its own files
// when a call succeeds, so a name is gone by then unless the call failed.
// Watches may nest; each removes only the names of its own life.
class OpenCVTempFiles {
public:
  OpenCVTempFiles();
  OpenCVTempFiles(const OpenCVTempFiles &) = delete;
  OpenCVTempFiles &operator=(const OpenCVTempFiles &) = delete;
  ~OpenCVTempFiles();

private:
  std::size_t first_;
};
