# Debian's libopencv-*-dev packages ship the headers and libraries of each
# module but no CMake package file (that comes with the much larger
# libopencv-dev), so the three modules are found directly and offered as one
# imported target, OpenCV::parts.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
set(_tovarel_opencv_libs)
foreach(module core imgproc imgcodecs)
  find_library(OPENCV_${module}_LIBRARY NAMES opencv_${module} REQUIRED)
  list(APPEND _tovarel_opencv_libs ${OPENCV_${module}_LIBRARY})
endforeach()
add_library(OpenCV::parts INTERFACE IMPORTED)
target_include_directories(OpenCV::parts SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(OpenCV::parts INTERFACE ${_tovarel_opencv_libs})
