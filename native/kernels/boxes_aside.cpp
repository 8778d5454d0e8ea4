#include "native/kernels/boxes_aside.h"

#include <pthread.h>
#include <sched.h>

#include <optional>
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
    : shared_(std::make_shared<Shared>()), polygon_box_(epsilon, image) {
  shared_->epsilon = epsilon;
  shared_->image = image;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto *handed = new std::shared_ptr<Shared>(shared_);
  pthread_t thread;
  started_ = pthread_create(&thread, &attributes, &BoxesAside::thread_main, handed) == 0;
  if (!started_)
    delete handed;
  pthread_attr_destroy(&attributes);
}

BoxesAside::~BoxesAside() { stop_thread(); }

void BoxesAside::stop_thread() noexcept {
  if (!started_)
    return;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->done = true;
  }
  shared_->more.notify_one();
  started_ = false;
}

void *BoxesAside::thread_main(void *handed) {
  const std::shared_ptr<Shared> shared = std::move(*static_cast<std::shared_ptr<Shared> *>(handed));
  delete static_cast<std::shared_ptr<Shared> *>(handed);
  // Only on a core nothing else wants; left as it is should the system
  // refuse.
  const sched_param idle{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
  take_batches(*shared);
  return nullptr;
}

// Takes batches until told to stop. A batch it cannot work out (memory ran
// out) is left taken, and the search works it out instead.
void BoxesAside::take_batches(Shared &shared) {
  try {
    PolygonBoxes polygon_box(shared.epsilon, shared.image);
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
      if (shared.done)
        return;
      if (shared.taken == shared.batches.size()) {
        shared.sleeping = true;
        shared.more.wait(lock);
        shared.sleeping = false;
        continue;
      }
      Batch &batch = shared.batches[shared.taken++];
      batch.state.store(kTaken, std::memory_order_relaxed);
      lock.unlock();
      batch.boxes = work_out(batch, polygon_box);
      int taken = kTaken;
      // Its points go once no one else can read them.
      if (batch.state.compare_exchange_strong(taken, kDone, std::memory_order_acq_rel))
        std::vector<cv::Point>().swap(batch.points);
      lock.lock();
    }
  } catch (...) {
  }
}

std::vector<cv::Rect> BoxesAside::work_out(const Batch &batch, PolygonBoxes &polygon_box) {
  std::vector<cv::Rect> boxes(batch.ends.size());
  uint32_t start = 0;
  for (size_t i = 0; i < batch.ends.size(); ++i) {
    boxes[i] = polygon_box({batch.points.data() + start, batch.ends[i] - start});
    start = batch.ends[i];
  }
  return boxes;
}

void BoxesAside::add(const std::vector<cv::Point> &points) {
  if (points_.capacity() == 0)
    points_.reserve(2 * kBatchPoints);
  points_.insert(points_.end(), points.begin(), points.end());
  ends_.push_back(uint32_t(points_.size()));
  if (points_.size() >= kBatchPoints)
    publish();
}

void BoxesAside::publish() {
  if (ends_.empty())
    return;
  Batch *kept = nullptr;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    Batch &batch = shared_->batches.emplace_back();
    batch.points = std::move(points_);
    batch.ends = std::move(ends_);
    wake = shared_->sleeping;
    if (!started_ || shared_->batches.size() - shared_->taken > kMostWaiting) {
      kept = &shared_->batches[shared_->taken++];
      kept->state.store(kKept, std::memory_order_relaxed);
    }
  }
  points_ = {};
  ends_ = {};
  if (wake)
    shared_->more.notify_one();
  if (kept != nullptr) {
    kept->boxes = work_out(*kept, polygon_box_);
    std::vector<cv::Point>().swap(kept->points);
  }
}

std::vector<cv::Rect> BoxesAside::finish() {
  publish();
  // What the thread has not taken is the search's now.
  std::vector<Batch *> left;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->done = true;
    for (; shared_->taken < shared_->batches.size(); ++shared_->taken) {
      Batch &batch = shared_->batches[shared_->taken];
      batch.state.store(kKept, std::memory_order_relaxed);
      left.push_back(&batch);
    }
  }
  shared_->more.notify_one();
  started_ = false;
  for (Batch *batch : left) {
    batch->boxes = work_out(*batch, polygon_box_);
    std::vector<cv::Point>().swap(batch->points);
  }
  // A batch the thread is still on is worked out here too, in boxes of
  // the search's own: the thread may still write its own.
  std::vector<cv::Rect> boxes;
  for (Batch &batch : shared_->batches) {
    int taken = kTaken;
    if (batch.state.compare_exchange_strong(taken, kKept, std::memory_order_acq_rel)) {
      const std::vector<cv::Rect> own = work_out(batch, polygon_box_);
      boxes.insert(boxes.end(), own.begin(), own.end());
    } else {
      boxes.insert(boxes.end(), batch.boxes.begin(), batch.boxes.end());
    }
  }
  return boxes;
}
