// Fuzzes one whole comparison run, in process: two images and an optional
// mask taken from the input, options chosen by its first bytes. Whatever the
// bytes, the run must end with a report that is one line of valid JSON, or
// with a stop; nothing may crash, hang or leak.
//
// With bit 7 of the options, images that differ also give the review page's
// changed-pixels picture, which must be written, with at least one group of
// changed pixels and none outside the picture.
//
// Input layout: byte 0 picks the options, bytes 1-2 and 3-4 are the
// little-endian lengths of the first and second image; the rest is the mask
// (no mask when empty and bit 0 of byte 0 is clear).
#include "src/report.h"
#include "src/run.h"
#include "src/stop.h"
#include "tests/fuzz/fuzz_target.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A folder of this process's own for the files of one input, removed at exit.
const fs::path &work_dir() {
  // Never destroyed, so that the exit handler can still read it.
  static const fs::path &dir = *new fs::path([] {
    std::string pattern = (fs::temp_directory_path() / "tovarel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(work_dir(), ignored);
    });
    return pattern;
  }());
  return dir;
}

std::string write_file(const std::string &name, const uint8_t *data, size_t size) {
  const std::string path = (work_dir() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(data), std::streamsize(size));
  return path;
}

void check(bool condition, const char *what, const std::string &line) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\nline: %s\n", what, line.c_str());
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5)
    return 0;
  const uint8_t options = data[0];
  size_t first_size = data[1] | (data[2] << 8);
  size_t second_size = data[3] | (data[4] << 8);
  data += 5;
  size -= 5;
  first_size = std::min(first_size, size);
  second_size = std::min(second_size, size - first_size);
  const size_t mask_size = size - first_size - second_size;

  static const char *const outputs[] = {"out.png",        "out.jpg",         "out.bmp",
                                        "out.unknownext", "missing/out.png", ""};
  static const char *const tolerances[] = {nullptr, "50", "101", "abc"};

  tovarel::CommandLine line;
  line.input.push_back(write_file("first.png", data, first_size));
  line.input.push_back(write_file("second.png", data + first_size, second_size));
  if ((options & 1) != 0 || mask_size > 0)
    line.mask = write_file("mask.png", data + first_size + second_size, mask_size);
  const std::string output = (work_dir() / outputs[(options >> 1) % 6]).string();
  line.output = output;
  if (const char *tolerance = tolerances[(options >> 4) % 4])
    line.tolerance = tolerance;
  if ((options & 0x40) != 0)
    line.input[1] = line.input[0]; // an image against itself

  const bool with_changed = (options & 0x80) != 0;
  tovarel::ChangedPixels changed{(work_dir() / "changed.png").string(), std::nullopt, {}};
  try {
    tovarel::Failure failure;
    const tovarel::Report report = tovarel::make_report(
        tovarel::run_comparison(line, failure, with_changed ? &changed : nullptr));
    const std::string json_line = tovarel::to_json_line(report);
    check(!json_line.empty() && json_line.find('\n') == json_line.size() - 1, "one line",
          json_line);
    const auto parsed = nlohmann::json::parse(json_line, nullptr, false);
    check(!parsed.is_discarded(), "valid JSON", json_line);
    check(parsed["success"].is_boolean(), "success is a boolean", json_line);
    check(parsed.contains("result") == report.success, "result exactly on success", json_line);
    check(parsed.contains("error") != report.success, "error exactly on failure", json_line);
    if (report.success && !report.result->images_match)
      check(fs::exists(report.result->output_filepath), "the difference image exists", json_line);
    if (with_changed && report.success && !report.result->images_match) {
      check(!changed.error && fs::exists(changed.path), "the changed-pixels picture exists",
            json_line);
      check(!changed.regions.empty(), "differing images have changed pixels", json_line);
      for (const tovarel::Region &region : changed.regions)
        check(region.x >= 0 && region.y >= 0 && region.width > 0 && region.height > 0,
              "a group is a box", json_line);
    }
  } catch (const tovarel::Stop &) {
  } catch (const tovarel::ToleranceOutOfRange &) {
  }
  std::error_code ignored;
  fs::remove(output, ignored);
  fs::remove(changed.path, ignored);
  return 0;
}
