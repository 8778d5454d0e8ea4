// Runs several commands in interleaved rounds (every command once per round)
// and prints, for each timed run, its wall time, its CPU time and its peak
// memory. bench/compare-peers times the tools with it.
//
//   tovarel_rounds ROUNDS WARMUP COMMANDS
//
// COMMANDS is a file with one command a line: a name, then the program and
// its arguments, all separated by tabs (so paths may hold spaces). WARMUP
// untimed rounds come first. Each timed run prints one tab-separated line:
//
//   round name exit-status wall-seconds user-seconds system-seconds peak-KiB
//
// The exit status of a run killed by a signal is 128 plus the signal. The
// commands' own output goes to /dev/null.
//
// Interleaving, rather than all runs of one command and then all of the
// next, spreads slow drift of the machine (other jobs, heat, page cache)
// over every command alike; each round also starts one command further on,
// so no command always runs right after the same other one. The CPU time and
// the peak memory come from wait4(), which counts the process and the
// children it waited for: what /usr/bin/time reports, at a microsecond
// rather than a 10 ms resolution. Linux carries a process's peak memory
// over exec(), so every peak includes the runner's own 3 MiB or so, as it
// includes /usr/bin/time's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Command {
  std::string name;
  std::vector<std::string> words;
};

struct Run {
  int status;
  double wall;
  double user;
  double system;
  long peak_kib;
};

std::vector<std::string> split_tabs(const std::string &line) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    words.push_back(line.substr(start, tab - start));
  words.push_back(line.substr(start));
  return words;
}

bool read_commands(const char *path, std::vector<Command> &commands) {
  std::ifstream file(path);
  if (!file)
    return false;
  for (std::string line; std::getline(file, line);) {
    if (line.empty())
      continue;
    std::vector<std::string> words = split_tabs(line);
    if (words.size() < 2)
      return false;
    commands.push_back({words.front(), {words.begin() + 1, words.end()}});
  }
  return !commands.empty();
}

double seconds(const timeval &time) { return time.tv_sec + time.tv_usec / 1e6; }

double now() {
  timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return time.tv_sec + time.tv_nsec / 1e9;
}

// Starts the command with its output on /dev/null and waits for it. False
// when it could not be started.
bool run(const Command &command, Run &result) {
  std::vector<char *> argv;
  for (const std::string &word : command.words)
    argv.push_back(const_cast<char *>(word.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const double start = now();
  pid_t pid;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "tovarel_rounds: cannot start %s: %s\n", argv[0], std::strerror(failed));
    return false;
  }
  int status;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR)
      return false;
  result.wall = now() - start;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.user = seconds(usage.ru_utime);
  result.system = seconds(usage.ru_stime);
  result.peak_kib = usage.ru_maxrss;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROUNDS WARMUP COMMANDS\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  std::vector<Command> commands;
  if (rounds < 1 || warmup < 0 || !read_commands(argv[3], commands)) {
    std::fprintf(stderr, "%s: need ROUNDS >= 1, WARMUP >= 0 and a readable list of commands\n",
                 argv[0]);
    return 2;
  }
  const size_t count = commands.size();
  for (int round = -warmup; round < rounds; ++round) {
    for (size_t step = 0; step < count; ++step) {
      const Command &command = commands[(step + static_cast<size_t>(round + warmup)) % count];
      Run result;
      if (!run(command, result))
        return 1;
      if (round >= 0)
        std::printf("%d\t%s\t%d\t%.6f\t%.6f\t%.6f\t%ld\n", round, command.name.c_str(),
                    result.status, result.wall, result.user, result.system, result.peak_kib);
    }
    std::fflush(stdout);
  }
  return 0;
}
