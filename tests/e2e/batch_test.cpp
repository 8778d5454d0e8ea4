// Many pairs in one process: a batch answers every line exactly as the
// single run of that line would, in order, whatever the jobs and shards.
#include "tests/support/images.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tovarel {
namespace {

using nlohmann::json;
using testing::random_image;
using testing::read_bytes;
using testing::run_tovarel;
using testing::same_image;
using testing::TempDir;
using testing::write_bytes;
using testing::write_image;

namespace fs = std::filesystem;

// The same input files in every folder a mode runs in.
void write_fixtures(const TempDir &dir) {
  const cv::Mat base = random_image(40, 60, CV_8UC3, 77);
  cv::Mat changed = base.clone();
  changed(cv::Rect(10, 8, 12, 9)).setTo(cv::Scalar(0, 0, 255));
  cv::Mat elsewhere = base.clone();
  elsewhere(cv::Rect(40, 20, 15, 15)).setTo(cv::Scalar(255, 0, 0));
  cv::Mat mask(base.size(), CV_8UC3, cv::Scalar::all(255));
  mask(cv::Rect(5, 5, 25, 20)).setTo(cv::Scalar::all(0));
  write_image(dir.file("a.png"), base);
  write_image(dir.file("b.png"), changed);
  write_image(dir.file("c.png"), elsewhere);
  write_image(dir.file("a.bmp"), base);
  write_image(dir.file("small.png"), random_image(20, 30, CV_8UC3, 78));
  write_image(dir.file("mask.png"), mask);
  write_image(dir.file("mask-small.png"), cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(255)));
  write_bytes(dir.file("text.png"), "not an image\n");
}

struct Pair {
  std::vector<std::string> args; // the single run's; empty for a broken line
  std::string line;              // the manifest line
};

// A manifest line and the command line it stands for.
Pair pair(const std::vector<std::string> &inputs, const std::vector<std::string> &options = {}) {
  json object;
  object["input"] = inputs;
  std::vector<std::string> args = {"-i", inputs[0], inputs[1]};
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string &option = options[i];
    if (option == "--details" || option == "--no-image") {
      object[option.substr(2)] = true;
      args.push_back(option);
    } else if (option == "--ignore") {
      object["ignore"].push_back(options[i + 1]);
      args.insert(args.end(), {option, options[++i]});
    } else {
      const std::string key = option == "-o" ? "output" : option.substr(2);
      object[key] = options[i + 1];
      args.insert(args.end(), {option, options[++i]});
    }
  }
  return {args, object.dump()};
}

std::vector<Pair> forty_pairs() {
  std::vector<Pair> pairs = {
      pair({"a.png", "a.png"}),
      pair({"a.png", "a.bmp"}),
      pair({"a.png", "b.png"}, {"-o", "out1.png"}),
      pair({"a.png", "b.png"}),
      pair({"b.png", "c.png"}),
      pair({"a.png", "c.png"}, {"-o", "out2.jpg"}),
      pair({"a.png", "b.png"}, {"--mask", "mask.png"}),
      pair({"a.png", "c.png"}, {"--mask", "mask.png", "-o", "out3.png"}),
      pair({"a.png", "b.png"}, {"--mask", "missing-mask.png"}),
      pair({"a.png", "b.png"}, {"--mask", "mask-small.png"}),
      pair({"a.png", "b.png"}, {"--mask", "text.png"}),
      pair({"a.png", "b.png"}, {"--mask", ""}),
      pair({"a.png", "small.png"}),
      pair({"small.png", "a.png"}, {"--tolerance", "500"}),
      pair({"missing.png", "a.png"}),
      pair({"a.png", "missing.png"}),
      pair({"text.png", "a.png"}),
      pair({"text.png", "text.png"}),
      pair({"a.png", "b.png"}, {"--tolerance", "500"}),
      pair({"a.png", "b.png"}, {"--tolerance", "50", "-o", "out4.png"}),
      pair({"a.png", "b.png"}, {"--tolerance", "abc", "--no-image"}),
      pair({"a.png", "b.png"}, {"--details", "-o", "out5.png"}),
      pair({"a.png", "a.png"}, {"--details"}),
      pair({"a.png", "c.png"}, {"--details", "--no-image"}),
      pair({"a.png", "b.png"}, {"--ignore", "5,5,30,30", "--details"}),
      pair({"a.png", "c.png"}, {"--ignore", "5,5,30,30", "-o", "out6.png"}),
      pair({"a.png", "b.png"}, {"-o", "no-folder/out.png"}),
      pair({"a.png", "b.png"}, {"-o", "out.unknown"}),
      pair({"b.png", "a.png"}),
      pair({"c.png", "b.png"}, {"--details"}),
  };
  for (const std::string broken :
       {"not json", "null", "[1,2]", R"({"output":"x.png"})", R"({"input":["a.png"]})",
        R"({"input":["a.png","b.png"],"tolerance":true})",
        R"({"input":["a.png","b.png"],"bogus":1})",
        R"({"input":["a.png","b.png"],"ignore":["1,2,3"]})",
        R"({"input":["a.png","b.png"],"details":"yes"})", R"({"input":"a.png b.png"})"})
    pairs.push_back({{}, broken});
  return pairs;
}

std::string manifest_of(const std::vector<Pair> &pairs) {
  std::string text;
  for (const auto &p : pairs)
    text += p.line + "\n";
  return text;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line + "\n");
  return lines;
}

// A line with its folder and default file names taken out, and the picture
// it names (empty when none).
struct Answer {
  std::string line;
  cv::Mat picture;
};

Answer normalised(const std::string &line, const TempDir &dir) {
  Answer answer;
  const auto report = json::parse(line, nullptr, false);
  if (!report.is_discarded() && report.value("success", false) &&
      !report["result"]["output_filepath"].get<std::string>().empty())
    answer.picture =
        cv::imread(report["result"]["output_filepath"].get<std::string>(), cv::IMREAD_UNCHANGED);
  std::string text = line;
  const std::string folder = fs::canonical(dir.path()).string();
  for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder))
    text.replace(at, folder.size(), "<dir>");
  answer.line = std::regex_replace(text, std::regex(R"(tovarel_result_[0-9]+(_[0-9]+)?\.png)"),
                                   "<default>.png");
  return answer;
}

// What the single run of a pair says, as a batch would say it.
Answer single_answer(const Pair &p, const TempDir &dir) {
  const auto result = run_tovarel(p.args, dir.path());
  if (result.status == 101) {
    std::string message = result.err.substr(std::string("tovarel: ").size());
    message.pop_back();
    return normalised(nlohmann::ordered_json{{"success", false}, {"error", message}}.dump() + "\n",
                      dir);
  }
  if (result.status == 255)
    return normalised(nlohmann::ordered_json{{"success", false},
                                             {"error", result.out.substr(0, result.out.size() - 1)}}
                              .dump() +
                          "\n",
                      dir);
  EXPECT_EQ(result.status, 0) << result.err;
  return normalised(result.out, dir);
}

void expect_same_answers(const std::vector<Answer> &expected, const std::vector<Answer> &got) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    EXPECT_EQ(got[i].line, expected[i].line);
    EXPECT_EQ(got[i].picture.empty(), expected[i].picture.empty());
    if (!expected[i].picture.empty()) {
      EXPECT_TRUE(same_image(got[i].picture, expected[i].picture));
    }
  }
}

TEST(Batch, EveryLineIsTheSingleRunsLineWhateverTheJobsAndShards) {
  const std::vector<Pair> pairs = forty_pairs();
  ASSERT_EQ(pairs.size(), 40u);

  // The single runs, one after the other.
  const TempDir singles;
  write_fixtures(singles);
  std::vector<Answer> expected;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].args.empty()) {
      expected.push_back({"", {}});
      continue;
    }
    expected.push_back(single_answer(pairs[i], singles));
  }

  std::vector<Answer> first_batch;
  for (const std::string jobs : {"1", "4"}) {
    SCOPED_TRACE("--jobs " + jobs);
    const TempDir dir;
    write_fixtures(dir);
    write_bytes(dir.file("manifest.jsonl"), manifest_of(pairs));
    const auto result = run_tovarel({"--batch", "manifest.jsonl", "--jobs", jobs}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<Answer> got;
    for (const auto &line : lines_of(result.out))
      got.push_back(normalised(line, dir));
    ASSERT_EQ(got.size(), pairs.size());
    // Broken lines have no single run: they name their own line.
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].args.empty()) {
        EXPECT_TRUE(got[i].line.starts_with(R"({"success":false,"error":"line )" +
                                            std::to_string(i + 1) + ": "))
            << got[i].line;
        expected[i].line = got[i].line;
      }
    }
    expect_same_answers(expected, got);

    // Three shards, each in a folder of its own, merged back in order.
    std::vector<Answer> merged(pairs.size());
    for (int shard = 1; shard <= 3; ++shard) {
      SCOPED_TRACE("--shard " + std::to_string(shard) + "/3");
      const TempDir shard_dir;
      write_fixtures(shard_dir);
      write_bytes(shard_dir.file("manifest.jsonl"), manifest_of(pairs));
      const auto sharded = run_tovarel(
          {"--batch", "manifest.jsonl", "--shard", std::to_string(shard) + "/3", "--jobs", jobs},
          shard_dir.path());
      EXPECT_EQ(sharded.status, 0) << sharded.err;
      const auto lines = lines_of(sharded.out);
      size_t next = 0;
      for (size_t k = size_t(shard - 1); k < pairs.size(); k += 3) {
        ASSERT_LT(next, lines.size());
        merged[k] = normalised(lines[next++], shard_dir);
      }
      EXPECT_EQ(next, lines.size());
    }
    expect_same_answers(expected, merged);
  }
}

TEST(Batch, StandardInputFailOnDifferenceAndCommandLineErrors) {
  const TempDir dir;
  write_fixtures(dir);
  write_bytes(dir.file("match.jsonl"), pair({"a.png", "a.png"}).line + "\n");
  write_bytes(dir.file("differ.jsonl"), pair({"a.png", "a.png"}).line + "\n" +
                                            pair({"a.png", "b.png"}, {"--no-image"}).line + "\n");
  write_bytes(dir.file("failed.jsonl"),
              pair({"a.png", "b.png"}, {"--no-image"}).line + "\nnot json\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    size_t lines;
  };
  const std::vector<Case> cases = {
      {{"--batch", "match.jsonl", "--fail-on-difference"}, 0, 1},
      {{"--batch", "differ.jsonl", "--fail-on-difference"}, 2, 2},
      {{"--batch", "failed.jsonl", "--fail-on-difference"}, 3, 2},
      {{"--batch", "failed.jsonl"}, 0, 2},
      {{"--batch", "missing.jsonl"}, 101, 0},
      {{"--batch", "-"}, 0, 0}, // standard input is empty here
      {{"--batch", "match.jsonl", "-i", "a.png", "b.png"}, 1, 0},
      {{"--batch", "match.jsonl", "--shard", "4/3"}, 1, 0},
      {{"--batch", "match.jsonl", "--shard", "1/0"}, 1, 0},
      {{"--batch", "match.jsonl", "--shard", "x"}, 1, 0},
      {{"--batch", "match.jsonl", "--jobs", "0"}, 1, 0},
      {{"--shard", "1/2", "-i", "a.png", "a.png"}, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run_tovarel(c.args, dir.path());
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(lines_of(result.out).size(), c.lines);
  }
}

} // namespace
} // namespace tovarel

namespace tovarel {
namespace {

// Lines a manifest may hold, however hostile: each gets its own answer and
// nothing else, and the lines after it are still answered.
TEST(Batch, HostileLinesGetTheirOwnAnswerAndNothingElse) {
  const TempDir dir;
  write_fixtures(dir);
  const std::string match =
      R"({"success":true,"result":{"images_match":true,"output_filepath":""}})";
  const std::string deep_list = std::string(100000, '[') + std::string(100000, ']');
  const std::string refused = R"({"success":false,"error":")" +
                              std::string("Tolerance must have a value between 0 and 100. "
                                          "Please enter a valid value") +
                              "\"}";
  struct Case {
    std::string line;
    std::string answer; // the whole answer line; empty for none
  };
  const Case cases[] = {
      // Nested 100,000 deep: refused while it is parsed, never built.
      {R"({"input":["a.png","a.png"],"ignore":)" + deep_list + "}",
       R"({"success":false,"error":"line 1: lists and objects nested more than 64 deep"})"},
      {R"({"input":["a.png","a.png"],"bogus":)" + deep_list + "}",
       R"({"success":false,"error":"line 2: lists and objects nested more than 64 deep"})"},
      {deep_list,
       R"({"success":false,"error":"line 3: lists and objects nested more than 64 deep"})"},
      // A list item is named by its kind, not written out.
      {R"({"input":["a.png","a.png"],"ignore":[[1,2,3,4]]})",
       R"j({"success":false,"error":"line 4: \"ignore\": a list is not X,Y,W,H (four integers, W and H not negative)"})j"},
      {R"({"input":["a.png","a.png"],"ignore":[{"x":1}]})",
       R"j({"success":false,"error":"line 5: \"ignore\": an object is not X,Y,W,H (four integers, W and H not negative)"})j"},
      // A NUL byte in a path names its key.
      {R"({"input":["a\u0000.png","a.png"]})",
       R"({"success":false,"error":"line 6: \"input\" holds a path with a NUL byte"})"},
      {R"({"input":["a.png","a.png"],"output":"o\u0000.png"})",
       R"({"success":false,"error":"line 7: \"output\" holds a path with a NUL byte"})"},
      {R"({"input":["a.png","a.png"],"mask":"m\u0000.png"})",
       R"({"success":false,"error":"line 8: \"mask\" holds a path with a NUL byte"})"},
      // Blank lines are skipped; the numbers of the others stay the file's.
      {"", ""},
      {" \t\r", ""},
      // Tolerances above 100 however written.
      {R"({"input":["a.png","a.png"],"tolerance":1e3})", refused},
      {R"({"input":["a.png","a.png"],"tolerance":1000.0})", refused},
      {R"({"input":["a.png","a.png"],"tolerance":"1e3"})", refused},
      {R"({"input":["a.png","a.png"],"tolerance":100.0})", match},
      {R"({"input":["a.png","a.png"]})", match},
      {"not json", R"({"success":false,"error":"line 16: not valid JSON"})"},
  };
  std::string manifest;
  std::vector<std::string> expected;
  for (const auto &c : cases) {
    manifest += c.line + "\n";
    if (!c.answer.empty())
      expected.push_back(c.answer + "\n");
  }
  write_bytes(dir.file("manifest.jsonl"), manifest);
  const auto result = run_tovarel({"--batch", "manifest.jsonl", "--jobs", "3"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(lines_of(result.out), expected);
}

// A manifest that cannot be read ends the batch with 101 and the OS's
// reason, never with 0 and no answers.
TEST(Batch, AManifestThatCannotBeReadStopsWithTheReason) {
  const TempDir dir;
  write_fixtures(dir);
  fs::create_directory(dir.file("folder"));
  struct Case {
    std::string name;
    std::string manifest;
    std::string stdin_path; // empty: closed
    std::string err;
  };
  const Case cases[] = {
      {"standard input closed", "-", "",
       "tovarel: cannot read the batch file \"-\": Bad file descriptor (os error 9)\n"},
      {"standard input a folder", "-", dir.file("folder"),
       "tovarel: cannot read the batch file \"-\": Is a directory (os error 21)\n"},
      {"a folder", "folder", "/dev/null",
       "tovarel: cannot read the batch file \"folder\": Is a directory (os error 21)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing::Launch launch;
    launch.stdin_path = c.stdin_path;
    const auto result = testing::run_tovarel_with(
        launch, 20, {"--batch", c.manifest, "--fail-on-difference"}, dir.path());
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

// Once nobody reads the answers, the batch starts no more pairs and ends
// without waiting for the rest of its input.
TEST(Batch, AClosedStandardOutputEndsTheBatchWithoutWaitingForInput) {
  const TempDir dir;
  write_fixtures(dir);
  const auto process = testing::start_tovarel_piped({"--batch", "-", "--jobs", "2"}, dir.path());
  const std::string line = pair({"a.png", "a.png"}).line + "\n";
  ASSERT_EQ(write(process.in, line.data(), line.size()), ssize_t(line.size()));
  char answer[256];
  EXPECT_GT(read(process.out, answer, sizeof answer), 0);
  close(process.out);
  // Standard input stays open: the batch must end on its own.
  EXPECT_EQ(testing::wait_tovarel(process.pid, 20), 101);
  close(process.in);
}

// A write of the answers that fails stops the batch: the workers are
// stopped and joined, and the failure is the batch's outcome.
TEST(Batch, AFullStandardOutputStopsTheBatch) {
  const TempDir dir;
  write_fixtures(dir);
  std::string manifest;
  for (int i = 0; i < 200; ++i)
    manifest += pair({"a.png", i % 2 == 0 ? "a.png" : "b.png"}, {"--no-image"}).line + "\n";
  write_bytes(dir.file("manifest.jsonl"), manifest);
  for (const std::string jobs : {"1", "4"}) {
    SCOPED_TRACE("--jobs " + jobs);
    const auto result =
        run_tovarel({"--batch", "manifest.jsonl", "--jobs", jobs}, dir.path(), "/dev/full");
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err,
              "tovarel: failed printing to stdout: No space left on device (os error 28)\n");
  }
}

// Threads that cannot start: the batch goes on with those that did (or the
// main thread alone), says so once, and answers every line as usual.
TEST(Batch, ThreadsThatCannotStartLeaveTheBatchToThoseThatDid) {
  const TempDir dir;
  write_fixtures(dir);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  std::string manifest;
  for (int i = 0; i < 30; ++i)
    manifest +=
        pair({"a.png", i % 3 == 0 ? "b.png" : "a.png"}, {"--details", "--no-image"}).line + "\n";
  write_bytes(dir.file("manifest.jsonl"), manifest);
  const auto unlimited = run_tovarel({"--batch", "manifest.jsonl"}, dir.path());
  ASSERT_EQ(unlimited.status, 0);

  struct Case {
    std::string name;
    std::vector<std::string> prefix;
    std::string jobs;
    std::string skip; // why the limit cannot bite here, if it cannot
    std::regex said;
  };
  // RLIMIT_NPROC does not bind root: root runs the program as nobody.
  const std::vector<std::string> one_process =
      geteuid() == 0 ? std::vector<std::string>{"setpriv",        "--reuid=65534", "--regid=65534",
                                                "--clear-groups", "prlimit",       "--nproc=1"}
                     : std::vector<std::string>{"prlimit", "--nproc=1"};
#ifdef TOVAREL_SANITIZED_BINARY
  const std::string no_thread_for_leak_checks =
      "LeakSanitizer needs a thread of its own to check the program at exit";
#else
  const std::string no_thread_for_leak_checks;
#endif
  const Case cases[] = {
      // 1024 stacks of the default 8 MiB cannot fit in 300 MB.
      {"address space",
       {"prlimit", "--as=314572800"},
       "1024",
       testing::why_address_space_cannot_be_limited(),
       std::regex(R"(tovarel: started [0-9]+ of 1024 worker threads \(Resource temporarily )"
                  R"(unavailable \(os error 11\)\); going on with those\n)")},
      // No thread at all for a user at its process limit.
      {"process count", one_process, "4", no_thread_for_leak_checks,
       std::regex(R"(tovarel: started 0 of 4 worker threads \(Resource temporarily unavailable )"
                  R"(\(os error 11\)\); going on with the main thread alone\n)")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.skip.empty()) {
      std::cout << "skipped " << c.name << ": " << c.skip << "\n";
      continue;
    }
    testing::Launch launch;
    launch.prefix = c.prefix;
    launch.as_other_user = geteuid() == 0;
    const auto result = testing::run_tovarel_with(
        launch, 60, {"--batch", "manifest.jsonl", "--jobs", c.jobs}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, unlimited.out);
    EXPECT_TRUE(std::regex_match(result.err, c.said)) << result.err;
  }
}

} // namespace
} // namespace tovarel

namespace tovarel {
namespace {

// The threads of a live process.
int threads_of(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto &entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ++count;
  return count;
}

// Reads from `fd` until `lines` line feeds have come (or the pipe ends).
std::string read_lines(int fd, size_t lines) {
  std::string text;
  char buffer[4096];
  while (size_t(std::count(text.begin(), text.end(), '\n')) < lines) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0)
      break;
    text.append(buffer, size_t(got));
  }
  return text;
}

// One budget for every thread: the batch's workers and OpenCV's own loops
// together never use more threads than the CPUs the process may run on
// (its affinity mask), the main thread, which only writes the answers,
// aside. Counted while the batch waits for more input, after pairs whose
// drawing OpenCV's loops share out when they may.
TEST(Batch, ThreadsStayWithinTheCpusOfTheAffinityMask) {
  const TempDir dir;
  const cv::Mat base = random_image(512, 512, CV_8UC3, 90);
  cv::Mat changed = base.clone();
  changed(cv::Rect(30, 40, 300, 200)) += cv::Scalar(7, 7, 7);
  write_image(dir.file("a.png"), base);
  write_image(dir.file("b.png"), changed);
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all))
    ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);

  struct Case {
    std::string name;
    cpu_set_t cpus;
  };
  const Case cases[] = {{"one CPU (taskset -c " + std::to_string(first) + ")", one},
                        {"every CPU of the mask", all}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The child inherits this thread's mask, which is put back at once.
    ASSERT_EQ(sched_setaffinity(0, sizeof c.cpus, &c.cpus), 0);
    const auto process = testing::start_tovarel_piped({"--batch", "-"}, dir.path());
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    std::string manifest;
    constexpr size_t kLines = 6;
    for (size_t i = 0; i < kLines; ++i)
      manifest += pair({"a.png", "b.png"}, {"-o", "out" + std::to_string(i) + ".png"}).line + "\n";
    ASSERT_EQ(write(process.in, manifest.data(), manifest.size()), ssize_t(manifest.size()));
    const std::string answers = read_lines(process.out, kLines);
    EXPECT_EQ(lines_of(answers).size(), kLines);
    EXPECT_LE(threads_of(process.pid), 1 + CPU_COUNT(&c.cpus));
    close(process.in);
    EXPECT_EQ(testing::wait_tovarel(process.pid, 60), 0);
    close(process.out);
  }
}

} // namespace
} // namespace tovarel
