// The caller side of the program's matrix allocator (native/memory/page_allocator.cpp).
#include "imaging/mat.h"

namespace tovarel {

void use_page_allocator() { cv_use_page_allocator(); }

void set_imaging_threads(int32_t count) { cv_set_num_threads(count); }

} // namespace tovarel
