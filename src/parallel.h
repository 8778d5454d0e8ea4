// Work on two cores without more threads than cores: one helper that runs
// two tasks side by side when a core is spare, and the budget of spare cores
// that single runs and batches share.
#ifndef TOVAREL_SRC_PARALLEL_H
#define TOVAREL_SRC_PARALLEL_H

#include <functional>

namespace tovarel {

// Runs both tasks, the second on a thread of its own when a core is spare
// (else after the first, on this thread), and then rethrows what they threw
// in a fixed order: the first task's exception, else the second's. So a
// caller sees the same outcome however the two were run.
void run_both(const std::function<void()> &first, const std::function<void()> &second);

// The cores beyond the ones already busy that run_both may take. At start:
// all cores but the one the program runs on. A batch running `busy` pairs at
// once sets it to the cores left over.
void set_spare_cores(int spare);
[[nodiscard]] int cores();

} // namespace tovarel

#endif
