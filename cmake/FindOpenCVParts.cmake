# The OpenCV that the native layer and the tests link, offered as one imported
# target, OpenCV::parts, whichever TOVAREL_OPENCV names:
#   system  Debian's shared libraries (libopencv-*-dev);
#   static  the minimal static build of scripts/build-opencv, installed under
#           TOVAREL_OPENCV_ROOT: it starts much faster, since Debian's shared
#           imgcodecs loads GDAL and about 140 other libraries.
set(_tovarel_opencv_choices system static)
if(NOT TOVAREL_OPENCV IN_LIST _tovarel_opencv_choices)
  message(FATAL_ERROR "TOVAREL_OPENCV is '${TOVAREL_OPENCV}'; expected system or static")
endif()

add_library(OpenCV::parts INTERFACE IMPORTED)

# Hands the shared library `library` to the codec loader as `name`: its
# soname, which the loader opens, goes to TOVAREL_CODEC_SONAMES and
# soname=file to TOVAREL_CODEC_LIBRARY_FILES, from which the package's
# Depends name it.
function(tovarel_load_lazily name library)
  execute_process(COMMAND objdump -p "${library}" OUTPUT_VARIABLE _dynamic
    RESULT_VARIABLE _failed)
  if(_failed OR NOT _dynamic MATCHES "SONAME +([^\n]+)")
    message(FATAL_ERROR "cannot read the soname of ${library}")
  endif()
  set(_soname "${CMAKE_MATCH_1}")
  file(REAL_PATH "${library}" _file)
  set(TOVAREL_CODEC_SONAMES ${TOVAREL_CODEC_SONAMES} "TOVAREL_SONAME_${name}=\"${_soname}\""
    PARENT_SCOPE)
  set(TOVAREL_CODEC_LIBRARY_FILES ${TOVAREL_CODEC_LIBRARY_FILES} "${_soname}=${_file}"
    PARENT_SCOPE)
endfunction()

if(TOVAREL_OPENCV STREQUAL "system")
  # Debian's libopencv-*-dev packages ship the headers and libraries of each
  # module but no CMake package file (that comes with the much larger
  # libopencv-dev), so the three modules are found directly.
  find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  set(_tovarel_opencv_libs)
  foreach(module core imgproc imgcodecs)
    find_library(OPENCV_${module}_LIBRARY NAMES opencv_${module} REQUIRED)
    list(APPEND _tovarel_opencv_libs ${OPENCV_${module}_LIBRARY})
  endforeach()
  # The same version floor as the static branch's find_package: the version
  # that the installed headers declare.
  file(STRINGS "${OPENCV_INCLUDE_DIR}/opencv2/core/version.hpp" _tovarel_opencv_version_lines
    REGEX "^#define CV_VERSION_(MAJOR|MINOR|REVISION)[ \t]+[0-9]+")
  set(_tovarel_opencv_version "")
  foreach(part MAJOR MINOR REVISION)
    string(REGEX MATCH "CV_VERSION_${part}[ \t]+([0-9]+)" _ "${_tovarel_opencv_version_lines}")
    string(APPEND _tovarel_opencv_version "${CMAKE_MATCH_1}.")
  endforeach()
  string(REGEX REPLACE "\\.$" "" _tovarel_opencv_version "${_tovarel_opencv_version}")
  if(_tovarel_opencv_version VERSION_LESS 4.6)
    message(FATAL_ERROR "${OPENCV_INCLUDE_DIR} holds OpenCV ${_tovarel_opencv_version}; "
      "expected 4.6 or later")
  endif()
  target_include_directories(OpenCV::parts SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
  target_link_libraries(OpenCV::parts INTERFACE ${_tovarel_opencv_libs})
else()
  if(NOT TOVAREL_OPENCV_ROOT OR NOT EXISTS "${TOVAREL_OPENCV_ROOT}/lib/cmake/opencv4")
    message(FATAL_ERROR "TOVAREL_OPENCV=static needs TOVAREL_OPENCV_ROOT, the prefix that "
      "scripts/build-opencv prints (got '${TOVAREL_OPENCV_ROOT}'); scripts/build passes it, "
      "or choose Debian's shared OpenCV with -DTOVAREL_OPENCV=system")
  endif()
  # The package file that OpenCV installed knows the archives and, in the
  # right order, the Debian libraries they need (png, jpeg, tiff, webp,
  # openjpeg, zlib, threads, dl). Searched afresh every time, so a
  # new prefix is never shadowed by one found before.
  unset(OpenCV_DIR CACHE)
  find_package(OpenCV 4.6 REQUIRED CONFIG COMPONENTS core imgproc imgcodecs
    PATHS "${TOVAREL_OPENCV_ROOT}" NO_DEFAULT_PATH)
  if(OpenCV_SHARED)
    message(FATAL_ERROR "${OpenCV_DIR} is a shared OpenCV build; expected static archives")
  endif()
  target_link_libraries(OpenCV::parts INTERFACE opencv_imgcodecs opencv_imgproc opencv_core)

  # zlib, which core and imgcodecs call, from Debian's archive (zlib1g-dev)
  # instead of its shared library: binding one library less is about 0.2 ms
  # of every run's start.
  find_library(TOVAREL_ZLIB_ARCHIVE NAMES libz.a REQUIRED)
  foreach(_module opencv_core opencv_imgcodecs)
    get_target_property(_tovarel_links ${_module} INTERFACE_LINK_LIBRARIES)
    list(TRANSFORM _tovarel_links REPLACE "^.*/libz\\.so$" "${TOVAREL_ZLIB_ARCHIVE}")
    set_target_properties(${_module} PROPERTIES INTERFACE_LINK_LIBRARIES "${_tovarel_links}")
  endforeach()

  # The codec libraries that the image codecs call are not linked: stubs in
  # the program load them at their first call (native/codec_loader), by the
  # sonames of the libraries found here. TOVAREL_CODEC_LIBRARY_FILES keeps
  # each soname=file for the package's Depends. The stubs are x86-64 code;
  # elsewhere the libraries stay linked.
  set(TOVAREL_LAZY_CODECS OFF)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    set(TOVAREL_LAZY_CODECS ON)
    find_library(TOVAREL_OPENJP2_LIBRARY openjp2 REQUIRED)
    get_target_property(_tovarel_codecs_links opencv_imgcodecs INTERFACE_LINK_LIBRARIES)
    set(_tovarel_codecs_kept)
    set(TOVAREL_CODEC_LIBRARY_FILES)
    foreach(_item IN LISTS _tovarel_codecs_links)
      if(_item MATCHES "/lib(jpeg|webp|png|tiff)\\.so$")
        string(TOUPPER "${CMAKE_MATCH_1}" _codec)
        set(_tovarel_codec_${_codec} "${_item}")
      elseif(_item STREQUAL "$<LINK_ONLY:openjp2>")
        set(_tovarel_codec_OPENJP2 "${TOVAREL_OPENJP2_LIBRARY}")
      else()
        list(APPEND _tovarel_codecs_kept "${_item}")
      endif()
    endforeach()
    list(APPEND _tovarel_codecs_kept tovarel_codec_loader)
    set_target_properties(opencv_imgcodecs PROPERTIES
      INTERFACE_LINK_LIBRARIES "${_tovarel_codecs_kept}")
    set(TOVAREL_CODEC_SONAMES)
    foreach(_codec JPEG WEBP PNG TIFF OPENJP2)
      if(NOT _tovarel_codec_${_codec})
        message(FATAL_ERROR "OpenCV's imgcodecs does not name the ${_codec} library it needs")
      endif()
      tovarel_load_lazily(${_codec} "${_tovarel_codec_${_codec}}")
    endforeach()
  endif()
endif()
message(STATUS "OpenCV: ${TOVAREL_OPENCV}")
