#include "src/parallel.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace tovarel {
namespace {

std::atomic<int> &spare_cores() {
  static std::atomic<int> spare{cores() - 1};
  return spare;
}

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

} // namespace

int cores() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}

void set_spare_cores(int spare) { spare_cores().store(spare); }

void run_both(const std::function<void()> &first, const std::function<void()> &second) {
  std::exception_ptr first_failed;
  std::exception_ptr second_failed;
  std::thread worker;
  if (take_core()) {
    try {
      worker = std::thread([&second, &second_failed] { second_failed = attempt(second); });
    } catch (const std::system_error &) {
      give_back_core();
    }
  }
  if (worker.joinable()) {
    first_failed = attempt(first);
    worker.join();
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
