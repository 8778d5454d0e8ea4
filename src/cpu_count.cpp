/*
 * Works out how many CPUs this Linux process may use: the CPUs in its affinity mask, capped by the
 * tightest cgroup CPU quota above it. The quota side finds the process's cgroup in
 * /proc/self/cgroup, then reads the limit files from that folder up to the mount. A file that is
 * absent or does not parse counts as no limit, passed along as nullopt.
 */
#include "src/cpu_count.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <sched.h>
#include <sstream>
#include <unistd.h>

namespace tovarel {
namespace {

// The whole text must be a number once trailing newlines and spaces are gone. Empty text, "max"
// and values too large for long long give nullopt.
std::optional<long long> number_of(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Quota over period, rounded up: a share of a CPU still needs a thread.
std::optional<int> cpus_of_quota(long long quota, long long period) {
  // A quota of -1, which cgroup v1 uses for no limit, ends here. Otherwise 150000 over 100000
  // gives 1 + 1 = 2.
  if (quota <= 0 || period <= 0)
    return std::nullopt;
  const long long cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<int>(std::min<long long>(cpus, std::numeric_limits<int>::max()));
}

// A file that cannot be opened reads as empty text, which the parsers here turn into nullopt.
std::string text_of_file(const std::string &path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The path after the second colon of the first line that `wanted` accepts
// for its controllers field.
template <class Wanted>
std::optional<std::string> cgroup_path(std::string_view text, Wanted wanted) {
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    // Only the first two colons split the line, so a path may hold colons itself.
    // "4:cpu,cpuacct:/a" has the controllers "cpu,cpuacct" and the path "/a".
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos)
      continue;
    if (wanted(std::string_view(line).substr(0, first),
               std::string_view(line).substr(first + 1, second - first - 1)))
      return line.substr(second + 1);
  }
  return std::nullopt;
}

// The smallest quota on the way from the cgroup `path` up to the root of
// the hierarchy mounted at `mount`: every level's limit applies.
template <class Read>
std::optional<int> smallest_quota(const std::string &mount, std::string path, Read read) {
  std::optional<int> smallest;
  for (;;) {
    if (const auto cpus = read(mount + path))
      smallest = std::min(smallest.value_or(*cpus), *cpus);
    if (path.empty() || path == "/")
      return smallest;
    // "/a/b" becomes "/a", then "", which reads the mount itself and ends the loop. The min
    // removes at least the last character even without a slash, so the path always shrinks.
    path.erase(std::min(path.size() - 1, path.rfind('/')));
  }
}

std::optional<int> quota_cpus() {
  const std::string self = text_of_file("/proc/self/cgroup");
  // Without a quota on the v2 path the v1 hierarchy is still tried, as a system can have both
  // mounted.
  if (const auto path = cgroup_v2_path(self))
    if (auto cpus = smallest_quota("/sys/fs/cgroup", *path, [](const std::string &folder) {
          return cpus_of_cpu_max(text_of_file(folder + "/cpu.max"));
        }))
      return cpus;
  if (const auto path = cgroup_v1_cpu_path(self))
    return smallest_quota("/sys/fs/cgroup/cpu", *path, [](const std::string &folder) {
      return cpus_of_cfs(text_of_file(folder + "/cpu.cfs_quota_us"),
                         text_of_file(folder + "/cpu.cfs_period_us"));
    });
  return std::nullopt;
}

int affinity_cpus() {
  // Masks for up to 4096 CPUs; a larger machine is counted by sysconf.
  constexpr int kMaxCpus = 4096;
  cpu_set_t *set = CPU_ALLOC(kMaxCpus);
  const size_t size = CPU_ALLOC_SIZE(kMaxCpus);
  int count = 0;
  // The call fails when the kernel's mask is larger than the buffer; count then stays 0 and
  // sysconf answers below.
  if (set != nullptr && sched_getaffinity(0, size, set) == 0)
    count = CPU_COUNT_S(size, set);
  CPU_FREE(set);
  if (count > 0)
    return count;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min<long>(online, kMaxCpus)) : 1;
}

} // namespace

std::optional<int> cpus_of_cpu_max(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos)
    return std::nullopt;
  // "max 100000" has no numeric quota and so means no limit.
  const auto quota = number_of(text.substr(0, space));
  const auto period = number_of(text.substr(space + 1));
  if (!quota || !period)
    return std::nullopt;
  return cpus_of_quota(*quota, *period);
}

std::optional<int> cpus_of_cfs(std::string_view quota, std::string_view period) {
  const auto q = number_of(quota);
  const auto p = number_of(period);
  if (!q || !p)
    return std::nullopt;
  return cpus_of_quota(*q, *p);
}

std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup) {
  return cgroup_path(proc_self_cgroup, [](std::string_view id, std::string_view controllers) {
    return id == "0" && controllers.empty();
  });
}

std::optional<std::string> cgroup_v1_cpu_path(std::string_view proc_self_cgroup) {
  return cgroup_path(proc_self_cgroup, [](std::string_view, std::string_view controllers) {
    for (size_t start = 0; start <= controllers.size();) {
      // The last name has no comma after it, so the end of the text stands in. Whole names are
      // compared: "cpu,cpuacct" matches, "cpuset" does not.
      const size_t comma = std::min(controllers.find(',', start), controllers.size());
      if (controllers.substr(start, comma - start) == "cpu")
        return true;
      start = comma + 1;
    }
    return false;
  });
}

int usable_cpus() {
  const int cpus = affinity_cpus();
  const auto quota = quota_cpus();
  // With 8 CPUs in the mask and a quota of 1.5 the answer is 2.
  return std::max(1, quota ? std::min(cpus, *quota) : cpus);
}

} // namespace tovarel
