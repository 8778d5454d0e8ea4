// The program's matrix allocator: large images on their own mapped blocks,
// reused after release. Every image must keep its own bytes and layout
// whatever was allocated and released around it.
#include "imaging/mat.h"
#include "native/memory/populate.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tovarel {
namespace {

// A matrix of the given shape filled with bytes that depend on `seed`.
cv::Mat filled(const std::vector<int> &sizes, int type, int seed) {
  cv::Mat image(static_cast<int>(sizes.size()), sizes.data(), type);
  cv::RNG rng(static_cast<uint64_t>(seed) + 1);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Installs the program's allocator for one test and puts back the one before
// it, so that no other test of the process runs on it unknowingly. Images
// made meanwhile remember their allocator and are released by it whenever
// they go.
class PageAllocator : public ::testing::Test {
protected:
  void SetUp() override {
    previous_ = cv::Mat::getDefaultAllocator();
    use_page_allocator();
    ASSERT_NE(cv::Mat::getDefaultAllocator(), previous_);
    // Released blocks are reused, as across the pairs of a batch.
    cv_keep_released_blocks(true);
  }
  void TearDown() override {
    cv_keep_released_blocks(false);
    cv::Mat::setDefaultAllocator(previous_);
    EXPECT_EQ(cv::Mat::getDefaultAllocator(), previous_);
  }

private:
  cv::MatAllocator *previous_ = nullptr;
};

bool holds(const cv::Mat &image, const std::vector<int> &sizes, int type, int seed) {
  const cv::Mat expected = filled(sizes, type, seed);
  return image.type() == type && image.isContinuous() &&
         image.step[image.dims - 1] == image.elemSize() &&
         cv::norm(image, expected, cv::NORM_INF) == 0;
}

TEST_F(PageAllocator, ImagesKeepTheirBytesAndLayoutThroughReuse) {
  struct Shape {
    std::vector<int> sizes;
    int type;
  };
  // Below, at and above the size where the allocator takes over; shapes that
  // are not a whole number of huge pages; more than two dimensions.
  const Shape shapes[] = {
      {{10, 10}, CV_8UC3},      {{512, 682}, CV_8UC3},   {{1, 1 << 20}, CV_8UC1},
      {{1080, 1920}, CV_8UC3},  {{1081, 1921}, CV_8UC4}, {{720, 1280}, CV_16SC3},
      {{3, 400, 500}, CV_8UC3}, {{2160, 3840}, CV_8UC3}, {{1080, 1920}, CV_8UC1},
  };
  struct Live {
    cv::Mat image;
    size_t shape;
    int seed;
  };
  std::vector<Live> live;
  int seed = 0;
  for (int round = 0; round < 4; ++round) {
    for (size_t s = 0; s < std::size(shapes); ++s) {
      live.push_back({filled(shapes[s].sizes, shapes[s].type, seed), s, seed});
      ++seed;
    }
    // Release every other image, so that later ones reuse their blocks.
    for (size_t i = live.size(); i-- > 0;)
      if (i % 2 == static_cast<size_t>(round % 2))
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
  }
  ASSERT_FALSE(live.empty());
  for (const Live &survivor : live) {
    SCOPED_TRACE(survivor.seed);
    const Shape &shape = shapes[survivor.shape];
    EXPECT_TRUE(holds(survivor.image, shape.sizes, shape.type, survivor.seed));
  }
}

TEST_F(PageAllocator, SurvivorsAreUntouchedByLaterImages) {
  const std::vector<int> big{1080, 1920};
  const std::vector<int> smaller{1000, 1900};
  cv::Mat kept = filled(big, CV_8UC3, 1);
  for (int i = 0; i < 6; ++i) {
    cv::Mat passing = filled(i % 2 ? big : smaller, CV_8UC3, 10 + i);
    cv::Mat derived = passing.clone();
    derived ^= cv::Scalar::all(0xFF);
    EXPECT_TRUE(holds(passing, i % 2 ? big : smaller, CV_8UC3, 10 + i));
  }
  EXPECT_TRUE(holds(kept, big, CV_8UC3, 1));
  // Views and images over the caller's own memory are left as they are.
  std::vector<uint8_t> own(1 << 21, 7);
  const cv::Mat over_own(1024, 2048, CV_8UC1, own.data());
  const cv::Mat view = kept(cv::Rect(5, 5, 100, 100));
  kept.release();
  EXPECT_EQ(cv::countNonZero(over_own != 7), 0);
  const cv::Mat expected = filled(big, CV_8UC3, 1);
  EXPECT_EQ(cv::norm(view, expected(cv::Rect(5, 5, 100, 100)), cv::NORM_INF), 0);
}

// A released image's memory is returned to the system at once, unless
// blocks are kept for reuse.
TEST_F(PageAllocator, ReleasedMemoryGoesBackUnlessKept) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    cv_keep_released_blocks(keep);
    cv::Mat image(1080, 1920, CV_8UC3, cv::Scalar::all(1));
    void *const page = image.data;
    image.release();
    unsigned char resident = 0;
    const bool mapped = mincore(page, 4096, &resident) == 0;
    EXPECT_EQ(mapped, keep);
  }
}

TEST_F(PageAllocator, TwoThreadsAllocatingAtOnce) {
  auto churn = [](int base, bool *ok) {
    for (int i = 0; i < 20; ++i) {
      const std::vector<int> sizes{600 + (i % 3) * 100, 800};
      const cv::Mat image = filled(sizes, CV_8UC3, base + i);
      if (!holds(image, sizes, CV_8UC3, base + i))
        *ok = false;
    }
  };
  bool first_ok = true;
  bool second_ok = true;
  std::thread other(churn, 1000, &second_ok);
  churn(2000, &first_ok);
  other.join();
  EXPECT_TRUE(first_ok);
  EXPECT_TRUE(second_ok);
}

// Mapping memory ahead of its writes keeps what it holds, in pages at
// either end of the range that the range shares with other data too, and
// maps a fresh range whole (where the kernel knows the advice).
TEST(PopulateForWriting, KeepsTheBytesAndMapsTheRange) {
  constexpr size_t kPage = 4096;
  constexpr size_t kBytes = 64 * kPage;
  auto *block = static_cast<uint8_t *>(
      mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(block, MAP_FAILED);
  // Data in the first pages; the rest of the block untouched.
  for (size_t i = 0; i < 3 * kPage; ++i)
    block[i] = uint8_t(i * 7 + 3);
  struct Range {
    size_t offset, bytes;
  };
  for (const Range range : {Range{0, 0}, Range{5, 100}, Range{kPage - 1, 2 * kPage + 2},
                            Range{17, kBytes - 17}, Range{kPage, kBytes - kPage}}) {
    SCOPED_TRACE(::testing::Message() << range.offset << "+" << range.bytes);
    populate_for_writing(block + range.offset, range.bytes);
    for (size_t i = 0; i < 3 * kPage; ++i)
      ASSERT_EQ(block[i], uint8_t(i * 7 + 3)) << i;
    for (size_t i = 3 * kPage; i < kBytes; ++i)
      ASSERT_EQ(block[i], 0) << i;
  }
  ASSERT_EQ(munmap(block, kBytes), 0);

  auto *fresh = static_cast<uint8_t *>(
      mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(fresh, MAP_FAILED);
  const bool knows_the_advice = madvise(fresh, kPage, MADV_POPULATE_WRITE) == 0;
  populate_for_writing(fresh + 100, kBytes - 200);
  std::vector<unsigned char> resident(kBytes / kPage);
  ASSERT_EQ(mincore(fresh, kBytes, resident.data()), 0);
  if (knows_the_advice) {
    for (size_t page = 0; page < resident.size(); ++page)
      EXPECT_NE(resident[page] & 1, 0) << page;
  }
  ASSERT_EQ(munmap(fresh, kBytes), 0);
}

// The address space the process holds, from /proc (VmSize).
size_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:"))
      return size_t(std::stoull(line.substr(7))) << 10;
  return 0;
}

// A single run's threads allocate from malloc's one heap: each thread's own
// heap would reserve 64 MiB of address space, and under a limit on address
// space a run that fitted failed now and then. In a process of its own, as
// the program sets it before any thread starts.
TEST(SharedHeap, ThreadsThatAllocateReserveNoHeapsOfTheirOwn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for malloc's heaps";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        share_one_heap();
        const size_t before = address_space_bytes();
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
          threads.emplace_back([] {
            std::vector<void *> blocks;
            for (int i = 0; i < 1000; ++i)
              blocks.push_back(std::malloc(1000));
            for (void *block : blocks)
              std::free(block);
          });
        for (std::thread &thread : threads)
          thread.join();
        // Two thread stacks of 8 MiB stay mapped; two heaps would add 128 MiB.
        std::exit(address_space_bytes() - before < (size_t{48} << 20) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tovarel
