// Every command and example of README.md and the manual page, run as
// written: each shell block in a scratch folder holding the sample images
// under the names the examples use, with the built program first on PATH.
// A block's status and the shape of what it prints are checked, so that the
// documentation cannot drift from the program. Commands that build or
// install (scripts/build, cmake, sudo, ...) are not run here, since the
// suite itself is their product; the scripts they name must exist.
#include "tests/support/images.h"
#include "tests/support/json_schema.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tovarel {
namespace {

using nlohmann::json;
using testing::TempDir;

namespace fs = std::filesystem;

const fs::path kRepository = fs::path(TOVAREL_EXAMPLES_DIR).parent_path();

// A block of commands or output as the document shows it.
struct Block {
  std::string where; // file:line
  std::string kind;  // "sh", "yaml", "" (a fenced block without a language), "roff"
  std::string section;
  std::vector<std::string> lines;
};

std::vector<std::string> lines_of(const fs::path &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<Block> markdown_blocks(const fs::path &path) {
  std::vector<Block> blocks;
  const auto lines = lines_of(path);
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("#"))
      section = lines[i];
    if (!lines[i].starts_with("```"))
      continue;
    Block block{
        path.filename().string() + ":" + std::to_string(i + 1), lines[i].substr(3), section, {}};
    for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i)
      block.lines.push_back(lines[i]);
    blocks.push_back(block);
  }
  return blocks;
}

// roff's escapes as the page shows them.
std::string plain_roff(std::string text) {
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"\\-", "-"}, {"\\e", "\\"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(mu", "x"}, {"\\&", ""}};
  for (const auto &[from, to] : escapes)
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

std::vector<Block> roff_blocks(const fs::path &path) {
  std::vector<Block> blocks;
  const auto lines = lines_of(path);
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(".SH "))
      section = lines[i].substr(4);
    if (lines[i] != ".EX")
      continue;
    Block block{path.filename().string() + ":" + std::to_string(i + 1), "roff", section, {}};
    for (++i; i < lines.size() && lines[i] != ".EE"; ++i)
      block.lines.push_back(plain_roff(lines[i]));
    blocks.push_back(block);
  }
  return blocks;
}

// Commands that build, install or run the suite: not run here. A line
// ending with a backslash carries on into the next.
bool builds_or_installs(const std::string &line) {
  static const std::regex kBuilding(
      R"(^\s*(sudo |cmake |ctest |apt-get |\./scripts/(build|test|package|setup)\b|TOVAREL_OPENCV=\S+ \./scripts/build\b))");
  return std::regex_search(line, kBuilding);
}

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

std::string read_all(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sample images under every name the examples give them: the "before"
// picture as the baseline, the "after" one as the new screenshot.
void lay_out_scratch(const TempDir &dir) {
  const fs::path root = dir.path();
  const fs::path before = kRepository / "examples/before.png";
  const fs::path after = kRepository / "examples/after.png";
  for (const auto &folder : {"bin", "examples", "scripts", "baseline", "shots", "current", "masks"})
    fs::create_directories(root / folder);
  fs::create_symlink(TOVAREL_BINARY, root / "bin/tovarel");
  // scripts/run builds, then runs the program: here the program is built.
  testing::write_bytes((root / "scripts/run").string(), "#!/bin/sh\nexec tovarel \"$@\"\n");
  fs::permissions(root / "scripts/run", fs::perms::owner_all);
  const std::vector<std::pair<fs::path, fs::path>> copies = {
      {before, "examples/before.png"},
      {after, "examples/after.png"},
      {before, "a.png"},
      {after, "b.png"},
      {before, "baseline.png"},
      {after, "screenshot.png"},
      {before, "baseline/home.png"},
      {after, "shots/home.png"},
      {before, "baseline/login.png"},
      {before, "shots/login.png"},
      {before, "baseline/cart.png"},
      {before, "shots/cart.png"},
      {after, "current/home.png"},
      {before, "current/login.png"},
  };
  for (const auto &[from, to] : copies)
    fs::copy_file(from, root / to);
  const cv::Mat white(320, 480, CV_8UC3, cv::Scalar::all(255));
  testing::write_image((root / "mask.png").string(), white);
  testing::write_image((root / "masks/login.png").string(), white);
  testing::write_bytes((root / "pairs.jsonl").string(),
                       R"({"input":["baseline/home.png","shots/home.png"]})"
                       "\n"
                       R"({"input":["baseline/login.png","shots/login.png"]})"
                       "\n"
                       R"({"input":["baseline/cart.png","shots/cart.png"]})"
                       "\n");
}

Outcome run_script(const TempDir &dir, const std::string &script) {
  const fs::path root = dir.path();
  testing::write_bytes((root / ".example.sh").string(), script);
  const std::string command = "cd '" + root.string() + "' && PATH='" + (root / "bin").string() +
                              "':\"$PATH\" sh .example.sh > .out 2> .err";
  const int raw = std::system(command.c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.out = read_all(root / ".out");
  outcome.err = read_all(root / ".err");
  return outcome;
}

// Every line of `text` that looks like a report fits the schema.
void expect_reports_fit_schema(const std::string &text, const std::string &what) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{\"success\"") && !line.starts_with("{\"id\""))
      continue;
    const json report = json::parse(line, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << what << ": " << line;
    if (!report.is_discarded()) {
      EXPECT_EQ(testing::schema_violation(testing::report_schema(), report), "")
          << what << ": " << line;
    }
  }
}

// The status a block ends with in the scratch folder, where the baseline
// and the screenshot differ: the CI example fails its job (exit 1), jq -e
// finds no match (1), a batch of a differing pair says 2.
int expected_status(const std::string &script) {
  const std::vector<std::pair<std::string, int>> statuses = {
      {"screenshot.png", 1},
      {"jq -e", 1},
      {"--batch pairs.jsonl --fail-on-difference", 2},
      {"--shard 1/3 --fail-on-difference", 2},
  };
  for (const auto &[marker, status] : statuses)
    if (script.find(marker) != std::string::npos)
      return status;
  return 0;
}

// `earlier`: the steps before this one in the same workflow, run first for
// the files they leave (their status and output are not this step's).
void check_script(const Block &block, const std::string &script, std::ostream &log,
                  const std::string &earlier = "") {
  SCOPED_TRACE(block.where + "\n" + script);
  TempDir dir;
  lay_out_scratch(dir);
  const Outcome outcome =
      run_script(dir, earlier.empty() ? script : "{\n" + earlier + "} >/dev/null 2>&1\n" + script);
  EXPECT_EQ(outcome.status, expected_status(script)) << outcome.out << outcome.err;
  // Only a redirection or a merge of shards' pages (which writes files
  // alone) may leave standard output empty.
  const bool writes_files_only =
      script.find('>') != std::string::npos || script.find("--merge-report") != std::string::npos;
  EXPECT_FALSE(outcome.out.empty() && !writes_files_only) << "prints nothing";
  expect_reports_fit_schema(outcome.out, "standard output");
  for (const auto &entry : fs::directory_iterator(dir.path()))
    if (entry.path().extension() == ".jsonl" && entry.path().filename() != "pairs.jsonl")
      expect_reports_fit_schema(read_all(entry.path()), entry.path().filename().string());
  for (const std::string written : {"artifacts/diff.png", "diffs/home.png"}) {
    if (script.find(written) != std::string::npos) {
      EXPECT_TRUE(fs::exists(dir.path() / written)) << written;
    }
  }
  log << block.where << ": ran, status " << outcome.status << ", "
      << std::count(outcome.out.begin(), outcome.out.end(), '\n') << " line(s) out\n";
}

// "$ command" followed by the output it prints: run and compared.
void check_transcript(const Block &block, std::ostream &log) {
  SCOPED_TRACE(block.where);
  TempDir dir;
  lay_out_scratch(dir);
  std::string command;
  std::string expected;
  for (const std::string &line : block.lines)
    (line.starts_with("$ ") ? command : expected) +=
        line.starts_with("$ ") ? line.substr(2) : line + "\n";
  const Outcome outcome = run_script(dir, command + "\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, expected);
  log << block.where << ": transcript matches, `" << command << "`\n";
}

// The commands a block holds, those that build or install left out (and
// their scripts checked to exist); empty when none is left.
std::string runnable_script(const Block &block, std::ostream &log) {
  std::string script;
  bool continued = false;
  for (const std::string &line : block.lines) {
    const bool skipped = continued || builds_or_installs(line);
    continued = skipped && line.ends_with("\\");
    if (!skipped) {
      script += line + "\n";
      continue;
    }
    std::smatch named;
    static const std::regex kScript(R"((\./scripts/[a-z-]+))");
    if (std::regex_search(line, named, kScript)) {
      const fs::path script_path = kRepository / named[1].str();
      EXPECT_TRUE(fs::exists(script_path)) << block.where << ": " << line;
    }
    log << block.where << ": not run (builds or installs): " << line << "\n";
  }
  return script.find_first_not_of(" \n") == std::string::npos ? "" : script;
}

TEST(Documentation, EveryExampleRunsAsWritten) {
  std::ostringstream log;
  int ran = 0;
  std::vector<Block> blocks = markdown_blocks(kRepository / "README.md");
  for (const Block &block : roff_blocks(kRepository / "docs/tovarel.1"))
    blocks.push_back(block);
  for (const Block &block : blocks) {
    if (block.kind == "sh" || (block.kind == "roff" && block.section == "EXAMPLES")) {
      const std::string script = runnable_script(block, log);
      if (!script.empty()) {
        check_script(block, script, log);
        ++ran;
      }
    } else if (block.kind == "yaml") {
      // A CI matrix: each of its values in place of the expression; a step
      // outside the matrix runs after every shard's earlier steps, whose
      // files it takes (as CI hands them over in artifacts).
      std::string earlier;
      for (const std::string &line : block.lines) {
        const auto run = line.find("- run: ");
        if (run == std::string::npos)
          continue;
        const std::string step = line.substr(run + 7);
        const std::string expression = "${{ matrix.shard }}";
        if (step.find(expression) == std::string::npos) {
          check_script(block, step + "\n", log, earlier);
          earlier += step + " || true\n";
          ++ran;
          continue;
        }
        for (const std::string shard : {"1", "2", "3"}) {
          std::string script = step;
          for (auto at = script.find(expression); at != std::string::npos;
               at = script.find(expression))
            script.replace(at, expression.size(), shard);
          check_script(block, script + "\n", log);
          earlier += script + " || true\n";
          ++ran;
        }
      }
    } else if (!block.lines.empty() && block.lines.front().starts_with("$ ")) {
      check_transcript(block, log);
      ++ran;
    } else if (block.kind == "roff") {
      // The report's forms, broken to fit the page: each is a report.
      std::string text;
      for (const std::string &line : block.lines)
        text += line.starts_with(" ") ? line.substr(1) : line;
      const json report = json::parse(text, nullptr, false);
      EXPECT_FALSE(report.is_discarded()) << block.where << ": " << text;
      EXPECT_EQ(testing::schema_violation(testing::report_schema(), report), "")
          << block.where << ": " << text;
      log << block.where << ": a report form, fits the schema\n";
    } else {
      log << block.where << ": not commands (" << block.lines.front() << " ...)\n";
    }
  }
  EXPECT_GE(ran, 8);
  std::cout << log.str() << ran << " examples run\n";
}

} // namespace
} // namespace tovarel
