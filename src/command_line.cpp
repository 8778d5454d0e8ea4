#include "src/command_line.h"

#include "src/exit_status.h"
#include "src/settings.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <sstream>
#include <string_view>

namespace tovarel {
namespace {

// The usage line of the generated help, to follow a parse error.
std::string usage_line(const CLI::App &app) {
  std::istringstream help(app.help());
  for (std::string line; std::getline(help, line);)
    if (line.rfind("Usage:", 0) == 0)
      return line;
  return "Usage: Tovarel [OPTIONS]";
}

} // namespace

// Whether the arguments ask for a batch, which takes the place of --input.
bool asks_for_batch(int argc, const char *const *argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--batch" || arg.starts_with("--batch="))
      return true;
  }
  return false;
}

ParseOutcome parse_command_line(int argc, const char *const *argv, std::ostream &out,
                                std::ostream &err) {
  CommandLine line;
  std::string batch;
  unsigned jobs = 0;
  std::string shard;
  std::string output;
  std::string tolerance;
  std::string mask;

  CLI::App app{"", "Tovarel"};
  app.set_help_flag("-h,--help", "Prints help information");
  app.set_version_flag("-V,--version", std::string("Tovarel"), "Prints version information");
  // Exactly two values at each occurrence: checked per occurrence, since the
  // collected values alone cannot tell "-i a -i b" from "-i a b".
  app.add_option_function<std::vector<std::string>>(
         "-i,--input",
         [&line](const std::vector<std::string> &values) {
           if (values.size() != 2)
             throw CLI::ArgumentMismatch("--input", 2, values.size());
           line.input.insert(line.input.end(), values.begin(), values.end());
         },
         "the paths of the input images")
      ->required(!asks_for_batch(argc, argv))
      ->expected(2)
      ->allow_extra_args(false)
      ->trigger_on_parse()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto *output_option = app.add_option("-o,--output", output, "the path of the output image");
  auto *tolerance_option = app.add_option("--tolerance", tolerance,
                                          "the tolerance for different pixel values [0-100]");
  auto *mask_option =
      app.add_option("--mask", mask, "path to the mask to ignore certain parts of the image");
  app.add_flag("--details", line.details,
               "add the number of differing pixels, the total and the regions boxed to the "
               "report");
  app.add_option_function<std::vector<std::string>>(
         "--ignore",
         [&line](const std::vector<std::string> &values) {
           for (const auto &value : values)
             line.ignore.push_back(*parse_ignore_rect(value));
         },
         "a rectangle X,Y,W,H left out of the comparison in both images (repeatable)")
      ->check(CLI::Validator(
          [](const std::string &value) {
            return parse_ignore_rect(value)
                       ? std::string()
                       : "'" + value + "' is not X,Y,W,H (four integers, W and H not negative)";
          },
          "X,Y,W,H"))
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--no-image", line.no_image,
               "write no difference image; output_filepath is empty");
  app.add_flag("--fail-on-difference", line.fail_on_difference,
               "exit with 2 when the images differ and 3 when the run fails");
  auto *batch_option = app.add_option(
      "--batch", batch,
      "compare the pairs of a JSON Lines file (- for standard input), one report line each");
  auto *jobs_option =
      app.add_option("--jobs", jobs, "with --batch: pairs compared at once [default: cores]")
          ->check(CLI::Range(1u, 1024u))
          ->needs(batch_option);
  auto *shard_option =
      app.add_option("--shard", shard, "with --batch: answer only share I of N of the lines")
          ->check(CLI::Validator(
              [](const std::string &value) {
                return parse_shard(value) ? std::string()
                                          : "'" + value + "' is not I/N with 1 <= I <= N";
              },
              "I/N"))
          ->needs(batch_option);
  // A batch's pairs carry their own inputs, outputs, masks and rectangles.
  for (const char *single : {"--input", "--output", "--tolerance", "--mask", "--ignore"})
    batch_option->excludes(app.get_option(single));
  app.failure_message([](const CLI::App *failed, const CLI::Error &e) {
    return "error: " + std::string(e.what()) + "\n\n" + usage_line(*failed) +
           "\n\nFor more information, try --help\n";
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success &e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError &e) {
    // CLI11 has an exit code per kind of error (100 and up); a caller sees 1
    // for any of them.
    app.exit(e, out, err);
    return kExitCommandLine;
  }

  if (output_option->count() > 0)
    line.output = output;
  if (tolerance_option->count() > 0)
    line.tolerance = tolerance;
  if (mask_option->count() > 0)
    line.mask = mask;
  if (batch_option->count() > 0)
    line.batch = batch;
  if (jobs_option->count() > 0)
    line.jobs = jobs;
  if (shard_option->count() > 0) {
    const auto parts = parse_shard(shard);
    line.shard = Shard{parts->first, parts->second};
  }
  return line;
}

} // namespace tovarel
