#include "src/batch.h"

#include "imaging/errors.h"
#include "src/exit_status.h"
#include "src/messages.h"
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
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tovarel {
namespace {

using nlohmann::json;

// The value of a key that names a text, or nothing when it has another type.
std::optional<std::string> text_of(const json &value) {
  if (!value.is_string())
    return std::nullopt;
  return value.get<std::string>();
}

// One key of a manifest line applied to the pair; an error text when its
// value does not fit.
std::optional<std::string> apply_key(const std::string &key, const json &value, CommandLine &pair) {
  if (key == "input") {
    if (!value.is_array() || value.size() < 2 || value.size() % 2 != 0 ||
        !std::all_of(value.begin(), value.end(), [](const json &v) { return v.is_string(); }))
      return std::string(messages::kInputNotTwoPaths);
    pair.input.clear();
    for (const auto &path : value)
      pair.input.push_back(path.get<std::string>());
  } else if (key == "output" || key == "mask") {
    const auto text = text_of(value);
    if (!text)
      return messages::must_be_text(key);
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
    const json list = value.is_string() ? json::array({value}) : value;
    if (!list.is_array())
      return std::string(messages::kIgnoreNotList);
    pair.ignore.clear();
    for (const auto &item : list) {
      const auto text = text_of(item);
      const auto rect = text ? parse_ignore_rect(*text) : std::nullopt;
      if (!rect)
        return messages::ignore_item_not_a_rectangle(text ? "'" + *text + "'" : item.dump());
      pair.ignore.push_back(*rect);
    }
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

// The lines of the manifest that this shard answers, read as they are
// needed, so that results can stream while the manifest is still being
// written.
class Manifest {
public:
  Manifest(std::istream &in, const Shard &shard) : in_(in), shard_(shard) {}

  // The next line to answer, or nothing at the end.
  std::optional<ManifestLine> next() {
    const std::lock_guard lock(mutex_);
    for (std::string text; std::getline(in_, text);) {
      ++number_;
      if ((number_ - 1) % shard_.count == shard_.index - 1)
        return ManifestLine{answered_++, number_, std::move(text)};
    }
    if (in_.bad())
      failed_ = true;
    return std::nullopt;
  }

  [[nodiscard]] bool failed() const {
    const std::lock_guard lock(mutex_);
    return failed_;
  }

private:
  std::istream &in_;
  Shard shard_;
  mutable std::mutex mutex_;
  size_t number_ = 0;
  size_t answered_ = 0;
  bool failed_ = false;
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

// Writes the answers in the manifest's order as they come, until every
// worker is done; the stop of a failed write ends it early and is handed
// back, to be raised once the workers have stopped.
std::optional<Stop> write_in_order(OrderedAnswers &answers, int workers, int &verdict) {
  for (size_t slot = 0;; ++slot) {
    auto answer = answers.take(slot, workers);
    if (!answer)
      return std::nullopt;
    try {
      write_stdout_line(answer->line);
    } catch (Stop &failed) {
      return std::move(failed);
    }
    verdict = worse_verdict(verdict, answer->verdict);
  }
}

} // namespace

Result<CommandLine> pair_of_line(std::string_view text, size_t number,
                                 const CommandLine &defaults) {
  const json object = json::parse(text, nullptr, false);
  if (object.is_discarded())
    return Error(messages::line_error(number, messages::kNotJson));
  if (!object.is_object())
    return Error(messages::line_error(number, messages::kNotObject));
  if (!object.contains("input"))
    return Error(messages::line_error(number, messages::kInputMissing));
  CommandLine pair;
  pair.details = defaults.details;
  pair.no_image = defaults.no_image;
  for (const auto &[key, value] : object.items())
    if (const auto problem = apply_key(key, value, pair))
      return Error(messages::line_error(number, *problem));
  return pair;
}

Report answer_pair(const CommandLine &pair, ChangedPixels *changed) {
  try {
    return make_report(run_comparison(pair, changed));
  } catch (const ToleranceOutOfRange &) {
    return make_report(Error(std::string(messages::kToleranceOutOfRange)));
  } catch (const Stop &stopped) {
    return make_report(Error(stopped.diagnostic));
  }
}

int answer_in_order(int workers, const AnswerSource &source) {
  StderrCapture::forbid();
  set_spare_cores(std::max(cores() - workers, 0));

  OrderedAnswers answers;
  std::atomic<bool> abandoned{false};
  const auto work = [&] {
    while (!abandoned.load()) {
      auto next = source();
      if (!next)
        break;
      answers.put(next->first, std::move(next->second));
    }
    answers.finish_one_worker();
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i)
    threads.emplace_back(work);

  int verdict = kExitReported;
  std::optional<Stop> stopped = write_in_order(answers, workers, verdict);
  if (stopped)
    abandoned = true;
  for (auto &thread : threads)
    thread.join();
  if (stopped)
    throw *stopped;
  return verdict;
}

int run_batch(const CommandLine &line) {
  std::ifstream file;
  const bool from_stdin = *line.batch == "-";
  if (!from_stdin) {
    errno = 0;
    file.open(*line.batch, std::ios::binary);
    if (!file)
      stop(messages::cannot_read_batch(*line.batch, os_error_text(errno)));
  }
  Manifest manifest(from_stdin ? std::cin : file, line.shard.value_or(Shard{1, 1}));
  const int workers = static_cast<int>(line.jobs.value_or(unsigned(cores())));
  const int verdict = answer_in_order(workers, [&]() -> std::optional<std::pair<size_t, Answer>> {
    const auto next = manifest.next();
    if (!next)
      return std::nullopt;
    auto pair = pair_of_line(next->text, next->number, line);
    const Report report = pair ? answer_pair(pair.value()) : make_report(pair.error());
    return std::pair{next->slot, Answer{to_json_line(report), verdict_status(report)}};
  });
  if (manifest.failed())
    stop(messages::cannot_read_batch(*line.batch, os_error_text(EIO)));
  return line.fail_on_difference ? verdict : kExitReported;
}

} // namespace tovarel
