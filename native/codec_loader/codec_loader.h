// The codec libraries (libjpeg, libwebp, libpng, libtiff with the five
// libraries it needs, OpenJPEG) are loaded when one of their functions is
// first called, not when the program starts: loading and binding them cost
// about 1.9 ms of every run's start, and a run on PNG files never calls
// them (the program reads and writes its PNG files itself). ISA-L, which
// compresses the PNG files the program writes, is loaded the same way: a
// run that writes nothing, most runs, never calls it, and binding it costs
// about 0.3 ms. They are Debian's shared libraries, as they would be if
// linked, so their security updates reach the program.
//
// Each function OpenCV calls (codec_functions.h) is a stub in the program:
// a jump through a slot that first holds a path to `tovarel_codec_resolve`,
// which loads the library with dlopen, finds the function with dlsym, puts
// it in the slot and goes on to it with the caller's arguments untouched.
// Later calls jump straight to the function. A library or function that
// cannot be found ends the program with a stop (status 101) and dlerror's
// words on standard error.
#pragma once

#include <cstdint>

// What a stub hands over: the library's soname and the function's name.
struct CodecFunction {
  const char *library;
  const char *name;
};

extern "C" {
// Loads `function->library` if it is not loaded yet, finds the function in
// it, stores its address in `*slot` and returns it. Safe to call from any
// thread; two threads resolving one function store the same address.
void *tovarel_codec_resolve(void **slot, const CodecFunction *function);
}
