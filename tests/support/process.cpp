/*
 * Starts the program under test, waits for it and hands back its status and output. The functions
 * that run it share spawn for the start and wait_for for the end. Those that capture send the
 * output to files and read them once the process has ended, so a full pipe cannot block the
 * program. The captured output then goes through check_reports, which adds test failures but
 * leaves the result as it is. start_tovarel and start_tovarel_piped return while the process runs,
 * and the caller has to reap it, for instance with wait_tovarel.
 */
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
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. spawn passes it on, so the child gets the test's
// environment.
extern char **environ;

namespace tovarel::testing {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> command_words(const std::string &binary,
                                       const std::vector<std::string> &args) {
  // TOVAREL_TEST_WRAPPER puts a command in front of the program, e.g.
  // valgrind; its words are separated by spaces.
  std::vector<std::string> words;
  if (const char *wrapper = std::getenv("TOVAREL_TEST_WRAPPER")) {
    std::istringstream stream(wrapper);
    // Splits at white space with no quoting, so a wrapper's argument cannot itself contain a
    // space.
    for (std::string word; stream >> word;)
      words.push_back(word);
  }
  words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Standard input and output as given: a path to open, or a descriptor to
// put in place (its pipe's other end closed in the child).
struct Streams {
  // Looked at only when in_fd is negative; a descriptor wins over a path.
  std::string in_path = "/dev/null"; // empty: closed
  int in_fd = -1;
  int in_other = -1;
  int out_fd = -1;
  int out_other = -1;
};

pid_t spawn(const std::vector<std::string> &args, const std::string &cwd,
            const std::string &out_path, const std::string &err_path,
            const std::vector<std::string> &prefix = {}, const Streams &streams = {},
            const std::string &binary = TOVAREL_BINARY) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that kept the write end of its own input pipe would never read the end of its input.
  for (const int other : {streams.in_other, streams.out_other})
    if (other >= 0)
      posix_spawn_file_actions_addclose(&actions, other);
  // dup2 leaves the copy without the close-on-exec flag, so descriptor 0 survives the exec
  // although the pipe's own ends do not.
  if (streams.in_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, streams.in_fd, 0);
  else if (streams.in_path.empty())
    posix_spawn_file_actions_addclose(&actions, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, streams.in_path.c_str(), O_RDONLY, 0);
  if (streams.out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, streams.out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The actions run in the child in the order they were added. With the change of folder last,
  // relative paths for the streams are opened from the test's folder, while a relative program
  // path would be looked up from `cwd`.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // The command line is the prefix, the wrapper's words, the binary, then its arguments.
  std::vector<std::string> argv_storage = prefix;
  for (auto &word : command_words(binary, args))
    argv_storage.push_back(std::move(word));
  // Holds pointers into argv_storage, which must not grow from here on: moving its strings would
  // leave them dangling.
  std::vector<char *> argv;
  for (auto &arg : argv_storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // The search through PATH lets a prefix name its command without a folder. Failure comes back as
  // the return value, not in errno.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw std::runtime_error("cannot start " TOVAREL_BINARY);
  return pid;
}

// An exit with 3 gives 3 and a death by SIGKILL gives -9, so the sign tells the two apart.
int shell_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
}

// Waits for the process; with a limit, kills it once the limit has passed.
int wait_for(pid_t pid, int limit_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  int wait_status = 0;
  for (;;) {
    // With a limit this polls, and a result of 0 means still running; without one it blocks until
    // the process ends, and the deadline is never looked at.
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
      // Switches to a blocking wait, which reaps the killed process. If it ended by itself just
      // before the signal, its real status is returned.
      limit_seconds = 0;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Every report any end-to-end case sees must fit the published schema.
void check_reports(const std::string &out) {
  // Output that does not open with a brace, empty output included, is not taken for reports. Once
  // it does, every line must be one, and a blank line counts as not JSON.
  if (!out.starts_with("{"))
    return;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Parsing without exceptions turns a malformed line into a discarded value, so it is reported
    // as a failure and the lines after it are still checked.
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
  // When the caller names the file, `out` stays empty and check_reports has nothing to look at.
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

namespace {

// Whether every folder above `path`, and the file, let other users through.
bool others_may_run(const fs::path &path) {
  struct stat status {};
  // Needs an absolute path: a relative one would run out before the folders above it were looked
  // at. The execute bit for others means passage on a folder and running on the file.
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    if (stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
      return false;
    // The root is its own parent, so without this stop the loop would not end.
    if (at == at.root_path())
      break;
  }
  return true;
}

} // namespace

const std::string &binary_for_other_users() {
  // Made once, removed at exit; never destroyed, for the exit handler.
  static const std::string &binary = *new std::string([] {
    const fs::path built = fs::absolute(TOVAREL_BINARY);
    if (others_may_run(built))
      return built.string();
    std::string folder = (fs::temp_directory_path() / "tovarel-for-others-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `folder` holds the real name afterwards.
    if (mkdtemp(folder.data()) == nullptr)
      throw std::runtime_error("cannot make a folder for a copy of " TOVAREL_BINARY);
    // Registered only on the path that makes a copy: the handler deletes the folder around the
    // binary, which must never be the build folder.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fs::path(binary_for_other_users()).parent_path(), ignored);
    });
    // mkdtemp gives access to the owner alone, so the folder has to be opened to others before
    // they can reach the copy.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const fs::path copy = fs::path(folder) / "tovarel";
    fs::copy_file(built, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
  }());
  return binary;
}

std::string why_address_space_cannot_be_limited() {
#ifdef TOVAREL_SANITIZED_BINARY
  return "the program is built with AddressSanitizer";
#else
  return std::getenv("TOVAREL_TEST_WRAPPER") != nullptr ? "the program runs under a wrapper" : "";
#endif
}

ProcessResult run_tovarel_with(const Launch &launch, int seconds,
                               const std::vector<std::string> &args, const std::string &cwd) {
  const TempDir capture;
  Streams streams;
  streams.in_path = launch.stdin_path;
  ProcessResult result;
  // The flag only picks the binary's path; changing the user is the prefix's work. The capture
  // files are opened before the prefix runs, so the other user needs no access to them. A limit of
  // 0 means none.
  result.status = wait_for(
      spawn(args, cwd, capture.file("stdout"), capture.file("stderr"), launch.prefix, streams,
            launch.as_other_user ? binary_for_other_users() : std::string(TOVAREL_BINARY)),
      seconds);
  result.out = read_bytes(capture.file("stdout"));
  result.err = read_bytes(capture.file("stderr"));
  check_reports(result.out);
  return result;
}

PipedProcess start_tovarel_piped(const std::vector<std::string> &args, const std::string &cwd) {
  int in[2];
  int out[2];
  // Close-on-exec keeps these ends out of other programs started later; one holding the write end
  // would delay this program's end of input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot make pipes");
  Streams streams;
  streams.in_fd = in[0];
  streams.in_other = in[1];
  streams.out_fd = out[1];
  streams.out_other = out[0];
  PipedProcess process;
  process.pid = spawn(args, cwd, "", "/dev/null", {}, streams);
  // The child has its own copies. If the write end of its output stayed open here, a reader of
  // `out` would never see the end.
  close(in[0]);
  close(out[1]);
  // Both ends now belong to the caller, and closing `in` is what ends the program's input.
  process.in = in[1];
  process.out = out[0];
  return process;
}

int wait_tovarel(pid_t pid, int seconds) { return wait_for(pid, seconds); }

} // namespace tovarel::testing
