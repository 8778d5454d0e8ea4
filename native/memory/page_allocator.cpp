// The matrix allocator of the program: large images on huge pages, and,
// across the pairs of a batch or of two folders, the memory of a released
// image handed to the next one that fits.
//
// A run makes a handful of images of one size, each short-lived. With the
// standard allocator each lands on freshly mapped 4 KiB pages, and the first
// touch of every page is a fault; on a virtual machine that costs as much as
// the image processing itself. Huge pages take a 512th of the faults, and a
// reused block takes none. A single pair has little to reuse, and a block
// kept after its image is gone (the edge map, say) would stay resident while
// the picture is encoded: there, released blocks go back at once.
#include "native/cv_abi.h"

#include <opencv2/core.hpp>

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Smaller matrices (row buffers, kernels, small images) stay with malloc.
constexpr size_t kLargeMatrix = size_t{1} << 20;
// A cached block serves a request at most this much smaller than itself, so
// a small image does not pin a large block.
constexpr size_t kMaxSlackNumerator = 3;
constexpr size_t kMaxSlackDenominator = 2;
constexpr size_t kMaxCachedBlocks = 8;

size_t block_bytes(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// Maps `bytes` (a multiple of the huge page) aligned to a huge page, or
// returns null.
void *map_block(size_t bytes) {
  const size_t padded = bytes + kHugePage;
  void *mapped = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start)
    munmap(mapped, aligned - start);
  const uintptr_t end = start + padded;
  if (end > aligned + bytes)
    munmap(reinterpret_cast<void *>(aligned + bytes), end - (aligned + bytes));
  void *block = reinterpret_cast<void *>(aligned);
  // Only advice: without transparent huge pages the block is still usable.
  madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

struct Block {
  void *base;
  size_t bytes;
};

class PageAllocator final : public cv::MatAllocator {
public:
  cv::UMatData *allocate(int dims, const int *sizes, int type, void *data0, size_t *step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i)
      total *= static_cast<size_t>(sizes[i]);
    if (data0 != nullptr || step == nullptr || total < kLargeMatrix)
      return standard()->allocate(dims, sizes, type, data0, step, flags, usage);
    void *data = acquire(block_bytes(total));
    if (data == nullptr) // the standard allocator raises its usual error
      return standard()->allocate(dims, sizes, type, data0, step, flags, usage);
    size_t stride = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      step[i] = stride;
      stride *= static_cast<size_t>(sizes[i]);
    }
    auto *record = new cv::UMatData(this);
    record->data = record->origdata = static_cast<uchar *>(data);
    record->size = total;
    return record;
  }

  bool allocate(cv::UMatData *record, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return record != nullptr;
  }

  void deallocate(cv::UMatData *record) const override {
    if (record == nullptr)
      return;
    CV_Assert(record->urefcount == 0);
    CV_Assert(record->refcount == 0);
    release(Block{record->origdata, block_bytes(record->size)});
    record->origdata = nullptr;
    delete record;
  }

  // The smallest cached block that fits without too much slack. When none
  // does, the cache is emptied before mapping, so cached blocks never add to
  // the peak memory of the run.
  void *acquire(size_t bytes) const {
    std::vector<Block> unmapped;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      size_t best = cache_.size();
      for (size_t i = 0; i < cache_.size(); ++i) {
        const size_t size = cache_[i].bytes;
        if (size >= bytes && size * kMaxSlackDenominator <= bytes * kMaxSlackNumerator &&
            (best == cache_.size() || size < cache_[best].bytes))
          best = i;
      }
      if (best < cache_.size()) {
        void *reused = cache_[best].base;
        cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(best));
        return reused;
      }
      unmapped.swap(cache_);
    }
    for (const Block &block : unmapped)
      munmap(block.base, block.bytes);
    return map_block(bytes);
  }

  void keep_released(bool keep) const { keep_released_.store(keep); }

private:
  static cv::MatAllocator *standard() { return cv::Mat::getStdAllocator(); }

  void release(Block block) const {
    if (!keep_released_.load()) {
      munmap(block.base, block.bytes);
      return;
    }
    Block evicted{nullptr, 0};
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (cache_.size() == kMaxCachedBlocks) {
        evicted = cache_.front();
        cache_.erase(cache_.begin());
      }
      cache_.push_back(block);
    }
    if (evicted.base != nullptr)
      munmap(evicted.base, evicted.bytes);
  }

  mutable std::atomic<bool> keep_released_{false};
  mutable std::mutex lock_;
  mutable std::vector<Block> cache_;
};

PageAllocator &page_allocator() {
  // Never destroyed: matrices may outlive every static object of the program.
  static auto *const allocator = new PageAllocator();
  return *allocator;
}

} // namespace

extern "C" void cv_use_page_allocator(void) { cv::Mat::setDefaultAllocator(&page_allocator()); }

extern "C" void cv_keep_released_blocks(bool keep) { page_allocator().keep_released(keep); }
