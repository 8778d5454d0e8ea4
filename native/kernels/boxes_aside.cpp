#include "native/kernels/boxes_aside.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

namespace {

// About 32 KiB of points a batch: few enough hand-overs that waking the
// thread costs little, small enough that it starts soon after the search.
constexpr size_t kBatchPoints = 4096;
// Batches left waiting beyond this many are taken back by the search, so
// that the points held stay few when no core is idle.
constexpr size_t kMostWaiting = 4;
// The thread only simplifies polygons.
constexpr size_t kStackBytes = size_t{256} << 10;

} // namespace

BoxesAside::BoxesAside(double epsilon, cv::Size image)
    : epsilon_(epsilon), image_(image), polygon_box_(epsilon, image) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  started_ = pthread_create(&thread_, &attributes, &BoxesAside::thread_main, this) == 0;
  pthread_attr_destroy(&attributes);
}

BoxesAside::~BoxesAside() { stop_thread(); }

void BoxesAside::stop_thread() noexcept {
  if (!started_)
    return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  more_.notify_one();
  pthread_join(thread_, nullptr);
  started_ = false;
}

void *BoxesAside::thread_main(void *self) {
  // Only on a core nothing else wants; left as it is should the system
  // refuse.
  const sched_param idle{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
  static_cast<BoxesAside *>(self)->take_batches();
  return nullptr;
}

void BoxesAside::take_batches() {
  try {
    PolygonBoxes polygon_box(epsilon_, image_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Batch *batch = take(lock);
      if (batch == nullptr) {
        if (done_)
          return;
        sleeping_ = true;
        more_.wait(lock);
        sleeping_ = false;
        continue;
      }
      lock.unlock();
      work_out(*batch, polygon_box);
      lock.lock();
    }
  } catch (...) {
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::current_exception();
  }
}

BoxesAside::Batch *BoxesAside::take(std::unique_lock<std::mutex> &) {
  if (taken_ == batches_.size() || failure_)
    return nullptr;
  return &batches_[taken_++];
}

void BoxesAside::work_out(Batch &batch, PolygonBoxes &polygon_box) {
  batch.boxes.resize(batch.ends.size());
  uint32_t start = 0;
  for (size_t i = 0; i < batch.ends.size(); ++i) {
    batch.boxes[i] = polygon_box({batch.points.data() + start, batch.ends[i] - start});
    start = batch.ends[i];
  }
  std::vector<cv::Point>().swap(batch.points);
}

void BoxesAside::add(const std::vector<cv::Point> &points) {
  if (filling_.points.capacity() == 0)
    filling_.points.reserve(2 * kBatchPoints);
  filling_.points.insert(filling_.points.end(), points.begin(), points.end());
  filling_.ends.push_back(uint32_t(filling_.points.size()));
  if (filling_.points.size() >= kBatchPoints)
    publish();
}

void BoxesAside::publish() {
  if (filling_.ends.empty())
    return;
  if (!started_) {
    work_out(filling_, polygon_box_);
    batches_.push_back(std::move(filling_));
    filling_ = Batch{};
    return;
  }
  Batch *behind = nullptr;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    batches_.push_back(std::move(filling_));
    wake = sleeping_;
    if (batches_.size() - taken_ > kMostWaiting)
      behind = &batches_[taken_++];
  }
  filling_ = Batch{};
  if (wake)
    more_.notify_one();
  if (behind != nullptr)
    work_out(*behind, polygon_box_);
}

std::vector<cv::Rect> BoxesAside::finish() {
  publish();
  if (started_) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (Batch *batch = take(lock)) {
      lock.unlock();
      work_out(*batch, polygon_box_);
      lock.lock();
    }
    lock.unlock();
    stop_thread();
    if (failure_)
      std::rethrow_exception(failure_);
  }
  size_t total = 0;
  for (const Batch &batch : batches_)
    total += batch.boxes.size();
  std::vector<cv::Rect> boxes;
  boxes.reserve(total);
  for (const Batch &batch : batches_)
    boxes.insert(boxes.end(), batch.boxes.begin(), batch.boxes.end());
  return boxes;
}
