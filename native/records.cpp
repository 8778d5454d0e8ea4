// Native side of the boundary records: releasing what native code handed out.
#include "native/cv_abi.h"

#include <cstdlib>

extern "C" {

void c_drop(char *text) { std::free(text); }

void cv_vec_drop(CVec<void> *, uint32_t) {}

} // extern "C"
