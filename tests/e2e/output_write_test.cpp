// What a write does to what is already at the output path: devices and
// FIFOs are written into or refused, never replaced; links stay links; what
// a plain open refuses is refused; a full disk is a failure that keeps the
// old file; every failure tells its reason on standard error.
#include "tests/support/images.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovarel {
namespace {

using testing::ProcessResult;
using testing::random_image;
using testing::read_bytes;
using testing::run_tovarel;
using testing::run_tovarel_within;
using testing::TempDir;
using testing::write_bytes;
using testing::write_image;

namespace fs = std::filesystem;

constexpr int kHangSeconds = 60;
// The user that root-only cases run the program as.
constexpr uid_t kNobody = 65534;

const std::string kFailedLine =
    "{\"success\":false,\"error\":\"Unknown error: \\\"Unable to save this image to disk\\\"\"}\n";

std::string written_line(const std::string &path) {
  return "{\"success\":true,\"result\":{\"images_match\":false,\"output_filepath\":\"" + path +
         "\"}}\n";
}

std::string cannot_write(const std::string &output, const std::string &reason) {
  return "tovarel: cannot write the difference image \"" + output + "\": " + reason + "\n";
}

std::string os_error(int number) {
  return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

// Two inputs that differ, in `dir`.
void write_pair(const std::string &dir, int rows = 10, int cols = 12) {
  write_image(dir + "/a.png", random_image(rows, cols, CV_8UC3, 1));
  write_image(dir + "/b.png", random_image(rows, cols, CV_8UC3, 2));
}

std::vector<std::string> temporary_files(const fs::path &folder) {
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".tovarel-tmp-"))
      found.push_back(entry.path().filename().string());
  return found;
}

// What is at a path, without following a link: "file", "link", "fifo",
// "socket", "char", "block", "folder" or "missing".
std::string kind_of(const std::string &path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0)
    return "missing";
  if (S_ISLNK(status.st_mode))
    return "link";
  if (S_ISFIFO(status.st_mode))
    return "fifo";
  if (S_ISSOCK(status.st_mode))
    return "socket";
  if (S_ISCHR(status.st_mode))
    return "char";
  if (S_ISBLK(status.st_mode))
    return "block";
  if (S_ISDIR(status.st_mode))
    return "folder";
  return "file";
}

struct stat status_of(const std::string &path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

bool is_png_of_size(const std::string &bytes, int rows, int cols) {
  const cv::Mat decoded =
      cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
  return decoded.rows == rows && decoded.cols == cols;
}

// Runs `body` in a forked child that has its own mount namespace, with a
// fresh tmpfs of `size` mounted at `where`: nothing it mounts is seen
// outside or outlives it. The child's answer is the text `body` returns;
// a skip reason starts with "skip: ".
std::string in_private_tmpfs(const std::string &where, const std::string &size,
                             const std::function<std::string()> &body) {
  int channel[2];
  if (pipe(channel) != 0)
    return "skip: no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    std::string answer;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      answer = std::string("skip: no private mount namespace: ") + std::strerror(errno);
    else if (mount("tovarel-test", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      answer = std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
    else
      answer = body();
    for (size_t done = 0; done < answer.size();) {
      const ssize_t wrote = write(channel[1], answer.data() + done, answer.size() - done);
      if (wrote <= 0)
        break;
      done += size_t(wrote);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, size_t(got));
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return answer;
}

// Runs the program as `uid` (group the same, no other groups): a forked
// child drops its privileges and executes it.
ProcessResult run_as(uid_t uid, const std::vector<std::string> &args, const std::string &cwd) {
  const TempDir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  std::vector<std::string> words = {testing::binary_for_other_users()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0 || setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  result.out = read_bytes(out_path);
  result.err = read_bytes(err_path);
  return result;
}

// A listening Unix socket at `path`, closed with the object.
class UnixSocket {
public:
  explicit UnixSocket(const std::string &path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    listen(fd_, 1);
  }
  ~UnixSocket() { close(fd_); }
  UnixSocket(const UnixSocket &) = delete;
  UnixSocket &operator=(const UnixSocket &) = delete;

private:
  int fd_;
};

// A FIFO or a socket at the output, directly or through a link: written
// into when someone reads, refused when an open would block or fail, and
// never replaced by a file.
TEST(OutputWrite, FifosAndSocketsAreWrittenIntoOrRefused) {
  const TempDir dir;
  write_pair(dir.path());
  ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  const UnixSocket socket(dir.file("sock.png"));
  fs::create_symlink("fifo.png", dir.file("to-fifo.png"));
  fs::create_symlink("sock.png", dir.file("to-sock.png"));
  const std::string no_reader = "no process has the FIFO open for reading: " + os_error(ENXIO);
  struct Case {
    std::string output;
    std::string line;
    std::string err;
  };
  const Case cases[] = {
      {"fifo.png", kFailedLine, cannot_write("fifo.png", no_reader)},
      {"to-fifo.png", kFailedLine, cannot_write("to-fifo.png", no_reader)},
      {"sock.png", kFailedLine, cannot_write("sock.png", os_error(ENXIO))},
      {"to-sock.png", kFailedLine, cannot_write("to-sock.png", os_error(ENXIO))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    const auto result =
        run_tovarel_within(kHangSeconds, {"-i", "a.png", "b.png", "-o", c.output}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(kind_of(dir.file("fifo.png")), "fifo");
  EXPECT_EQ(kind_of(dir.file("sock.png")), "socket");
  EXPECT_EQ(kind_of(dir.file("to-fifo.png")), "link");
  EXPECT_EQ(kind_of(dir.file("to-sock.png")), "link");
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});

  // With a reader, the picture goes through the FIFO, which stays one.
  for (const std::string output : {"fifo.png", "to-fifo.png"}) {
    SCOPED_TRACE(output);
    std::string received;
    std::thread reader([&] { received = read_bytes(dir.file("fifo.png")); });
    const auto result =
        run_tovarel_within(kHangSeconds, {"-i", "a.png", "b.png", "-o", output}, dir.path());
    reader.join();
    EXPECT_EQ(result.out, written_line(fs::canonical(dir.file("fifo.png")).string()));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(is_png_of_size(received, 10, 12));
    EXPECT_EQ(kind_of(dir.file("fifo.png")), "fifo");
    EXPECT_EQ(kind_of(dir.file(output)), output == "fifo.png" ? "fifo" : "link");
  }
}

// Device nodes made in a private tmpfs (never the machine's /dev): a
// character device is written into and stays a device; a block device is
// refused and stays one.
TEST(OutputWrite, DevicesAreWrittenIntoOrRefusedNeverReplaced) {
  if (geteuid() != 0)
    GTEST_SKIP() << "making device nodes needs root";
  const TempDir dir;
  write_pair(dir.path());
  fs::create_directory(dir.file("dev"));
  struct Case {
    std::string output;
    std::string line;
    std::string err_start;
    std::string kind_after;
  };
  const std::string canonical_dev = fs::canonical(dir.file("dev")).string();
  const std::vector<Case> cases = {
      {"dev/null.png", written_line(canonical_dev + "/null.png"), "", "char"},
      {"dev/to-null.png", written_line(canonical_dev + "/null.png"), "", "link"},
      {"dev/full.png", kFailedLine, cannot_write("dev/full.png", os_error(ENOSPC)), "char"},
      {"dev/block.png", kFailedLine,
       "tovarel: cannot write the difference image \"dev/block.png\": ", "block"},
  };
  const std::string answer = in_private_tmpfs(dir.file("dev"), "64k", [&] {
    if (mknod(dir.file("dev/null.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(dir.file("dev/full.png").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0 ||
        mknod(dir.file("dev/block.png").c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0 ||
        symlink("null.png", dir.file("dev/to-null.png").c_str()) != 0)
      return std::string("skip: cannot make device nodes: ") + std::strerror(errno);
    nlohmann::json seen = nlohmann::json::array();
    for (const auto &c : cases) {
      const auto result =
          run_tovarel_within(kHangSeconds, {"-i", "a.png", "b.png", "-o", c.output}, dir.path());
      seen.push_back({result.status, result.out, result.err, kind_of(dir.file(c.output)),
                      kind_of(dir.file("dev/null.png")), temporary_files(dir.file("dev")).size()});
    }
    return seen.dump();
  });
  if (answer.starts_with("skip: "))
    GTEST_SKIP() << answer;
  const auto seen = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_TRUE(seen.is_array() && seen.size() == cases.size()) << answer;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.output);
    EXPECT_EQ(seen[i][0], 0);
    EXPECT_EQ(seen[i][1], c.line);
    const std::string err = seen[i][2];
    EXPECT_EQ(err.substr(0, c.err_start.size()), c.err_start);
    EXPECT_EQ(err.empty(), c.err_start.empty()) << err;
    EXPECT_EQ(seen[i][3], c.kind_after);
    EXPECT_EQ(seen[i][4], "char");
    EXPECT_EQ(seen[i][5], 0);
  }
}

// Loops and chains longer than the kernel follows: refused as an open
// refuses them, and no link is replaced.
TEST(OutputWrite, LinkLoopsAndLongChainsFailAsTheKernelDoes) {
  const TempDir dir;
  write_pair(dir.path());
  fs::create_symlink("loop-b.png", dir.file("loop-a.png"));
  fs::create_symlink("loop-a.png", dir.file("loop-b.png"));
  fs::create_symlink("self.png", dir.file("self.png"));
  // chain-0.png -> chain-1.png -> ... -> chain-<n>.png -> target-<n>.png
  const auto make_chain = [&](int links) {
    const std::string stem = "chain" + std::to_string(links) + "-";
    for (int i = 0; i < links; ++i)
      fs::create_symlink(i + 1 < links ? stem + std::to_string(i + 1) + ".png"
                                       : "target" + std::to_string(links) + ".png",
                         dir.file(stem + std::to_string(i) + ".png"));
    write_bytes(dir.file("target" + std::to_string(links) + ".png"), "old");
  };
  make_chain(40);
  make_chain(41);
  const std::string too_many = os_error(ELOOP);
  struct Case {
    std::string output;
    std::string line;
    std::string err;
  };
  const Case cases[] = {
      {"loop-a.png", kFailedLine, cannot_write("loop-a.png", too_many)},
      {"self.png", kFailedLine, cannot_write("self.png", too_many)},
      {"chain41-0.png", kFailedLine, cannot_write("chain41-0.png", too_many)},
      {"chain40-0.png", written_line(fs::canonical(dir.path()).string() + "/target40.png"), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    const auto result = run_tovarel({"-i", "a.png", "b.png", "-o", c.output}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.err, c.err);
  }
  for (const std::string link : {"loop-a.png", "loop-b.png", "self.png", "chain41-0.png",
                                 "chain41-40.png", "chain40-0.png", "chain40-39.png"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(kind_of(dir.file(link)), "link");
  }
  EXPECT_EQ(read_bytes(dir.file("target41.png")), "old");
  EXPECT_TRUE(is_png_of_size(read_bytes(dir.file("target40.png")), 10, 12));
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

} // namespace
} // namespace tovarel

namespace tovarel {
namespace {

// The user a case runs as: nobody when the tests run as root (root may
// write anything), else the tests' own user. `dir` is made theirs.
uid_t unprivileged_user(const TempDir &dir) {
  if (geteuid() != 0)
    return geteuid();
  EXPECT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  return kNobody;
}

ProcessResult run_unprivileged(uid_t user, const std::vector<std::string> &args,
                               const std::string &cwd) {
  return user == geteuid() ? run_tovarel(args, cwd) : run_as(user, args, cwd);
}

// A file made for `user`, with `mode`.
void file_of(uid_t user, const std::string &path, const std::string &bytes, mode_t mode) {
  write_bytes(path, bytes);
  ASSERT_EQ(chown(path.c_str(), user, user), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Replacing by rename must not change what a user had: what a plain open
// refuses is refused, other names of a file stay its names, a file in a
// folder where nothing can be made is still written, and setuid or setgid
// never stays on a picture.
TEST(OutputWrite, AnUnprivilegedUsersFilesKeepWhatTheyHad) {
  const TempDir dir;
  const uid_t user = unprivileged_user(dir);
  write_pair(dir.path());
  const std::string root = fs::canonical(dir.path()).string();
  file_of(user, dir.file("read-only.png"), "old", 0444);
  file_of(user, dir.file("linked.png"), "old", 0644);
  ASSERT_EQ(link(dir.file("linked.png").c_str(), dir.file("other-name.png").c_str()), 0);
  file_of(user, dir.file("setuid.png"), "old", 06755);
  fs::create_directory(dir.file("closed"));
  file_of(user, dir.file("closed/in-closed.png"), "old", 0644);
  ASSERT_EQ(chown(dir.file("closed").c_str(), user, user), 0);
  ASSERT_EQ(chmod(dir.file("closed").c_str(), 0555), 0);
  // A folder its owner can write in but not list.
  fs::create_directory(dir.file("blind"));
  ASSERT_EQ(chown(dir.file("blind").c_str(), user, user), 0);
  ASSERT_EQ(chmod(dir.file("blind").c_str(), 0300), 0);
  const mode_t mask = umask(022);
  umask(mask);

  struct Case {
    std::string output;
    std::string line;
    std::string err;
    // What the output holds afterwards ("old" or "picture"), its mode, and
    // whether it is the same file (inode) as before.
    std::string holds;
    mode_t mode;
    bool same_inode;
  };
  const Case cases[] = {
      {"read-only.png", kFailedLine, cannot_write("read-only.png", os_error(EACCES)), "old", 0444,
       true},
      {"linked.png", written_line(root + "/linked.png"), "", "picture", 0644, true},
      {"setuid.png", written_line(root + "/setuid.png"), "", "picture", 0755, false},
      {"closed/in-closed.png", written_line(root + "/closed/in-closed.png"), "", "picture", 0644,
       true},
      {"closed/new.png", kFailedLine, cannot_write("closed/new.png", os_error(EACCES)), "missing",
       0, false},
      {"blind/new.png", written_line(root + "/blind/new.png"), "", "picture", 0666 & ~mask, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    struct stat before {};
    stat(dir.file(c.output).c_str(), &before);
    const auto result =
        run_unprivileged(user, {"-i", "a.png", "b.png", "-o", c.output}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.err, c.err);
    if (c.holds == "missing") {
      EXPECT_EQ(kind_of(dir.file(c.output)), "missing");
      continue;
    }
    const std::string now = read_bytes(dir.file(c.output));
    EXPECT_TRUE(c.holds == "old" ? now == "old" : is_png_of_size(now, 10, 12));
    const struct stat after = status_of(dir.file(c.output));
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, user);
    EXPECT_EQ(after.st_ino == before.st_ino, c.same_inode);
  }
  // The hard link's other name shows the picture too.
  EXPECT_EQ(status_of(dir.file("other-name.png")).st_nlink, 2u);
  EXPECT_EQ(read_bytes(dir.file("other-name.png")), read_bytes(dir.file("linked.png")));
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(temporary_files(dir.file("closed")), std::vector<std::string>{});
  chmod(dir.file("closed").c_str(), 0755);
}

// Root replaces a user's file by rename and gives it back to its owner and
// group, with its permission bits but without setuid or setgid.
TEST(OutputWrite, RootKeepsTheOwnerOfAReplacedFile) {
  if (geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root";
  const TempDir dir;
  write_pair(dir.path());
  file_of(kNobody, dir.file("theirs.png"), "old", 0640);
  file_of(kNobody, dir.file("setgid.png"), "old", 02775);
  struct Case {
    std::string output;
    mode_t mode;
  };
  const Case cases[] = {{"theirs.png", 0640}, {"setgid.png", 0775}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    const auto before = status_of(dir.file(c.output));
    const auto result = run_tovarel({"-i", "a.png", "b.png", "-o", c.output}, dir.path());
    EXPECT_EQ(result.out, written_line(fs::canonical(dir.file(c.output)).string()));
    const auto after = status_of(dir.file(c.output));
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_gid, kNobody);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, as a whole";
    EXPECT_TRUE(is_png_of_size(read_bytes(dir.file(c.output)), 10, 12));
  }
}

// One extension for each writer format that takes a colour picture (PGM
// and PBM take grey images only, and fail on any disk).
std::vector<std::string> colour_writer_extensions() {
  const std::vector<std::string> aliases = {"jpeg", "jpe", "dib", "ras",
                                            "tif",  "pic", "pgm", "pbm"};
  std::vector<std::string> found;
  for (const auto &ext : testing::writer_extensions())
    if (std::find(aliases.begin(), aliases.end(), ext) == aliases.end())
      found.push_back(ext);
  return found;
}

// The formats OpenCV encodes only through a temporary file of its own.
bool encoded_through_a_file(const std::string &ext) {
  return ext == "sr" || ext == "pfm" || ext == "hdr" || ext == "jp2" || ext == "exr";
}

// A tmpfs too small for the picture, with an old file at the output path,
// in every format the writer knows: each must fail, keep the old bytes and
// leave nothing behind. The same when the picture reaches the output's name
// but OpenCV's own temporary folder (for the formats it can only encode
// through a file) is the full one.
TEST(OutputWrite, AFullDiskFailsAndKeepsTheOldFileInEveryFormat) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  const TempDir dir;
  // Pictures of noise, larger than the whole tmpfs in every format.
  write_pair(dir.path(), 240, 320);
  const std::string small = dir.file("small");
  fs::create_directory(small);
  const std::string old_bytes(8 * 1024, 'x');
  const auto extensions = colour_writer_extensions();
  ASSERT_GE(extensions.size(), 10u);
  const std::string answer = in_private_tmpfs(small, "16k", [&] {
    nlohmann::json seen = nlohmann::json::object();
    for (const auto &ext : extensions)
      for (const std::string name : {"out.", "hard."}) {
        // One old file at a time: the tmpfs holds only one.
        const std::string output = small + "/" + name + ext;
        write_bytes(output, old_bytes);
        if (name == "hard.")
          link(output.c_str(), (small + "/hard-2." + ext).c_str());
        const auto result =
            run_tovarel_within(kHangSeconds, {"-i", "a.png", "b.png", "-o", output}, dir.path());
        seen[name + ext] = {result.status, result.out, result.err, read_bytes(output) == old_bytes,
                            temporary_files(small).size()};
        fs::remove(output);
        fs::remove(small + "/hard-2." + ext);
      }
    // OpenCV's temporary folder full, the output's folder not.
    write_bytes(small + "/filler", std::string(15 * 1024, 'f'));
    setenv("OPENCV_TEMP_PATH", small.c_str(), 1);
    for (const auto &ext : extensions) {
      if (!encoded_through_a_file(ext) && ext != "png")
        continue;
      const auto result = run_tovarel_within(
          kHangSeconds, {"-i", "a.png", "b.png", "-o", "roomy." + ext}, dir.path());
      seen["temp:" + ext] = {result.status, result.out, result.err,
                             fs::exists(dir.file("roomy." + ext)), 0};
      fs::remove(dir.file("roomy." + ext));
    }
    return seen.dump();
  });
  if (answer.starts_with("skip: "))
    GTEST_SKIP() << answer;
  const auto seen = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << answer;
  for (const auto &ext : extensions)
    for (const std::string name : {"out.", "hard."}) {
      SCOPED_TRACE(name + ext);
      const auto &s = seen[name + ext];
      EXPECT_EQ(s[0], 0);
      EXPECT_EQ(s[1], kFailedLine);
      EXPECT_EQ(s[2], cannot_write(small + "/" + name + ext, os_error(ENOSPC)));
      EXPECT_EQ(s[3], true) << "the old bytes are kept";
      EXPECT_EQ(s[4], 0) << "no temporary file is left";
    }
  // Formats written in memory do not use OpenCV's temporary folder; the
  // others fail on it as on a full disk, saying the writer failed.
  for (const auto &ext : extensions) {
    if (!seen.contains("temp:" + ext))
      continue;
#ifdef TOVAREL_SANITIZED_BINARY
    // OpenCV's Radiance writer leaks its row buffer when a write fails,
    // which LeakSanitizer turns into a failed run.
    if (ext == "hdr" || ext == "pic")
      continue;
#endif
    SCOPED_TRACE("temp:" + ext);
    const auto &s = seen["temp:" + ext];
    EXPECT_EQ(s[0], 0);
    if (s[1] == kFailedLine) {
      // After OpenCV's own complaints, if any.
      const std::string err = s[2];
      EXPECT_TRUE(err.ends_with(cannot_write("roomy." + ext, "the image writer failed"))) << err;
      EXPECT_EQ(s[3], false);
    } else {
      EXPECT_EQ(s[1], written_line(fs::canonical(dir.path()).string() + "/roomy." + ext));
      EXPECT_EQ(s[2], "");
    }
  }
  for (const std::string ext : {"sr", "pfm", "hdr", "jp2"})
    EXPECT_EQ(seen["temp:" + ext][1], kFailedLine) << ext;
  EXPECT_EQ(seen["temp:png"][1], written_line(fs::canonical(dir.path()).string() + "/roomy.png"));
}

// A writer that fails after OpenCV has named its temporary file leaves
// nothing in OpenCV's temporary folder: OpenJPEG refuses a picture under 32
// pixels a side (too small for its six resolutions), and cv::imencode would
// return without removing the file it had the writer open. The other
// formats encoded through a file are written, and leave nothing either.
TEST(OutputWrite, AFailedWriterLeavesNoFileInOpenCVsTemporaryFolder) {
  const TempDir dir;
  write_pair(dir.path(), 20, 20);
  const std::string temporary = dir.file("opencv-temp");
  fs::create_directory(temporary);
  const testing::Launch launch{{"env", "OPENCV_TEMP_PATH=" + temporary}};
  for (const std::string ext : {"jp2", "sr", "pfm", "hdr"}) {
    SCOPED_TRACE(ext);
    const auto result = testing::run_tovarel_with(
        launch, kHangSeconds, {"-i", "a.png", "b.png", "-o", "d." + ext}, dir.path());
    EXPECT_EQ(result.status, 0);
    if (ext == "jp2") {
      EXPECT_EQ(result.out, kFailedLine);
      EXPECT_TRUE(result.err.ends_with(cannot_write("d.jp2", "the image writer failed")))
          << result.err;
      EXPECT_FALSE(fs::exists(dir.file("d.jp2")));
    } else {
      EXPECT_EQ(result.out, written_line(fs::canonical(dir.path()).string() + "/d." + ext));
    }
    EXPECT_TRUE(fs::is_empty(temporary)) << fs::directory_iterator(temporary)->path();
  }
}

// Every default name of this second taken: the report stays the failed
// write, and standard error says what happened.
TEST(OutputWrite, RunningOutOfDefaultNamesSaysSo) {
  const TempDir dir;
  write_pair(dir.path());
  // Hard links: 100,000 names cost no space (a file has at most 65,000
  // names on ext4, so each source serves 50,000). They are made for one
  // second far enough ahead for making them, judged by the first 5,000, and
  // the run starts at the beginning of that second.
  using Clock = std::chrono::system_clock;
  const auto started = Clock::now();
  std::vector<std::string> sources;
  for (int i = 0; i < 2; ++i) {
    sources.push_back(dir.file("taken-" + std::to_string(i)));
    write_bytes(sources.back(), "taken");
  }
  std::vector<std::string> staged;
  for (int number = 1; number <= 5000; ++number) {
    staged.push_back(dir.file("staged-" + std::to_string(number)));
    ASSERT_EQ(link(sources[0].c_str(), staged.back().c_str()), 0) << std::strerror(errno);
  }
  const auto per_5000 = Clock::now() - started;
  const auto second = std::chrono::ceil<std::chrono::seconds>(Clock::now() + per_5000 * 25)
                          .time_since_epoch()
                          .count() +
                      1;
  const std::string stem = dir.file("tovarel_result_" + std::to_string(second));
  for (int number = 1; number <= 100000; ++number) {
    const std::string name =
        number == 1 ? stem + ".png" : stem + "_" + std::to_string(number) + ".png";
    const int ok = number <= 5000
                       ? rename(staged[size_t(number - 1)].c_str(), name.c_str())
                       : link(sources[size_t((number - 1) / 50000)].c_str(), name.c_str());
    ASSERT_EQ(ok, 0) << std::strerror(errno);
  }
  const Clock::time_point start_of_second{std::chrono::seconds(second)};
  if (Clock::now() >= start_of_second)
    GTEST_SKIP() << "making 100,000 names took longer than foreseen";
  std::this_thread::sleep_until(start_of_second + std::chrono::milliseconds(20));
  const auto result = run_tovarel({"-i", "a.png", "b.png"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kFailedLine);
  // The default name is the working directory's path and the name.
  const std::string named =
      fs::canonical(dir.path()).string() + "/tovarel_result_" + std::to_string(second);
  EXPECT_EQ(result.err, cannot_write(named + ".png", "it and all 99999 numbered names up to \"" +
                                                         named + "_100000.png\" are taken"));
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

// In a batch, the reason names the manifest line too.
TEST(OutputWrite, ABatchsFailedWriteNamesItsLine) {
  const TempDir dir;
  write_pair(dir.path());
  write_bytes(dir.file("manifest.jsonl"),
              "{\"input\":[\"a.png\",\"b.png\"],\"output\":\"fine.png\"}\n"
              "{\"input\":[\"a.png\",\"b.png\"],\"output\":\"missing/out.png\"}\n");
  const auto result = run_tovarel({"--batch", "manifest.jsonl", "--jobs", "1"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            written_line(fs::canonical(dir.path()).string() + "/fine.png") + kFailedLine);
  EXPECT_EQ(result.err, "tovarel: line 2: cannot write the difference image \"missing/out.png\": " +
                            os_error(ENOENT) + "\n");
}

} // namespace
} // namespace tovarel
