// The boxes of a contour search's contours, worked out beside the search on
// a core that would otherwise wait.
//
// Internal to native/: it includes OpenCV, so imaging/ and src/ never see it.
#ifndef TOVAREL_NATIVE_BOXES_ASIDE_H
#define TOVAREL_NATIVE_BOXES_ASIDE_H

#include "native/ports/polygon_box.h"

#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <vector>

// A search on one core hands its contours on here, in order, and gets back
// the box of each one's simplified polygon (PolygonBoxes), in the same
// order. The contours go in batches to a thread that runs only when a core
// is idle (SCHED_IDLE), so it never slows the search or the work beside it;
// whatever that thread has not taken, the search works out itself, when
// batches pile up and at the end. Without the thread (it could not be
// started), everything is worked out on the caller's thread. The boxes are
// the same whoever works them out.
class BoxesAside {
public:
  BoxesAside(double epsilon, cv::Size image);
  BoxesAside(const BoxesAside &) = delete;
  BoxesAside &operator=(const BoxesAside &) = delete;
  ~BoxesAside();

  // The next contour's points.
  void add(const std::vector<cv::Point> &points);
  // The boxes of all contours added, in order; rethrows what the thread
  // threw.
  std::vector<cv::Rect> finish();

private:
  struct Batch {
    std::vector<cv::Point> points;
    std::vector<uint32_t> ends; // where each contour's points end
    std::vector<cv::Rect> boxes;
  };

  static void *thread_main(void *self);
  void take_batches();
  void publish();
  void work_out(Batch &batch, PolygonBoxes &polygon_box);
  // The next published batch nobody has taken, or null.
  Batch *take(std::unique_lock<std::mutex> &lock);
  void stop_thread() noexcept;

  double epsilon_;
  cv::Size image_;
  PolygonBoxes polygon_box_;
  Batch filling_;

  std::mutex mutex_;
  std::condition_variable more_;
  // Published batches; elements stay where they are as more are added.
  std::deque<Batch> batches_;
  size_t taken_ = 0;
  bool done_ = false;
  bool sleeping_ = false;
  std::exception_ptr failure_;

  pthread_t thread_{};
  bool started_ = false;
};

#endif
