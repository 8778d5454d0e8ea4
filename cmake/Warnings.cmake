# Per-target settings shared by every target of the project: warnings, the
# sanitizers, and source paths made relative so that OpenCV error messages name
# native/mat.cpp rather than a path of the build machine.
function(tovarel_target_defaults target)
  # -Wshadow: a local that hides a member or an outer name is how a refactor
  # quietly reads the wrong value. -Wmissing-declarations: a function with
  # external linkage and no declaration in a header belongs in an anonymous
  # namespace, or is an ABI entry point whose header was not included.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wmissing-declarations "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
  if(TOVAREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(TOVAREL_FUZZ)
    # Every target carries the fuzzer's coverage instrumentation; only the
    # fuzz targets link libFuzzer's main.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(TOVAREL_SANITIZE)
    # GCC 12's flow analysis sees the sanitizers' instrumentation of
    # libstdc++'s std::regex as reading uninitialised members (the tests use
    # std::regex); the warning stays, as a warning, and is an error in every
    # other build.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Wno-error=maybe-uninitialized)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
