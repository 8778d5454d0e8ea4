// Mapping, in one call, memory that is about to be written from end to end.
//
// The first write to each fresh 4 KiB page is a page fault. On a virtual
// machine a fault costs 10 us or more (13 us a page on the 2-core machine of
// the benchmarks), while the kernel maps the same pages in one
// madvise(MADV_POPULATE_WRITE) at under 1 us each. The program's buffers
// that are written whole as soon as they are made (a file's bytes, the
// PNG file it writes, the compressor's output) are mapped so. Only memory
// that will be written anyway: a page mapped here and never used would
// count against the run's peak.
//
// Internal to native/.
#ifndef TOVAREL_NATIVE_MEMORY_POPULATE_H
#define TOVAREL_NATIVE_MEMORY_POPULATE_H

#include <cstddef>

// Maps the pages under [data, data + bytes), writable memory of the
// process; does nothing for fewer than a few pages or where the kernel
// does not know the advice (before Linux 5.14): the first writes then fault
// as before.
void populate_for_writing(void *data, size_t bytes);

#endif
