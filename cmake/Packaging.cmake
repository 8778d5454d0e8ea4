# What `cmake --install` and the Debian package put on a system, and the
# CPack settings that scripts/package builds the package with. Paths follow
# GNUInstallDirs, so the same rules serve /usr (the package) and /usr/local.
include(GNUInstallDirs)

set(TOVAREL_PACKAGE_MAINTAINER "Tovarel developers <tovarel@example.org>" CACHE STRING
  "The Maintainer of the Debian package, as \"Name <address>\"")

install(TARGETS tovarel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian ships manual pages and changelogs compressed with gzip -9; -n keeps
# the file's name and time out of the header, so the bytes depend only on the
# source.
function(tovarel_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}"
    VERBATIM)
endfunction()

# The changelog takes its version from project(), the one place it is kept.
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
tovarel_gzip(${PROJECT_SOURCE_DIR}/docs/tovarel.1 ${PROJECT_BINARY_DIR}/packaging/tovarel.1.gz)
tovarel_gzip(${PROJECT_BINARY_DIR}/packaging/changelog
  ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(tovarel_compressed_docs ALL DEPENDS
  ${PROJECT_BINARY_DIR}/packaging/tovarel.1.gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)

install(FILES ${PROJECT_BINARY_DIR}/packaging/tovarel.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/tovarel.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tovarel)
# A native package (no Debian revision) keeps its changelog as changelog.gz.
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovarel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# tovarel_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVAREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binary links, through dpkg-shlibdeps: the
# codecs' Debian libraries and the C and C++ runtimes, never OpenCV itself,
# which is linked statically.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The codec libraries are loaded when first called (native/codec_loader), so
# dpkg-shlibdeps does not see them: each is named here as dpkg-shlibdeps
# would name it from its package's shlibs file.
set(_tovarel_codec_depends)
foreach(_entry IN LISTS TOVAREL_CODEC_LIBRARY_FILES)
  string(REGEX MATCH "^(.+)\\.so\\.([^=]+)=(.+)$" _ "${_entry}")
  set(_library "${CMAKE_MATCH_1}")
  set(_version "${CMAKE_MATCH_2}")
  set(_file "${CMAKE_MATCH_3}")
  execute_process(COMMAND dpkg-query -S "${_file}" OUTPUT_VARIABLE _owner
    RESULT_VARIABLE _failed ERROR_QUIET)
  string(REGEX MATCH "^([^:,\n]+)" _package "${_owner}")
  if(_failed OR NOT _package)
    message(WARNING "no Debian package holds ${_file}; the package's Depends will miss it")
    continue()
  endif()
  file(GLOB _shlibs "/var/lib/dpkg/info/${_package}.shlibs" "/var/lib/dpkg/info/${_package}:*.shlibs")
  set(_depends "${_package}")
  foreach(_shlibs_file IN LISTS _shlibs)
    file(STRINGS "${_shlibs_file}" _lines REGEX "^${_library} ${_version} ")
    foreach(_line IN LISTS _lines)
      string(REGEX MATCH "^[^ ]+ [^ ]+ (.+)$" _ "${_line}")
      set(_depends "${CMAKE_MATCH_1}")
    endforeach()
  endforeach()
  list(APPEND _tovarel_codec_depends "${_depends}")
endforeach()
if(_tovarel_codec_depends)
  list(JOIN _tovarel_codec_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[compare two images sample for sample, report in JSON
Tovarel tells, in one line of JSON, whether two images of the same size are
identical sample for sample, optionally after blanking the parts that a mask
image paints black or that rectangles given on the command line name. When
they differ it writes a difference image: the second image paled, with the
differing regions boxed in magenta.

It is made for visual-regression checks in CI pipelines and scripts. It reads
PNG, JPEG, TIFF, WebP, JPEG 2000, BMP and the PNM family through the parts of
OpenCV it needs, linked into the program.]=])
include(CPack)
