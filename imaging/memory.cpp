// The caller side of the program's matrix allocator (native/memory/page_allocator.cpp).
#include "imaging/mat.h"

#include <malloc.h>

namespace tovarel {

void use_page_allocator() { cv_use_page_allocator(); }

// malloc's own thresholds adapt, but a worker thread's heap is still trimmed
// whenever a freed image leaves more than twice the largest block at its top:
// comparing folders of small screenshots spent most of its time faulting
// pages back in. Blocks up to 32 MiB (malloc's largest) come from the heaps,
// and a heap is trimmed only above 128 MiB; images above 1 MiB are on the page
// allocator's huge pages, so neither limit moves a run's peak by much.
void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  cv_keep_released_blocks(true);
}

// malloc gives each thread that allocates a heap of its own, each reserving
// 64 MiB of address space: a single 4K run reserved some 260 MB for about
// 60 MB it uses, and under a limit on address space (ulimit -v) a run that
// fits failed now and then, when a thread's heap was reserved before the
// images were mapped. The run's threads allocate little from malloc (images
// come from the page allocator), so they share the one heap.
void share_one_heap() { mallopt(M_ARENA_MAX, 1); }

void set_imaging_threads(int32_t count) { cv_set_num_threads(count); }

} // namespace tovarel
