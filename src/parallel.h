// Work on two cores without more threads than cores: one helper that runs
// two tasks side by side when a core is spare, the budget of spare cores
// that single runs and batches share, and the threads they run on.
#ifndef TOVAREL_SRC_PARALLEL_H
#define TOVAREL_SRC_PARALLEL_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>

namespace tovarel {

// Runs both tasks, the second on a thread of its own when a core is spare
// (else after the first, on this thread), and then rethrows what they threw
// in a fixed order: the first task's exception, else the second's. So a
// caller sees the same outcome however the two were run.
void run_both(const std::function<void()> &first, const std::function<void()> &second);

// A flag that threads wait on until another opens it; opening it again
// does nothing.
class Gate {
public:
  void open() noexcept;
  void wait() const noexcept;

private:
  std::atomic<bool> open_{false};
};

// Opens a gate when its scope is left, however it is left, so that no
// thread waits on it for ever.
class OpensOnExit {
public:
  explicit OpensOnExit(Gate &gate) : gate_(gate) {}
  OpensOnExit(const OpensOnExit &) = delete;
  OpensOnExit &operator=(const OpensOnExit &) = delete;
  ~OpensOnExit() { gate_.open(); }

private:
  Gate &gate_;
};

// The cores beyond the ones already busy that run_both may take. At start:
// all cores but the one the program runs on. A batch running `busy` pairs at
// once sets it to the cores left over.
void set_spare_cores(int spare);
// The CPUs this process may use (its affinity mask and its cgroup's CPU
// quota), counted once.
[[nodiscard]] int cores();

// The one thread budget, for `pairs` pairs compared at once: run_both may
// take the cores they leave over, and OpenCV's own parallel loops run on as
// many threads as one pair's share (at least one: the calling thread).
void plan_threads(int pairs);

// Address space held while threads are started, as many as the system
// allows, and given back when destroyed: under a limit on address space the
// last start that succeeds would otherwise leave the work on those threads
// too little memory for its answers. Holds nothing when even the reserve
// cannot be had.
class AddressSpaceReserve {
public:
  explicit AddressSpaceReserve(size_t bytes);
  AddressSpaceReserve(const AddressSpaceReserve &) = delete;
  AddressSpaceReserve &operator=(const AddressSpaceReserve &) = delete;
  ~AddressSpaceReserve();

private:
  void *start_;
  size_t bytes_;
};

// A thread with a stack of the size the program's work needs rather than
// the system's default (often 8 MiB, which a limit on address space runs out
// of first). Joined at the latest when destroyed.
class WorkerThread {
public:
  // Starts `task` on a new thread; nothing, with the errno value in
  // `error`, when the system cannot start one.
  [[nodiscard]] static std::optional<WorkerThread> start(std::function<void()> task, int &error);

  WorkerThread(WorkerThread &&other) noexcept;
  WorkerThread &operator=(WorkerThread &&) = delete;
  WorkerThread(const WorkerThread &) = delete;
  WorkerThread &operator=(const WorkerThread &) = delete;
  ~WorkerThread();

  void join();

private:
  WorkerThread() = default;

  pthread_t handle_{};
  std::unique_ptr<std::function<void()>> task_;
  bool joinable_ = false;
};

} // namespace tovarel

#endif
