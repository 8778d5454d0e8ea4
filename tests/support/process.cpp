#include "tests/support/process.h"

#include "tests/support/images.h"

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tovarel::testing {

ProcessResult run_tovarel(const std::vector<std::string> &args, const std::string &cwd,
                          const std::string &stdout_path) {
  const TempDir capture;
  const std::string out_path = stdout_path.empty() ? capture.file("stdout") : stdout_path;
  const std::string err_path = capture.file("stderr");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // TOVAREL_TEST_WRAPPER puts a command in front of the program, e.g.
  // valgrind; its words are separated by spaces.
  std::vector<std::string> argv_storage;
  if (const char *wrapper = std::getenv("TOVAREL_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;)
      argv_storage.push_back(word);
  }
  argv_storage.emplace_back(TOVAREL_BINARY);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &arg : argv_storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw std::runtime_error("cannot start " TOVAREL_BINARY);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
  }

  ProcessResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
  if (stdout_path.empty())
    result.out = read_bytes(out_path);
  result.err = read_bytes(err_path);
  return result;
}

} // namespace tovarel::testing
