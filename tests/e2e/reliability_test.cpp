// The program among other processes and faults: paths that are not files,
// many runs in one folder, a full disk, a kill in the middle of a write.
#include "tests/support/images.h"
#include "tests/support/process.h"
#include "tests/support/reference_pipeline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovarel {
namespace {

using testing::random_image;
using testing::read_bytes;
using testing::run_tovarel;
using testing::run_tovarel_within;
using testing::same_image;
using testing::TempDir;
using testing::write_bytes;
using testing::write_image;

namespace fs = std::filesystem;

// Generous even under valgrind: a run that takes longer hangs.
constexpr int kHangSeconds = 60;

cv::Mat expected_difference_image(const cv::Mat &first, const cv::Mat &second) {
  cv::Mat difference;
  cv::bitwise_xor(first, second, difference);
  return testing::reference_difference_image(second, difference).blend;
}

// Names in the folder that the program left behind as temporary files.
std::vector<std::string> temporary_files(const fs::path &folder) {
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".tovarel-tmp-"))
      found.push_back(entry.path().filename().string());
  return found;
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

// prefix + number + suffix, built by appending (GCC 12 warns falsely about
// "text" + std::to_string(...)).
std::string joined(std::string prefix, long number, const std::string &suffix = "") {
  prefix += std::to_string(number);
  prefix += suffix;
  return prefix;
}

std::string undecodable(const std::string &what, const std::string &name) {
  return "{\"success\":false,\"error\":\"the " + what + " \\\"" + name +
         "\\\" could not be decoded as an image\"}\n";
}

TEST(Reliability, PathsThatAreNotFilesReadAsUndecodableWithoutBlocking) {
  // The socket's path must be short: relative to a short folder name.
  const TempDir dir;
  write_image(dir.file("a.png"), random_image(12, 16, CV_8UC3, 1));
  write_image(dir.file("b.png"), random_image(12, 16, CV_8UC3, 2));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const UnixSocket socket(dir.file("sock"));
  fs::create_symlink("fifo", dir.file("link-to-fifo"));
  const std::vector<std::string> specials = {"fifo", "sock", "/dev/zero", "link-to-fifo"};

  for (const auto &special : specials) {
    SCOPED_TRACE(special);
    struct Case {
      std::vector<std::string> args;
      std::string line;
    };
    const std::vector<Case> cases = {
        {{"-i", special, "a.png"}, undecodable("input", special)},
        {{"-i", "a.png", special}, undecodable("input", special)},
        {{"-i", "a.png", "b.png", "--mask", special}, undecodable("mask", special)},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.args[1] + " " + c.args[2]);
      const auto result = run_tovarel_within(kHangSeconds, c.args, dir.path());
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, c.line);
      EXPECT_EQ(result.err, "");
    }
  }
}

// Eight workers run 6 comparisons each in one folder at once, each worker on
// its own pair: every report must name a complete picture of its own pair,
// default names must never be shared, and nothing temporary may stay. All 48
// runs of a kind fall within a second or two, so every default name is
// contended by several runs at once: a name taken without O_EXCL, or a
// picture written in place, shows within the first few rounds.
TEST(Reliability, ParallelRunsInOneFolderNeverShareOrTearAFile) {
  constexpr int kWorkers = 8;
  constexpr int kRunsEach = testing::kSanitizedBinary ? 2 : 6;
  const TempDir dir;
  std::vector<cv::Mat> expected(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    const cv::Mat first = random_image(40, 56, CV_8UC3, 100 + unsigned(w));
    cv::Mat second = first.clone();
    second(cv::Rect(4 + w, 3 + w, 9, 7)).setTo(cv::Scalar(w * 30, 255 - w * 20, 90));
    write_image(dir.file(joined("a", w, ".png")), first);
    write_image(dir.file(joined("b", w, ".png")), second);
    expected[size_t(w)] = expected_difference_image(first, second);
  }

  for (const bool shared_output : {false, true}) {
    SCOPED_TRACE(shared_output ? "one explicit --output" : "default names");
    std::vector<std::vector<std::string>> reports(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&, w] {
        std::vector<std::string> args = {"-i", joined("a", w, ".png"), joined("b", w, ".png")};
        if (shared_output)
          args.insert(args.end(), {"-o", "shared.png"});
        for (int run = 0; run < kRunsEach; ++run) {
          const auto result = run_tovarel_within(kHangSeconds, args, dir.path());
          reports[size_t(w)].push_back(result.status == 0 ? result.out
                                                          : joined("status ", result.status));
        }
      });
    for (auto &worker : workers)
      worker.join();

    std::map<std::string, int> owners;
    int mismatches = 0;
    for (int w = 0; w < kWorkers; ++w)
      for (const auto &line : reports[size_t(w)]) {
        const auto report = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(report.is_object()) << line;
        const std::string path = report["result"]["output_filepath"];
        if (!shared_output) {
          EXPECT_TRUE(owners.emplace(path, w).second) << "two reports name " << path;
          mismatches += same_image(cv::imread(path, cv::IMREAD_COLOR), expected[size_t(w)]) ? 0 : 1;
        }
      }
    EXPECT_EQ(mismatches, 0);
    if (shared_output) {
      // The last writer's picture, whole.
      const cv::Mat last = cv::imread(dir.file("shared.png"), cv::IMREAD_COLOR);
      int matching = 0;
      for (const auto &picture : expected)
        matching += same_image(last, picture) ? 1 : 0;
      EXPECT_EQ(matching, 1);
    } else {
      EXPECT_EQ(owners.size(), size_t(kWorkers * kRunsEach));
    }
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  }
}

// A tmpfs too small for the picture, with an old file at the output path.
TEST(Reliability, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  const TempDir dir;
  const std::string small = dir.file("small");
  fs::create_directory(small);
  if (mount("tovarel-test", small.c_str(), "tmpfs", 0, "size=200k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const std::string old_bytes(150 * 1024, 'x');
  write_bytes(small + "/out.png", old_bytes);
  write_image(dir.file("a.png"), random_image(300, 400, CV_8UC3, 7));
  write_image(dir.file("b.png"), random_image(300, 400, CV_8UC3, 8));

  const auto result = run_tovarel_within(
      kHangSeconds, {"-i", "a.png", "b.png", "-o", small + "/out.png"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "{\"success\":false,\"error\":\"Unknown error: \\\"Unable to save this "
                        "image to disk\\\"\"}\n");
  EXPECT_EQ(read_bytes(small + "/out.png"), old_bytes);
  EXPECT_EQ(temporary_files(small), std::vector<std::string>{});
  umount2(small.c_str(), MNT_DETACH);
}

// Kills spread over runs that replace a file with a noisy 800x600 picture
// (some 1.4 MB of PNG; a quarter of it under the sanitizers, whose runs are
// slow enough without): the path must always hold the old file or the whole
// new picture. The first kill comes at once and the last long after a run's
// end, so both outcomes are seen; the kills between fall every twelfth of a
// run, so a write that takes a tenth of the run or more is hit.
TEST(Reliability, AKillDuringTheWriteNeverLeavesAPartialImage) {
  constexpr int kKills = 14;
  constexpr int kShrink = testing::kSanitizedBinary ? 2 : 1;
  const TempDir dir;
  const cv::Mat first = random_image(600 / kShrink, 800 / kShrink, CV_8UC3, 11);
  cv::Mat second = first.clone();
  for (int k = 0; k < 12; ++k)
    second(cv::Rect((30 + 60 * k) / kShrink, (20 + 45 * k) / kShrink, 25, 15))
        .setTo(cv::Scalar(20 * k, 0, 255));
  write_image(dir.file("a.png"), first);
  write_image(dir.file("b.png"), second);
  const std::string old_bytes = "not the picture";
  const std::string out = dir.file("out.png");

  // How long one run takes here, to spread the kills over it.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_tovarel({"-i", "a.png", "b.png", "-o", "whole.png"}, dir.path()).status, 0);
  const auto run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  const std::string whole = read_bytes(dir.file("whole.png"));

  int old_seen = 0;
  int new_seen = 0;
  for (int attempt = 0; attempt < kKills; ++attempt) {
    const long moment =
        attempt + 1 < kKills ? attempt * (run_ms + 10) / (kKills - 2) : 4 * run_ms + 500;
    write_bytes(out, old_bytes);
    const pid_t pid = testing::start_tovarel({"-i", "a.png", "b.png", "-o", "out.png"}, dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(moment));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string now = read_bytes(out);
    if (now == old_bytes) {
      ++old_seen;
    } else {
      EXPECT_EQ(now, whole) << "attempt " << attempt << ": a partial picture";
      ++new_seen;
    }
    for (const auto &name : temporary_files(dir.path()))
      fs::remove(dir.path() / name);
  }
  RecordProperty("old_file_kept", old_seen);
  RecordProperty("new_file_whole", new_seen);
  EXPECT_GT(old_seen, 0) << "no kill came before the picture was in place";
  EXPECT_GT(new_seen, 0) << "no run lived to put the picture in place";
}

TEST(Reliability, TheWrittenFileKeepsLinksAndModes) {
  const TempDir dir;
  write_image(dir.file("a.png"), random_image(10, 12, CV_8UC3, 21));
  write_image(dir.file("b.png"), random_image(10, 12, CV_8UC3, 22));
  const cv::Mat expected =
      expected_difference_image(cv::imread(dir.file("a.png")), cv::imread(dir.file("b.png")));

  // A new file: 0666 less the umask of the run (the test's own).
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_EQ(run_tovarel({"-i", "a.png", "b.png", "-o", "new.png"}, dir.path()).status, 0);
  EXPECT_EQ(fs::status(dir.file("new.png")).permissions(), static_cast<fs::perms>(0666 & ~mask));

  // A replaced file keeps its mode.
  write_bytes(dir.file("kept.png"), "old");
  fs::permissions(dir.file("kept.png"), static_cast<fs::perms>(0640));
  ASSERT_EQ(run_tovarel({"-i", "a.png", "b.png", "-o", "kept.png"}, dir.path()).status, 0);
  EXPECT_EQ(fs::status(dir.file("kept.png")).permissions(), static_cast<fs::perms>(0640));
  EXPECT_TRUE(same_image(cv::imread(dir.file("kept.png")), expected));

  // A link stays a link, to an existing target or to one that is made.
  fs::create_directory(dir.file("elsewhere"));
  write_bytes(dir.file("elsewhere/target.png"), "old");
  fs::create_symlink("elsewhere/target.png", dir.file("link.png"));
  fs::create_symlink("elsewhere/missing.png", dir.file("dangling.png"));
  for (const auto &[link, target] : std::vector<std::pair<std::string, std::string>>{
           {"link.png", "elsewhere/target.png"}, {"dangling.png", "elsewhere/missing.png"}}) {
    SCOPED_TRACE(link);
    const auto result = run_tovarel({"-i", "a.png", "b.png", "-o", link}, dir.path());
    EXPECT_EQ(result.out, "{\"success\":true,\"result\":{\"images_match\":"
                          "false,\"output_filepath\":\"" +
                              fs::canonical(dir.file(target)).string() + "\"}}\n");
    EXPECT_TRUE(fs::is_symlink(dir.file(link)));
    EXPECT_TRUE(same_image(cv::imread(dir.file(target)), expected));
    EXPECT_EQ(temporary_files(dir.path() / "elsewhere"), std::vector<std::string>{});
  }
}

// OpenCV's writer names the file in its complaint: the output as given, not
// the temporary file it was really writing.
TEST(Reliability, AWritersMessageNamesTheOutput) {
  const TempDir dir;
  write_image(dir.file("a.png"), random_image(10, 12, CV_8UC3, 41));
  write_image(dir.file("b.png"), random_image(10, 12, CV_8UC3, 42));
  const auto result = run_tovarel({"-i", "a.png", "b.png", "-o", "out.pgm"}, dir.path());
  EXPECT_EQ(result.out, "{\"success\":false,\"error\":\"Unknown error: \\\"Unable to save this "
                        "image to disk\\\"\"}\n");
  EXPECT_EQ(result.err.rfind("imwrite_('out.pgm'): can't write data:", 0), 0u) << result.err;
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

TEST(Reliability, ATakenDefaultNameGetsTheNextNumber) {
  const TempDir dir;
  write_image(dir.file("a.png"), random_image(10, 12, CV_8UC3, 31));
  write_image(dir.file("b.png"), random_image(10, 12, CV_8UC3, 32));
  // Every name of this second and the next few is taken except by numbers;
  // the run must take the first free one of its own second.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (auto second = now; second < now + 5; ++second) {
    const std::string stem = joined("tovarel_result_", second);
    write_bytes(dir.file(stem + ".png"), "taken");
    write_bytes(dir.file(stem + "_2.png"), "taken");
  }
  const auto result = run_tovarel({"-i", "a.png", "b.png"}, dir.path());
  ASSERT_EQ(result.status, 0);
  const auto report = nlohmann::json::parse(result.out);
  const std::string path = report["result"]["output_filepath"];
  EXPECT_TRUE(path.ends_with("_3.png")) << path;
  EXPECT_TRUE(
      same_image(cv::imread(path), expected_difference_image(cv::imread(dir.file("a.png")),
                                                             cv::imread(dir.file("b.png")))));
  for (auto second = now; second < now + 5; ++second)
    EXPECT_EQ(read_bytes(dir.file(joined("tovarel_result_", second, ".png"))), "taken");
}

} // namespace
} // namespace tovarel

namespace tovarel {
namespace {

// One name that is a regular file one moment and a FIFO the next, swapped
// for a few seconds while batches read it: every read must see one or the
// other and end; a read that opened the FIFO after checking the file would
// block for ever (and the batch with it).
TEST(Reliability, AnInputSwappedForAFifoNeverBlocksARead) {
  const TempDir dir;
  const cv::Mat picture = random_image(12, 16, CV_8UC3, 5);
  write_image(dir.file("a.png"), picture);
  const std::string png = read_bytes(dir.file("a.png"));
  write_bytes(dir.file("x.png"), png);
  std::string manifest;
  constexpr int kLines = 2000;
  for (int i = 0; i < kLines; ++i)
    manifest += i % 2 == 0 ? R"({"input":["x.png","a.png"]})"
                             "\n"
                           : R"({"input":["a.png","x.png"]})"
                             "\n";
  write_bytes(dir.file("manifest.jsonl"), manifest);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; !done; ++i) {
      const std::string next = dir.file("next-" + std::to_string(i));
      if (i % 2 == 0)
        mkfifo(next.c_str(), 0600);
      else
        write_bytes(next, png);
      std::rename(next.c_str(), dir.file("x.png").c_str());
      // Each form stays a moment, as a file being replaced would.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  const std::string match =
      R"({"success":true,"result":{"images_match":true,"output_filepath":""}})"
      "\n";
  while (std::chrono::steady_clock::now() < until) {
    const auto result = run_tovarel_within(20, {"--batch", "manifest.jsonl"}, dir.path());
    ++runs;
    if (result.status != 0) {
      ADD_FAILURE() << "run " << runs << " blocked or failed: status " << result.status << "\n"
                    << result.err;
      break;
    }
    std::istringstream lines(result.out);
    int answered = 0;
    for (std::string line; std::getline(lines, line); ++answered) {
      const bool undecodable = line.find("could not be decoded as an image") != std::string::npos;
      EXPECT_TRUE(line + "\n" == match || undecodable) << line;
    }
    EXPECT_EQ(answered, kLines);
  }
  done = true;
  swapper.join();
  EXPECT_GT(runs, 0);
}

// A valid picture followed by 2 GiB after IEND (a sparse file): the tail is
// never read, so the picture decodes at once and within a small memory
// limit, where reading the whole file runs out of memory.
TEST(Reliability, APngWithALongTailDecodesWithoutReadingTheTail) {
  if (const auto why = testing::why_address_space_cannot_be_limited(); !why.empty())
    GTEST_SKIP() << why;
  const TempDir dir;
  write_image(dir.file("a.png"), random_image(40, 60, CV_8UC3, 6));
  fs::copy_file(dir.file("a.png"), dir.file("tail.png"));
  fs::resize_file(dir.file("tail.png"), fs::file_size(dir.file("a.png")) + (uintmax_t{2} << 30));
  testing::Launch launch;
  launch.prefix = {"prlimit", "--as=1073741824"};
  const auto result =
      testing::run_tovarel_with(launch, kHangSeconds, {"-i", "tail.png", "a.png"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, R"({"success":true,"result":{"images_match":true,"output_filepath":""}})"
                        "\n");
  EXPECT_EQ(result.err, "");
}

// OpenCV reads the file through the descriptor the program opened, but what
// it says of the file still names the path it was given.
TEST(Reliability, OpenCvsMessagesNameTheInputsPath) {
  const TempDir dir;
  write_image(dir.file("a.png"), random_image(40, 60, CV_8UC3, 7));
  std::string pfm = "PF\n60 40\n-1.0\n";
  pfm += std::string(1000, '\0'); // far fewer samples than the header says
  write_bytes(dir.file("short.pfm"), pfm);
  const auto result = run_tovarel_within(kHangSeconds, {"-i", "short.pfm", "a.png"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, undecodable("input", "short.pfm"));
  EXPECT_TRUE(result.err.starts_with("imread_('" + fs::canonical(dir.file("short.pfm")).string() +
                                     "'): can't read data: "))
      << result.err;
}

} // namespace
} // namespace tovarel
