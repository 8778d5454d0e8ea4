#include "src/batch.h"

#include "imaging/errors.h"
#include "src/exit_status.h"
#include "src/manifest_keys.h"
#include "src/messages.h"
#include "src/output_file.h"
#include "src/parallel.h"
#include "src/paths.h"
#include "src/report.h"
#include "src/run.h"
#include "src/settings.h"
#include "src/stderr_capture.h"
#include "src/stop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace tovarel {
namespace {

using nlohmann::json;

// A manifest line's deepest nesting of lists and objects: its own object,
// "ignore"'s list, and far more room than that.
constexpr int kMaxNesting = 64;

// Address space kept free for the answers while the workers are started:
// far more than the parsing, reports and ordering of a batch's answers hold
// at once.
constexpr size_t kRoomForAnswers = size_t{32} << 20;

// The value of a key that names a text, or nothing when it has another type.
std::optional<std::string> text_of(const json &value) {
  if (!value.is_string())
    return std::nullopt;
  return value.get<std::string>();
}

// How a message names a value that is not a text: a number, true, false or
// null as written; a list or an object by its kind, since it may be as long
// and as deep as the line.
std::string shown(const json &value) {
  if (value.is_array())
    return "a list";
  if (value.is_object())
    return "an object";
  return value.dump();
}

// A path key's text, or its problem: a path cannot hold a NUL byte.
std::optional<std::string> path_problem(const std::string &key, const std::string &path) {
  if (path.find('\0') != std::string::npos)
    return messages::nul_in_path(key);
  return std::nullopt;
}

// One "ignore" item put on the pair; an error text when it is no rectangle.
std::optional<std::string> add_ignored(const json &item, CommandLine &pair) {
  const auto text = text_of(item);
  const auto rect = text ? parse_ignore_rect(*text) : std::nullopt;
  if (!rect)
    return messages::ignore_item_not_a_rectangle(text ? "'" + *text + "'" : shown(item));
  pair.ignore.push_back(*rect);
  return std::nullopt;
}

// One key of a manifest line applied to the pair; an error text when its
// value does not fit. Values are read where they lie, never copied.
std::optional<std::string> apply_key(const std::string &key, const json &value, CommandLine &pair) {
  if (key == "input") {
    if (!value.is_array() || value.size() < 2 || value.size() % 2 != 0 ||
        !std::all_of(value.begin(), value.end(), [](const json &v) { return v.is_string(); }))
      return std::string(messages::kInputNotTwoPaths);
    pair.input.clear();
    for (const auto &path : value) {
      pair.input.push_back(path.get<std::string>());
      if (auto problem = path_problem(key, pair.input.back()))
        return problem;
    }
  } else if (key == "output" || key == "mask") {
    const auto text = text_of(value);
    if (!text)
      return messages::must_be_text(key);
    if (auto problem = path_problem(key, *text))
      return problem;
    (key == "output" ? pair.output : pair.mask) = *text;
  } else if (key == "tolerance") {
    // As on the command line: a text, which the run validates or ignores;
    // a number stands for its decimal form.
    if (value.is_string())
      pair.tolerance = value.get<std::string>();
    else if (value.is_number())
      pair.tolerance = value.dump();
    else
      return std::string(messages::kToleranceNotTextOrNumber);
  } else if (key == "details" || key == "no-image") {
    if (!value.is_boolean())
      return messages::must_be_boolean(key);
    (key == "details" ? pair.details : pair.no_image) = value.get<bool>();
  } else if (key == "ignore") {
    // One text stands for a list of one.
    if (!value.is_string() && !value.is_array())
      return std::string(messages::kIgnoreNotList);
    pair.ignore.clear();
    if (value.is_string())
      return add_ignored(value, pair);
    for (const auto &item : value)
      if (auto problem = add_ignored(item, pair))
        return problem;
  } else if (is_answer_key(key)) {
    return apply_answer_key(key, value, pair);
  } else {
    return messages::unknown_key(key);
  }
  return std::nullopt;
}

// One line to answer: its slot among the answers (0, 1, ... in the
// manifest's order), its number in the whole manifest (from 1), its text.
struct ManifestLine {
  size_t slot;
  size_t number;
  std::string text;
};

// Whether a line holds nothing but JSON's white space: such a line is
// skipped, not answered.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The lines of the manifest that this shard answers, read through its
// descriptor as they are needed, so that results can stream while the
// manifest is still being written. A wait for more input ends as soon as the
// batch is abandoned or standard output is closed: nothing read after that
// could be answered.
class Manifest {
public:
  Manifest(int fd, const Shard &shard) : fd_(fd), shard_(shard) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      wake_[0] = wake_[1] = -1;
  }
  Manifest(const Manifest &) = delete;
  Manifest &operator=(const Manifest &) = delete;
  ~Manifest() {
    for (const int fd : wake_)
      if (fd >= 0)
        close(fd);
  }

  // The next line to answer, or nothing at the end, on a read error, once
  // standard output is closed or once the batch is abandoned.
  std::optional<ManifestLine> next() {
    const std::lock_guard lock(mutex_);
    for (std::string text; read_line(text);) {
      ++number_;
      if ((number_ - 1) % shard_.count == shard_.index - 1 && !is_blank(text))
        return ManifestLine{answered_++, number_, std::move(text)};
    }
    return std::nullopt;
  }

  // Stops the reading: a reader waiting for input returns at once.
  void abandon() {
    abandoned_ = true;
    if (wake_[1] >= 0)
      (void)!write(wake_[1], "x", 1);
  }

  // The errno of a read that failed, or 0.
  [[nodiscard]] int read_error() const {
    const std::lock_guard lock(mutex_);
    return read_error_;
  }
  // Whether the reading stopped because nobody reads standard output.
  [[nodiscard]] bool output_closed() const {
    const std::lock_guard lock(mutex_);
    return output_closed_;
  }

private:
  static constexpr size_t kReadSize = 1 << 16;

  // The next line, without its line feed; the last one may lack it.
  bool read_line(std::string &line) {
    for (;;) {
      const size_t feed = pending_.find('\n', scanned_);
      if (feed != std::string::npos) {
        line.assign(pending_, 0, feed);
        pending_.erase(0, feed + 1);
        scanned_ = 0;
        return true;
      }
      scanned_ = pending_.size();
      if (!at_end_ && read_more())
        continue;
      if (pending_.empty() || read_error_ != 0 || output_closed_ || abandoned_)
        return false;
      line = std::move(pending_);
      pending_.clear();
      scanned_ = 0;
      return true;
    }
  }

  // Appends what the next read gives; false at the end, on an error and
  // when the wait was cut short.
  bool read_more() {
    if (!wait_for_input())
      return false;
    const size_t had = pending_.size();
    pending_.resize(had + kReadSize);
    ssize_t got = 0;
    do
      got = read(fd_, pending_.data() + had, kReadSize);
    while (got < 0 && errno == EINTR);
    pending_.resize(had + size_t(std::max<ssize_t>(got, 0)));
    if (got < 0)
      read_error_ = errno;
    if (got <= 0)
      at_end_ = true;
    return got > 0;
  }

  // Waits until the manifest has input, the batch is abandoned or standard
  // output is closed (a pipe whose reader is gone reports an error).
  bool wait_for_input() {
    pollfd fds[3] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    for (;;) {
      if (abandoned_)
        return false;
      // Without the wake-up pipe, the flag is looked at every 100 ms.
      const int ready = poll(fds, 3, wake_[0] < 0 ? 100 : -1);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0 || fds[0].revents != 0)
        return true; // the read itself tells what there is
      if ((fds[2].revents & POLLERR) != 0) {
        output_closed_ = true;
        return false;
      }
      if (fds[2].revents != 0)
        fds[2].fd = -1; // not a pipe's end that can tell: left to the writes
      if (fds[1].revents != 0)
        return false;
    }
  }

  int fd_;
  Shard shard_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> abandoned_{false};
  mutable std::mutex mutex_;
  std::string pending_;
  size_t scanned_ = 0;
  bool at_end_ = false;
  int read_error_ = 0;
  bool output_closed_ = false;
  size_t number_ = 0;
  size_t answered_ = 0;
};

// Answers kept until every answer before them is written.
class OrderedAnswers {
public:
  void put(size_t slot, Answer answer) {
    {
      const std::lock_guard lock(mutex_);
      waiting_.emplace(slot, std::move(answer));
    }
    ready_.notify_one();
  }
  void finish_one_worker() {
    {
      const std::lock_guard lock(mutex_);
      ++finished_workers_;
    }
    ready_.notify_one();
  }
  // The answer for `slot`, or nothing when every worker is done and it will
  // never come.
  std::optional<Answer> take(size_t slot, int workers) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return waiting_.contains(slot) || finished_workers_ == workers; });
    const auto found = waiting_.find(slot);
    if (found == waiting_.end())
      return std::nullopt;
    Answer answer = std::move(found->second);
    waiting_.erase(found);
    return answer;
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<size_t, Answer> waiting_;
  int finished_workers_ = 0;
};

// The batch's status under --fail-on-difference: a failed pair outweighs a
// differing one, which outweighs a match.
int worse_verdict(int a, int b) {
  const auto weight = [](int verdict) {
    return verdict == kExitRunFailed ? 2 : (verdict == kExitImagesDiffer ? 1 : 0);
  };
  return weight(a) >= weight(b) ? a : b;
}

// Writes one answer and weighs its verdict; the stop of a failed write is
// handed back.
std::optional<Stop> write_answer(const Answer &answer, int &verdict) {
  try {
    write_stdout_line(answer.line);
  } catch (Stop &failed) {
    return std::move(failed);
  }
  verdict = worse_verdict(verdict, answer.verdict);
  return std::nullopt;
}

// Writes the answers in the manifest's order as they come, until every
// worker is done; the stop of a failed write ends it early and is handed
// back, to be raised once the workers have stopped.
std::optional<Stop> write_in_order(OrderedAnswers &answers, int workers, int &verdict) {
  for (size_t slot = 0;; ++slot) {
    auto answer = answers.take(slot, workers);
    if (!answer)
      return std::nullopt;
    if (auto stopped = write_answer(*answer, verdict))
      return stopped;
  }
}

Answer answer_of(const ManifestLine &next, const CommandLine &line);

// Without a worker thread, this one answers the jobs one after the other,
// which is their order.
std::optional<Stop> answer_here(const AnswerSource &source, int &verdict) {
  while (auto next = source())
    if (auto stopped = write_answer(std::move(next->second), verdict))
      return stopped;
  return std::nullopt;
}

// The manifest's descriptor: standard input for "-" (which must be open:
// a closed one would be taken for an empty manifest), else the file opened.
// Stops with the OS's reason when it cannot be had.
int open_manifest(const std::string &path) {
  if (path == "-") {
    if (fcntl(STDIN_FILENO, F_GETFD) == -1)
      stop(messages::cannot_read_batch(path, os_error_text(errno)));
    return STDIN_FILENO;
  }
  int fd = -1;
  do
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    stop(messages::cannot_read_batch(path, os_error_text(errno)));
  return fd;
}

} // namespace

namespace {

// The parser itself keeps no recursion, but a value is built, walked and
// destroyed recursively: a line nested deeper than any manifest needs is
// refused while it is parsed, before any value of it is built.
json parse_line(std::string_view text, bool &too_deep) {
  too_deep = false;
  const auto limit_depth = [&too_deep](int depth, json::parse_event_t, json &) {
    if (depth > kMaxNesting)
      too_deep = true;
    return !too_deep;
  };
  return json::parse(text, limit_depth, false);
}

Result<CommandLine> pair_of_parsed(const json &object, bool too_deep, size_t number,
                                   const CommandLine &defaults) {
  if (too_deep)
    return Error(messages::line_error(number, messages::nested_too_deep(kMaxNesting)));
  if (object.is_discarded())
    return Error(messages::line_error(number, messages::kNotJson));
  if (!object.is_object())
    return Error(messages::line_error(number, messages::kNotObject));
  if (!object.contains("input"))
    return Error(messages::line_error(number, messages::kInputMissing));
  CommandLine pair;
  pair.details = defaults.details;
  pair.no_image = defaults.no_image;
  take_answer_defaults(defaults, pair);
  for (const auto &[key, value] : object.items())
    if (const auto problem = apply_key(key, value, pair))
      return Error(messages::line_error(number, *problem));
  return pair;
}

} // namespace

Result<CommandLine> pair_of_line(std::string_view text, size_t number,
                                 const CommandLine &defaults) {
  bool too_deep = false;
  const json object = parse_line(text, too_deep);
  return pair_of_parsed(object, too_deep, number, defaults);
}

Report answer_pair(const CommandLine &pair, ChangedPixels *changed) {
  Failure failure;
  Report report;
  try {
    report = make_report(run_comparison(pair, failure, changed));
  } catch (const ToleranceOutOfRange &) {
    report = make_report(Error(std::string(messages::kToleranceOutOfRange)));
  } catch (const Stop &stopped) {
    report = make_report(Error(stopped.diagnostic));
  }
  if (!report.success && pair.details)
    report.failure = failure;
  return report;
}

namespace {

Answer answer_of(const ManifestLine &next, const CommandLine &line) {
  bool too_deep = false;
  const json object = parse_line(next.text, too_deep);
  auto pair = pair_of_parsed(object, too_deep, next.number, line);
  const ManifestLineNamed named(next.number);
  Report report = pair ? answer_pair(pair.value()) : make_report(pair.error());
  if (!pair && line.details)
    report.failure = Failure{"", "manifest"};
  report.id = answer_id(object);
  return {to_json_line(report), verdict_status(report)};
}

} // namespace

int answer_in_order(int workers, const AnswerSource &source, const std::function<void()> &abandon) {
  StderrCapture::forbid();
  plan_threads(workers);

  OrderedAnswers answers;
  std::atomic<bool> abandoned{false};
  // No work starts before every worker has: a start that fails for want of
  // address space would leave a running answer none.
  Gate all_started;
  const auto work = [&] {
    all_started.wait();
    while (!abandoned.load()) {
      auto next = source();
      if (!next)
        break;
      answers.put(next->first, std::move(next->second));
    }
    answers.finish_one_worker();
  };
  std::vector<WorkerThread> threads;
  int refusal = 0;
  {
    // Lets the workers go once the starts are over and the reserve is given
    // back, however the starts ended (the threads are joined after it).
    const OpensOnExit starting(all_started);
    const AddressSpaceReserve room_for_answers(kRoomForAnswers);
    for (int i = 0; i < workers; ++i) {
      auto thread = WorkerThread::start(work, refusal);
      if (!thread)
        break;
      threads.push_back(std::move(*thread));
    }
  }
  const int started = static_cast<int>(threads.size());
  if (started < workers) {
    std::fprintf(stderr, "tovarel: %s\n",
                 messages::fewer_threads(started, workers, os_error_text(refusal)).c_str());
    plan_threads(std::max(started, 1));
  }

  int verdict = kExitReported;
  std::optional<Stop> stopped =
      started == 0 ? answer_here(source, verdict) : write_in_order(answers, started, verdict);
  if (stopped) {
    abandoned = true;
    if (abandon)
      abandon();
  }
  for (auto &thread : threads)
    thread.join();
  if (stopped)
    throw *stopped;
  return verdict;
}

int run_batch(const CommandLine &line) {
  const int fd = open_manifest(*line.batch);
  const std::unique_ptr<const int, void (*)(const int *)> closing(&fd, [](const int *owned) {
    if (*owned != STDIN_FILENO)
      close(*owned);
  });
  Manifest manifest(fd, line.shard.value_or(Shard{1, 1}));
  const int workers = static_cast<int>(line.jobs.value_or(unsigned(cores())));
  const int verdict = answer_in_order(
      workers,
      [&]() -> std::optional<std::pair<size_t, Answer>> {
        const auto next = manifest.next();
        if (!next)
          return std::nullopt;
        return std::pair{next->slot, answer_of(*next, line)};
      },
      [&] { manifest.abandon(); });
  if (const int error = manifest.read_error())
    stop(messages::cannot_read_batch(*line.batch, os_error_text(error)));
  // Nobody reads the answers: a write would have failed with EPIPE.
  if (manifest.output_closed())
    stop(messages::failed_printing(os_error_text(EPIPE)));
  return line.fail_on_difference ? verdict : kExitReported;
}

} // namespace tovarel
