#include "tests/support/process.h"

#include "tests/support/images.h"
#include "tests/support/json_schema.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace tovarel::testing {

namespace {

std::vector<std::string> command_words(const std::vector<std::string> &args) {
  // TOVAREL_TEST_WRAPPER puts a command in front of the program, e.g.
  // valgrind; its words are separated by spaces.
  std::vector<std::string> words;
  if (const char *wrapper = std::getenv("TOVAREL_TEST_WRAPPER")) {
    std::istringstream stream(wrapper);
    for (std::string word; stream >> word;)
      words.push_back(word);
  }
  words.emplace_back(TOVAREL_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

pid_t spawn(const std::vector<std::string> &args, const std::string &cwd,
            const std::string &out_path, const std::string &err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> argv_storage = command_words(args);
  std::vector<char *> argv;
  for (auto &arg : argv_storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw std::runtime_error("cannot start " TOVAREL_BINARY);
  return pid;
}

int shell_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
}

// Waits for the process; with a limit, kills it once the limit has passed.
int wait_for(pid_t pid, int limit_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  int wait_status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &wait_status, limit_seconds > 0 ? WNOHANG : 0);
    if (ended == pid)
      return shell_status(wait_status);
    // Only an interrupted wait is tried again: any other error (ECHILD: the
    // process was already reaped) would fail again forever.
    if (ended < 0 && errno == EINTR)
      continue;
    if (ended < 0)
      throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      limit_seconds = 0;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Every report any end-to-end case sees must fit the published schema.
void check_reports(const std::string &out) {
  if (!out.starts_with("{"))
    return;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto report = nlohmann::json::parse(line, nullptr, false);
    const std::string violation =
        report.is_discarded() ? "not JSON" : schema_violation(report_schema(), report);
    if (!violation.empty())
      ADD_FAILURE() << "report outside docs/report.schema.json (" << violation << "): " << line;
  }
}

ProcessResult run_captured(const std::vector<std::string> &args, const std::string &cwd,
                           const std::string &stdout_path, int limit_seconds) {
  const TempDir capture;
  const std::string out_path = stdout_path.empty() ? capture.file("stdout") : stdout_path;
  const std::string err_path = capture.file("stderr");
  ProcessResult result;
  result.status = wait_for(spawn(args, cwd, out_path, err_path), limit_seconds);
  if (stdout_path.empty())
    result.out = read_bytes(out_path);
  result.err = read_bytes(err_path);
  check_reports(result.out);
  return result;
}

} // namespace

ProcessResult run_tovarel(const std::vector<std::string> &args, const std::string &cwd,
                          const std::string &stdout_path) {
  return run_captured(args, cwd, stdout_path, 0);
}

ProcessResult run_tovarel_within(int seconds, const std::vector<std::string> &args,
                                 const std::string &cwd) {
  return run_captured(args, cwd, "", seconds);
}

pid_t start_tovarel(const std::vector<std::string> &args, const std::string &cwd) {
  return spawn(args, cwd, "/dev/null", "/dev/null");
}

} // namespace tovarel::testing
