// The CPUs a process may use, from its cgroup's files as the kernel writes
// them.
#include "src/cpu_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovarel {
namespace {

TEST(CpuCount, QuotaOfCgroupV2CpuMax) {
  struct Case {
    std::string text;
    std::optional<int> cpus;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},          // no quota
      {"200000 100000\n", 2},                  // docker --cpus=2
      {"150000 100000\n", 2},                  // a share of a CPU still needs a thread
      {"50000 100000\n", 1},                   // half a CPU
      {"100000 100000", 1},                    // without the line feed
      {"6400000 100000\n", 64},                // the whole of a large host
      {"", std::nullopt},                      // no such file
      {"0 100000\n", std::nullopt},            // never written so
      {"200000 0\n", std::nullopt},            // no period
      {"200000\n", std::nullopt},              // one field
      {"abc 100000\n", std::nullopt},          // not a number
      {"200000 100000 extra\n", std::nullopt}, // a third field
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cpus_of_cpu_max(c.text), c.cpus);
  }
}

TEST(CpuCount, QuotaOfCgroupV1Cfs) {
  struct Case {
    std::string quota;
    std::string period;
    std::optional<int> cpus;
  };
  const Case cases[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"300000\n", "100000\n", 3},
      {"250000\n", "100000\n", 3},
      {"10000\n", "100000\n", 1},
      {"", "", std::nullopt},
      {"300000\n", "", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.quota + "/" + c.period);
    EXPECT_EQ(cpus_of_cfs(c.quota, c.period), c.cpus);
  }
}

TEST(CpuCount, CgroupPathsOfProcSelfCgroup) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> v2;
    std::optional<std::string> v1;
  };
  const Case cases[] = {
      {"v2 in its own namespace", "0::/\n", "/", std::nullopt},
      {"v2 under systemd", "0::/user.slice/user-1000.slice/session-2.scope\n",
       "/user.slice/user-1000.slice/session-2.scope", std::nullopt},
      {"v1", "12:pids:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n",
       std::nullopt, "/docker/abc"},
      {"v1 cpuset alone is not cpu", "3:cpuset:/a\n", std::nullopt, std::nullopt},
      {"hybrid", "5:cpuacct,cpu:/x\n0::/y\n", "/y", "/x"},
      {"nothing", "", std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cgroup_v2_path(c.text), c.v2);
    EXPECT_EQ(cgroup_v1_cpu_path(c.text), c.v1);
  }
}

} // namespace
} // namespace tovarel
