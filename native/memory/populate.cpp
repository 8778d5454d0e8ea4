#include "native/memory/populate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Below this the faults cost less than the call.
constexpr size_t kFewestBytes = size_t{16} << 10;

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

} // namespace

void populate_for_writing(void *data, size_t bytes) {
  if (data == nullptr || bytes < kFewestBytes)
    return;
  // The pages the range touches lie inside the mapping that holds it.
  const size_t page = page_size();
  const auto start = reinterpret_cast<uintptr_t>(data) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + page - 1) / page * page;
  // Only advice: on failure the pages fault in as they are written.
  madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
}
