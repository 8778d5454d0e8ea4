// How many CPUs this process may use: the CPUs of its affinity mask, fewer
// when its control group's CPU quota allows less (a container run with
// --cpus=2 on a 64-core host gets 2), never fewer than one.
#ifndef TOVAREL_SRC_CPU_COUNT_H
#define TOVAREL_SRC_CPU_COUNT_H

#include <optional>
#include <string>
#include <string_view>

namespace tovarel {

// The count for this process, read from the system once per call.
[[nodiscard]] int usable_cpus();

// The CPUs a cgroup v2 "cpu.max" allows: "QUOTA PERIOD" in microseconds,
// rounded up ("150000 100000" gives 2); nothing for "max" (no quota) or text
// that does not read.
[[nodiscard]] std::optional<int> cpus_of_cpu_max(std::string_view text);

// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us; a quota
// of -1 is none.
[[nodiscard]] std::optional<int> cpus_of_cfs(std::string_view quota, std::string_view period);

// The cgroup of this process as /proc/self/cgroup names it: for v2 the path
// on the line "0::PATH", for v1 the path on the line whose controllers
// include "cpu"; nothing when there is no such line.
[[nodiscard]] std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup);
[[nodiscard]] std::optional<std::string> cgroup_v1_cpu_path(std::string_view proc_self_cgroup);

} // namespace tovarel

#endif
