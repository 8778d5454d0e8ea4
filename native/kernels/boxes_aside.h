// The boxes of a contour search's contours, worked out beside the search on
// a core that would otherwise wait.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_BOXES_ASIDE_H
#define TOVAREL_NATIVE_BOXES_ASIDE_H

#include "native/ports/polygon_box.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// A search on one core hands its contours on here, in order, and gets back
// the box of each one's simplified polygon (PolygonBoxes), in the same
// order. The contours go in batches to a thread that runs only when a core
// is idle (SCHED_IDLE), so it never slows the search or the work beside it.
// The search never waits for that thread: it works out itself the batches
// that pile up, those left at the end, and any the thread is still on when
// it ends, which on a busy machine can be a long wait. The boxes are the
// same whoever works them out.
class BoxesAside {
public:
  BoxesAside(double epsilon, cv::Size image);
  BoxesAside(const BoxesAside &) = delete;
  BoxesAside &operator=(const BoxesAside &) = delete;
  // Tells the thread to stop, without waiting for it.
  ~BoxesAside();

  // The next contour's points.
  void add(const std::vector<cv::Point> &points);
  // The boxes of all contours added, in order.
  std::vector<cv::Rect> finish();

private:
  enum State : int { kWaiting, kTaken, kDone, kKept };

  struct Batch {
    std::vector<cv::Point> points;
    std::vector<uint32_t> ends; // where each contour's points end
    std::vector<cv::Rect> boxes;
    // kWaiting, then kKept when the search takes it, or kTaken when the
    // thread does, and from kTaken kDone when the thread has written the
    // boxes, unless the search took it back first (kKept).
    std::atomic<int> state{kWaiting};
  };

  // What the thread shares with the search, and keeps for as long as it
  // runs.
  struct Shared {
    double epsilon;
    cv::Size image;
    std::mutex mutex;
    std::condition_variable more;
    // Elements stay where they are as more are added.
    std::deque<Batch> batches;
    size_t taken = 0;
    bool done = false;
    bool sleeping = false;
  };

  static void *thread_main(void *shared);
  static void take_batches(Shared &shared);
  static std::vector<cv::Rect> work_out(const Batch &batch, PolygonBoxes &polygon_box);
  void publish();
  void stop_thread() noexcept;

  std::shared_ptr<Shared> shared_;
  PolygonBoxes polygon_box_;
  std::vector<cv::Point> points_;
  std::vector<uint32_t> ends_;
  bool started_ = false;
};

#endif
