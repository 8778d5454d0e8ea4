/*
 * Turns argv into a CommandLine, or into an exit status when the parse ends the process. Options
 * are declared on a CLI11 app in three groups, pair, batch and folder, and the later groups look
 * up options of the earlier ones by name. Some options write straight into the CommandLine; the
 * others land in a Given, and take_given carries them over once the parse has succeeded. The app
 * refers to both objects, so they must outlive the parse.
 */
#include "src/command_line.h"

#include "src/exit_status.h"
#include "src/messages.h"
#include "src/settings.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>

namespace tovarel {
namespace {

// The usage line of the generated help, to follow a parse error.
std::string usage_line(const CLI::App &app) {
  std::istringstream help(app.help());
  for (std::string line; std::getline(help, line);)
    if (line.rfind("Usage:", 0) == 0)
      return line;
  return std::string(messages::kDefaultUsage);
}

// Whether the arguments name `option` (a batch or folders take the place of
// --input).
bool asks_for(int argc, const char *const *argv, std::string_view option) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    // Both spellings count, "--batch FILE" and "--batch=FILE". Testing for the '=' keeps a longer
    // name such as "--batches" from matching.
    if (arg == option || (arg.starts_with(option) && arg.substr(option.size()).starts_with('=')))
      return true;
  }
  return false;
}

bool asks_for_batch(int argc, const char *const *argv) { return asks_for(argc, argv, "--batch"); }

} // namespace

namespace {

// The values of the options that the command line holds as optional, and
// whether each was given.
struct Given {
  std::string output;
  std::string tolerance;
  std::string mask;
  std::string batch;
  unsigned jobs = 0;
  std::string shard;
  std::string size_change;
  std::string boxes;
  std::string max_pixels;
  std::string max_ratio;
  // Owned by the app and null until the declare functions set them. Their count() tells an option
  // left out from one given an empty value.
  CLI::Option *output_option = nullptr;
  CLI::Option *tolerance_option = nullptr;
  CLI::Option *mask_option = nullptr;
  CLI::Option *batch_option = nullptr;
  CLI::Option *jobs_option = nullptr;
  CLI::Option *shard_option = nullptr;
  std::string diff_dir;
  std::string mask_dir;
  std::string html;
  std::string junit;
  CLI::Option *diff_dir_option = nullptr;
  CLI::Option *mask_dir_option = nullptr;
  CLI::Option *html_option = nullptr;
  CLI::Option *junit_option = nullptr;
};

// A validator from a parser of this program: its refusal names the value.
CLI::Validator refusing(bool (*accepts)(const std::string &), std::string what, std::string name) {
  // A CLI11 validator answers with an empty string to accept and with the error text to refuse.
  // For "a count of pixels", the value x gives "'x' is not a count of pixels".
  return CLI::Validator(
      [accepts, what](const std::string &value) {
        return accepts(value) ? std::string() : "'" + value + "' is not " + what;
      },
      std::move(name));
}

// The options that change what a run answers, each opt-in.
void declare_answer_options(CLI::App &app, Given &given) {
  // No option pointer is kept for this one or the three below: take_given reads an empty string as
  // the default, or as no budget.
  app.add_option("--size-change", given.size_change,
                 "images of different sizes: stop (status 101, the default) or report them as "
                 "differing, with both sizes")
      ->check(CLI::IsMember({"stop", "report"}));
  app.add_option("--boxes", given.boxes,
                 "the boxes drawn and listed: edges (the default) or all, around every group of "
                 "differing pixels")
      ->check(CLI::IsMember({"edges", "all"}));
  // The text is only checked here; take_given parses it again to get the number. The lambda must
  // capture nothing, or it would not convert to the function pointer that refusing takes.
  app.add_option("--max-different-pixels", given.max_pixels,
                 "with --fail-on-difference, at most N differing pixels still pass")
      ->check(refusing([](const std::string &v) { return parse_pixel_budget(v).has_value(); },
                       "a count of pixels", "N"));
  app.add_option("--max-different-ratio", given.max_ratio,
                 "with --fail-on-difference, at most this share (0 to 1) of differing pixels "
                 "still passes")
      ->check(refusing([](const std::string &v) { return parse_ratio_budget(v).has_value(); },
                       "a ratio from 0 to 1", "R"));
}

// The options of one pair, in the order --help lists them.
void declare_pair_options(CLI::App &app, CommandLine &line, Given &given, bool input_required) {
  // Exactly two values at each occurrence: checked per occurrence, since the
  // collected values alone cannot tell "-i a -i b" from "-i a b".
  app.add_option_function<std::vector<std::string>>(
         "-i,--input",
         [&line](const std::vector<std::string> &values) {
           // trigger_on_parse runs this at each occurrence with that occurrence's values, so "-i a
           // -i b" is refused instead of being joined into a pair. The exception is a ParseError
           // and ends the run as CLI11's own errors do.
           if (values.size() != 2)
             throw CLI::ArgumentMismatch("--input", 2, values.size());
           line.input.insert(line.input.end(), values.begin(), values.end());
         },
         "the paths of the input images")
      ->required(input_required)
      ->expected(2)
      ->allow_extra_args(false)
      ->trigger_on_parse()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  given.output_option = app.add_option("-o,--output", given.output, "the path of the output image");
  given.tolerance_option = app.add_option("--tolerance", given.tolerance,
                                          "the tolerance for different pixel values [0-100]");
  given.mask_option =
      app.add_option("--mask", given.mask, "path to the mask to ignore certain parts of the image");
  app.add_flag("--details", line.details,
               "add the number of differing pixels, the total and the regions boxed to the "
               "report");
  app.add_option_function<std::vector<std::string>>(
         "--ignore",
         [&line](const std::vector<std::string> &values) {
           // The dereference relies on the check below: CLI11 validates before it calls back, so a
           // text that is no rectangle has already ended the parse.
           for (const auto &value : values)
             line.ignore.push_back(*parse_ignore_rect(value));
         },
         "a rectangle X,Y,W,H left out of the comparison in both images (repeatable)")
      ->check(CLI::Validator(
          [](const std::string &value) {
            return parse_ignore_rect(value) ? std::string()
                                            : messages::not_a_rectangle("'" + value + "'");
          },
          "X,Y,W,H"))
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--no-image", line.no_image, "write no difference image; output_filepath is empty");
  app.add_flag("--fail-on-difference", line.fail_on_difference,
               "exit with 2 when the images differ and 3 when the run fails");
  declare_answer_options(app, given);
}

// Must run after declare_pair_options, because get_option throws for a name not yet declared.
// `folders` is true when --dirs or --merge-report is among the arguments.
void declare_batch_options(CLI::App &app, Given &given, bool folders) {
  given.batch_option = app.add_option(
      "--batch", given.batch,
      "compare the pairs of a JSON Lines file (- for standard input), one report line each");
  given.jobs_option =
      app.add_option("--jobs", given.jobs, "with --batch: pairs compared at once [default: cores]")
          ->check(CLI::Range(1u, 1024u));
  given.shard_option =
      app.add_option("--shard", given.shard, "with --batch: answer only share I of N of the lines")
          ->check(CLI::Validator(
              [](const std::string &value) {
                return parse_shard(value) ? std::string() : messages::not_a_shard(value);
              },
              "I/N"));
  // With --dirs they apply to the folders' files; checked there.
  if (!folders) {
    // With --dirs this would make --jobs unusable: it would demand --batch, which --dirs excludes.
    given.jobs_option->needs(given.batch_option);
    given.shard_option->needs(given.batch_option);
  }
  // A batch's pairs carry their own inputs, outputs, masks and rectangles.
  for (const char *single : {"--input", "--output", "--tolerance", "--mask", "--ignore"})
    given.batch_option->excludes(app.get_option(single));
}

// Two folders compared file by file, and what the run makes of them.
void declare_folder_options(CLI::App &app, CommandLine &line, Given &given) {
  auto *dirs = app.add_option("--dirs", line.dirs,
                              "compare the images of two folders, paired by relative path")
                   ->expected(2)
                   ->type_name("BASELINE CURRENT");
  // CLI11 applies an exclusion in both directions, so declaring it on one side is enough.
  for (const char *single : {"--input", "--output", "--tolerance", "--mask", "--batch"})
    dirs->excludes(app.get_option(single));
  // At least two values, the output folder and one shard; -1 leaves the upper end open.
  auto *merge = app.add_option("--merge-report", line.merge_report,
                               "make one review page (and --junit) of the --html folders of shards")
                    ->expected(2, -1)
                    ->type_name("OUT SHARD...");
  // This also closes the options below that need --dirs to a --merge-report run.
  merge->excludes(dirs);
  for (const char *single : {"--input", "--output", "--tolerance", "--mask", "--batch"})
    merge->excludes(app.get_option(single));
  given.diff_dir_option =
      app.add_option("--diff-dir", given.diff_dir,
                     "with --dirs: each difference image at DIR/<relative path>, .png added")
          ->needs(dirs);
  given.mask_dir_option =
      app.add_option("--mask-dir", given.mask_dir,
                     "with --dirs: a mask at DIR/<relative path> applies to that file")
          ->needs(dirs);
  given.html_option =
      app.add_option("--html", given.html, "with --dirs: write a review page at DIR/index.html")
          ->needs(dirs);
  // Has no needs(dirs) because it also goes with --merge-report, and needs demands every option it
  // names, not one of several. parse_command_line makes that check after the parse.
  given.junit_option = app.add_option("--junit", given.junit,
                                      "with --dirs or --merge-report: write a JUnit XML report");
  app.add_flag("--update-baseline", line.update_baseline,
               "with --dirs: copy CURRENT's file over BASELINE's for every differ and new")
      ->needs(dirs);
  for (auto *picture : {given.diff_dir_option, given.html_option})
    picture->excludes(app.get_option("--no-image"));
}

// The optional values into the command line, those that were given.
void take_given(const Given &given, CommandLine &line) {
  // Runs only after a successful parse, when the option pointers are set and the validators have
  // passed. A field whose option was left out stays nullopt, which later steps can tell from an
  // empty value.
  if (given.output_option->count() > 0)
    line.output = given.output;
  if (given.tolerance_option->count() > 0)
    line.tolerance = given.tolerance;
  if (given.mask_option->count() > 0)
    line.mask = given.mask;
  if (given.batch_option->count() > 0)
    line.batch = given.batch;
  if (given.jobs_option->count() > 0)
    line.jobs = given.jobs;
  // An option left out leaves its string empty, which matches neither "report" nor "all" and so
  // gives the defaults.
  line.size_change_report = given.size_change == "report";
  line.boxes = given.boxes == "all" ? BoxMode::all : BoxMode::edges;
  if (!given.max_pixels.empty())
    line.max_different_pixels = parse_pixel_budget(given.max_pixels);
  if (!given.max_ratio.empty())
    line.max_different_ratio = parse_ratio_budget(given.max_ratio);
  // The tuples hold pointers, so the assignment in the loop reaches the fields of `line` and not
  // copies of them.
  for (const auto &[option, value, field] :
       {std::tuple{given.diff_dir_option, &given.diff_dir, &line.diff_dir},
        std::tuple{given.mask_dir_option, &given.mask_dir, &line.mask_dir},
        std::tuple{given.html_option, &given.html, &line.html},
        std::tuple{given.junit_option, &given.junit, &line.junit}})
    if (option->count() > 0)
      *field = *value;
  if (given.shard_option->count() > 0) {
    // Dereferenced without a test, since the validator on --shard has already refused what
    // parse_shard rejects.
    const auto parts = parse_shard(given.shard);
    line.shard = Shard{parts->first, parts->second};
  }
}

} // namespace

ParseOutcome parse_command_line(int argc, const char *const *argv, std::ostream &out,
                                std::ostream &err) {
  // Declared before the app, whose options refer to both, so that they are destroyed after it.
  CommandLine line;
  Given given;
  CLI::App app{"", "Tovarel"};
  app.set_help_flag("-h,--help", "Prints help information");
  app.set_version_flag("-V,--version", std::string("Tovarel"), "Prints version information");
  // Scanned from argv because --input must be declared required or not before CLI11 parses
  // anything. Were it still required, a run with --batch or --dirs could not succeed: leaving
  // --input out would fail, and so would giving it.
  const bool folders = asks_for(argc, argv, "--dirs") || asks_for(argc, argv, "--merge-report");
  declare_pair_options(app, line, given, !asks_for_batch(argc, argv) && !folders);
  declare_batch_options(app, given, folders);
  declare_folder_options(app, line, given);
  app.failure_message([](const CLI::App *failed, const CLI::Error &e) {
    return messages::parse_failure(e.what(), usage_line(*failed));
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success &e) {
    // Help and version requests arrive as Success, which derives from ParseError, so this handler
    // has to come first. exit prints their text to `out` and returns 0.
    return app.exit(e, out, err);
  } catch (const CLI::ParseError &e) {
    // CLI11 has an exit code per kind of error (100 and up); a caller sees 1
    // for any of them.
    app.exit(e, out, err);
    return kExitCommandLine;
  }
  take_given(given, line);
  if (line.junit && line.dirs.empty() && line.merge_report.empty()) {
    // Built by hand in the form of a parse error, as no exception carries this one through
    // app.exit.
    err << messages::parse_failure("--junit requires --dirs or --merge-report", usage_line(app));
    return kExitCommandLine;
  }
  return line;
}

} // namespace tovarel
