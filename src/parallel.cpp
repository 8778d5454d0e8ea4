/*
 * Keeps one process-wide count of spare cores and lets work borrow from it. plan_threads splits
 * the cores between that count and OpenCV's loops; run_both takes one core, runs the second task
 * on a WorkerThread, joins it and gives the core back. Without a core or a thread, both tasks run
 * in turn on the caller. Exceptions travel as stored pointers, so none leaves a worker's start
 * routine.
 */
#include "src/parallel.h"

#include "imaging/mat.h"
#include "src/cpu_count.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <sys/mman.h>

namespace tovarel {
namespace {

// What a worker's stack must hold: a whole pair (every format's decoder and
// writer, OpenCV's loops with their stack buffers, the program's kernels)
// runs on a main thread limited to 128 KiB (ulimit -s 128; 64 KiB is too
// little); eight times that leaves room.
constexpr size_t kWorkerStack = size_t{1} << 20;

std::atomic<int> &spare_cores() {
  static std::atomic<int> spare{cores() - 1};
  return spare;
}

// A failed exchange reloads `now`, so the loop tests the fresh count and never takes it below
// zero.
bool take_core() {
  auto &spare = spare_cores();
  int now = spare.load();
  while (now > 0)
    if (spare.compare_exchange_weak(now, now - 1))
      return true;
  return false;
}

void give_back_core() { spare_cores().fetch_add(1); }

std::exception_ptr attempt(const std::function<void()> &task) {
  try {
    task();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void *run_task(void *task) {
  (*static_cast<std::function<void()> *>(task))();
  return nullptr;
}

} // namespace

int cores() {
  static const int count = usable_cpus();
  return count;
}

void set_spare_cores(int spare) { spare_cores().store(spare); }

void plan_threads(int pairs) {
  // With 8 cores and 3 pairs, 5 are left over and OpenCV gets 6 threads; with 8 pairs or more, 0
  // and 1.
  const int left_over = std::max(cores() - std::max(pairs, 1), 0);
  set_spare_cores(left_over);
  set_imaging_threads(left_over + 1);
}

AddressSpaceReserve::AddressSpaceReserve(size_t bytes)
    : start_(mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)),
      bytes_(bytes) {
  if (start_ == MAP_FAILED)
    start_ = nullptr;
}

AddressSpaceReserve::~AddressSpaceReserve() {
  if (start_ != nullptr)
    munmap(start_, bytes_);
}

std::optional<WorkerThread> WorkerThread::start(std::function<void()> task, int &error) {
  WorkerThread thread;
  // The task sits on the heap so that the address given to the thread stays valid when the
  // WorkerThread is moved.
  thread.task_ = std::make_unique<std::function<void()>>(std::move(task));
  pthread_attr_t attributes;
  error = pthread_attr_init(&attributes);
  if (error != 0)
    return std::nullopt;
  error = pthread_attr_setstacksize(&attributes, kWorkerStack);
  if (error == 0)
    error = pthread_create(&thread.handle_, &attributes, run_task, thread.task_.get());
  pthread_attr_destroy(&attributes);
  if (error != 0)
    return std::nullopt;
  thread.joinable_ = true;
  return thread;
}

WorkerThread::WorkerThread(WorkerThread &&other) noexcept
    : handle_(other.handle_), task_(std::move(other.task_)), joinable_(other.joinable_) {
  // Only one object may join the handle, so the source gives up its claim.
  other.joinable_ = false;
}

WorkerThread::~WorkerThread() { join(); }

void WorkerThread::join() {
  if (joinable_)
    pthread_join(handle_, nullptr);
  joinable_ = false;
}

void Gate::open() noexcept {
  open_.store(true);
  open_.notify_all();
}

void Gate::wait() const noexcept { open_.wait(false); }

void run_both(const std::function<void()> &first, const std::function<void()> &second) {
  std::exception_ptr first_failed;
  std::exception_ptr second_failed;
  int refusal = 0;
  const bool spare = take_core();
  std::optional<WorkerThread> worker =
      spare ? WorkerThread::start([&second, &second_failed] { second_failed = attempt(second); },
                                  refusal)
            : std::nullopt;
  // No thread was started, so the core goes back before the tasks run in turn.
  if (spare && !worker)
    give_back_core();
  if (worker) {
    // Caught here, a throw cannot skip the join and the return of the core; the worker writes to
    // this frame's `second_failed`, which is read only after the join.
    first_failed = attempt(first);
    worker->join();
    give_back_core();
  } else {
    first_failed = attempt(first);
    if (!first_failed)
      second_failed = attempt(second);
  }
  if (first_failed)
    std::rethrow_exception(first_failed);
  if (second_failed)
    std::rethrow_exception(second_failed);
}

} // namespace tovarel
