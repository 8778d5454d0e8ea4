// Two folders compared file by file: each file's line says what its single
// run says, every status is reached, the written folders stay out of the
// compared trees, and the page, JUnit file, new baselines and shard merge
// hold what the lines hold.
#include "tests/support/images.h"
#include "tests/support/json_schema.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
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

// The name is live HTML if it is pasted into a page unescaped, so the page and JUnit tests can
// look for its raw and escaped forms. It has no slash, so it is still a legal file name.
const std::string kMarkup = "<img src=x onerror=alert(1)>.png";
// The byte 0xff cannot occur in UTF-8, so a JSON line cannot hold this name as it is on disk.
// Expected paths spell it with U+FFFD, and on_disk() turns that back.
const std::string kNotUtf8 = "bad\xff.png";
// The five are .hidden.png and notes.txt in both trees, which makes four, plus the link
// current/folder-link. Adding a skipped entry to make_trees() changes this number here and in the
// page test, which spells the text out again.
const std::string kSkipped =
    "tovarel: skipped 5 files (hidden, or not an image by its extension)\n";

// One file of the fixture trees and the status its line must have.
struct Fixture {
  std::string path;
  std::string status;
};

// baseline/, current/ and masks/ with every status, nested folders and odd
// names; what each pair holds is in its name or comment.
std::vector<Fixture> make_trees(const TempDir &dir) {
  // The image has 30 rows and 40 columns, so x runs to 39 and y to 29. The page test relies on
  // this for the pixel at x 30, y 20.
  const cv::Mat base = random_image(30, 40, CV_8UC3, 5);
  cv::Mat changed = base.clone();
  changed(cv::Rect(4, 4, 10, 8)).setTo(cv::Scalar(0, 0, 255));
  cv::Mat one_level = base.clone();
  // Flipping the lowest bit of one channel moves it by exactly one level and cannot overflow: 0
  // becomes 1 and 255 becomes 254. The arguments are row 20, column 30.
  one_level.at<cv::Vec3b>(20, 30)[1] ^= 1;
  cv::Mat mask(base.size(), CV_8UC3, cv::Scalar::all(255));
  // Black marks what is ignored and white what is compared. The black area spans x 2 to 15 and y 2
  // to 13, so it covers the whole change at x 4 to 13 and y 4 to 11, and masked/m.png matches when
  // the masks are used.
  mask(cv::Rect(2, 2, 14, 12)).setTo(cv::Scalar::all(0));
  for (const char *folder : {"baseline/nested/deep", "current/nested/deep", "baseline/masked",
                             "current/masked", "masks/masked"})
    fs::create_directories(dir.path() / folder);
  // Writes one pair under the same relative path in both trees. The folders must already exist,
  // which is why the loop above comes first.
  const auto both = [&](const std::string &path, const cv::Mat &first, const cv::Mat &second) {
    write_image(dir.file("baseline/" + path), first);
    write_image(dir.file("current/" + path), second);
  };
  both("same.png", base, base);
  both("nested/deep/changed.png", base, changed);
  both("one level.png", base, one_level);
  both("it's \"quoted\".png", base, changed);
  both("\xc3\xbcn\xc3\xaf.png", base, base);
  both(kMarkup, base, changed);
  both(kNotUtf8, base, changed);
  both("line\nbreak.png", base, base);
  both("masked/m.png", base, changed);
  write_image(dir.file("masks/masked/m.png"), mask);
  // One row more than the baseline, so the pair cannot be compared and must come out as failed,
  // not as differ.
  both("size.png", base, random_image(31, 40, CV_8UC3, 6));
  // JPEG is lossy, but both sides encode the same pixels in the same way, so they still decode
  // alike. The picture name test later overwrites the current side.
  both("photo.jpg", base, base);
  write_image(dir.file("baseline/gone.png"), base);
  write_image(dir.file("current/added.png"), base);
  write_bytes(dir.file("baseline/broken.png"), "not an image\n");
  write_image(dir.file("current/broken.png"), base);
  // A file that vanished after the listing reads as a dangling link does.
  write_image(dir.file("baseline/vanished.png"), base);
  fs::create_symlink("nowhere.png", dir.path() / "current/vanished.png");
  // A link to a file is followed; a link to a folder is not walked.
  write_image(dir.file("baseline/link.png"), base);
  // A relative target is resolved from the link's own folder, so this reads current/same.png,
  // whose pixels equal the baseline's.
  fs::create_symlink("same.png", dir.path() / "current/link.png");
  fs::create_symlink("nested", dir.path() / "current/folder-link");
  for (const char *tree : {"baseline", "current"}) {
    write_image(dir.file(std::string(tree) + "/.hidden.png"), changed);
    write_bytes(dir.file(std::string(tree) + "/notes.txt"), "text\n");
  }
  // The order is part of the expectation: paths sorted by their bytes, so "<" comes first and the
  // non-ASCII name last. Tests walk this list by index and use position 10 for "one level.png", so
  // a new fixture must go in its sorted place and those indexes must follow. The statuses hold for
  // runs with --mask-dir masks; without it masked/m.png differs.
  return {
      {"<img src=x onerror=alert(1)>.png", "differ"},
      {"added.png", "new"},
      // The imaging layer refuses a path that is not UTF-8, as in a single run.
      {"bad\xef\xbf\xbd.png", "failed"},
      {"broken.png", "failed"},
      {"gone.png", "deleted"},
      {"it's \"quoted\".png", "differ"},
      {"line\nbreak.png", "match"},
      {"link.png", "match"},
      {"masked/m.png", "match"},
      {"nested/deep/changed.png", "differ"},
      {"one level.png", "differ"},
      {"photo.jpg", "match"},
      {"same.png", "match"},
      {"size.png", "failed"},
      {"vanished.png", "failed"},
      {"\xc3\xbcn\xc3\xaf.png", "match"},
  };
}

// Splits the output at newlines, so a file name with a newline in it must arrive escaped or it
// would break into two bad lines. Empty output gives an empty vector.
std::vector<json> lines_of(const std::string &out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw. The checks
    // below are non-fatal, so the remaining lines are still examined and the count stays that of
    // the output.
    const json parsed = json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << line;
    EXPECT_EQ(testing::schema_violation(testing::report_schema(), parsed), "") << line;
    lines.push_back(parsed);
  }
  return lines;
}

// The map drops the order of the lines and would fold a repeated path into one entry, so it suits
// tests that care about statuses alone.
std::map<std::string, std::string> statuses_of(const std::vector<json> &lines) {
  std::map<std::string, std::string> statuses;
  for (const json &line : lines)
    statuses[line["path"]] = line["status"];
  return statuses;
}

// The fixture's path as the trees spell it (the line writes U+FFFD).
std::string on_disk(const std::string &path) {
  return path == "bad\xef\xbf\xbd.png" ? kNotUtf8 : path;
}

// xmllint's verdict on the file against the JUnit schema.
int xmllint_status(const std::string &file) {
  const std::string command = "xmllint --noout --schema '" + std::string(TOVAREL_JUNIT_SCHEMA) +
                              "' '" + file + "' 2>/dev/null";
  return std::system(command.c_str());
}

TEST(Folders, EveryFileHasTheLineOfItsSingleRunInPathOrder) {
  TempDir dir;
  const auto fixtures = make_trees(dir);
  // The single runs below get absolute, link-free paths, because their error texts are compared
  // word for word with those of the folder run.
  const std::string root = fs::canonical(dir.path()).string();
  // Three jobs may finish in any order, yet the lines are expected in path order. The relative
  // names resolve against the last argument, the run's working folder.
  const auto run = run_tovarel(
      {"--dirs", "baseline", "current", "--mask-dir", "masks", "--details", "--jobs", "3"},
      dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, kSkipped);
  const auto lines = lines_of(run.out);
  // This has to be fatal: the loop below indexes lines by the position of the fixture.
  ASSERT_EQ(lines.size(), fixtures.size()) << run.out;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture &expected = fixtures[i];
    SCOPED_TRACE(expected.path);
    EXPECT_EQ(lines[i]["path"], expected.path);
    EXPECT_EQ(lines[i]["status"], expected.status);
    if (expected.status == "new" || expected.status == "deleted") {
      // A file without a partner has nothing to compare, so its line holds the path and the status
      // and no result or error. There is no single run to check it against either.
      EXPECT_EQ(lines[i].size(), 2u);
      continue;
    }
    // The folder run has no --diff-dir and so writes no pictures. --no-image puts the single run
    // in the same position, so that the two results can be equal in full.
    std::vector<std::string> args = {"-i", root + "/baseline/" + on_disk(expected.path),
                                     root + "/current/" + on_disk(expected.path), "--details",
                                     "--no-image"};
    if (expected.path == "masked/m.png")
      args.insert(args.end(), {"--mask", root + "/masks/masked/m.png"});
    const auto single = run_tovarel(args, dir.path());
    if (single.status == 101) {
      // What stops a single run fails only its own line.
      EXPECT_EQ("tovarel: " + lines[i]["error"].get<std::string>() + "\n", single.err);
      continue;
    }
    const json report = json::parse(single.out);
    // A missing key reads as null on both sides. Two reports that both lack it are equal, while a
    // key present on one side alone fails the test.
    EXPECT_EQ(lines[i].value("result", json()), report.value("result", json()));
    EXPECT_EQ(lines[i].value("error", json()), report.value("error", json()));
  }
  // One level in one pixel is a difference like any other.
  EXPECT_EQ(lines[10]["result"]["different_pixels"], 1);
}

TEST(Folders, FailOnDifferenceCountsNewAndDeletedAsDifferencesAndFailedAsFailure) {
  // The trees are described by file lists, and status is the exit code expected with
  // --fail-on-difference: 0 when all match, 2 for a difference, 3 when a pair failed, even if
  // there are differences too.
  struct Case {
    std::string name;
    std::vector<std::string> baseline;
    std::vector<std::string> current;
    std::vector<std::string> broken; // text files named as images, in both trees
    int status;
  };
  const std::vector<Case> cases = {
      {"all match", {"a.png", "b/c.png"}, {"a.png", "b/c.png"}, {}, 0},
      {"a new file", {"a.png"}, {"a.png", "new.png"}, {}, 2},
      {"a deleted file", {"a.png", "old.png"}, {"a.png"}, {}, 2},
      {"a failed pair outweighs a new file", {"a.png"}, {"a.png", "new.png"}, {"x.png"}, 3},
      {"empty trees", {}, {}, {}, 0},
  };
  const cv::Mat image = random_image(8, 8, CV_8UC3, 9);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Both roots are made even for the empty case, since a root that does not exist stops the run
    // with 101 instead of giving an empty report.
    fs::create_directories(dir.path() / "baseline/b");
    fs::create_directories(dir.path() / "current/b");
    for (const auto &path : c.baseline)
      write_image(dir.file("baseline/" + path), image);
    for (const auto &path : c.current)
      write_image(dir.file("current/" + path), image);
    for (const auto &path : c.broken) {
      write_bytes(dir.file("baseline/" + path), "x");
      write_bytes(dir.file("current/" + path), "x");
    }
    const auto run =
        run_tovarel({"--dirs", "baseline", "current", "--fail-on-difference"}, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    // A path found in both trees gives one line, so the expected count is the size of the union.
    // For the failed pair case that is a.png, new.png and x.png, so 3.
    std::set<std::string> paths(c.baseline.begin(), c.baseline.end());
    paths.insert(c.current.begin(), c.current.end());
    paths.insert(c.broken.begin(), c.broken.end());
    EXPECT_EQ(lines_of(run.out).size(), paths.size());
    // The same trees without --fail-on-difference must exit with 0 whatever was found and print
    // identical lines, which shows that the option changes the exit code alone.
    const auto plain =
        run_tovarel({"--dirs", "baseline", "current", "--junit", "j.xml"}, dir.path());
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, run.out);
    // Even with no file at all, CI gets a JUnit file to read.
    EXPECT_EQ(xmllint_status(dir.file("j.xml")), 0);
  }
}

TEST(Folders, IgnoredRectanglesApplyToEveryPair) {
  TempDir dir;
  const cv::Mat base = random_image(20, 20, CV_8UC3, 3);
  cv::Mat changed = base.clone();
  // The change covers x 2 to 5 and y 3 to 7, and the cases below are cut to these edges. 2,3,4,4
  // ends at y 6 and leaves row 7 visible, while 2,3,2,5 and 4,3,2,5 cover x 2 to 3 and x 4 to 5,
  // which together hide everything.
  changed(cv::Rect(2, 3, 4, 5)).setTo(cv::Scalar(9, 9, 9));
  for (const char *name : {"a.png", "b/c.png"}) {
    fs::create_directories((dir.path() / "baseline" / name).parent_path());
    fs::create_directories((dir.path() / "current" / name).parent_path());
    write_image(dir.file(std::string("baseline/") + name), base);
    write_image(dir.file(std::string("current/") + name), changed);
  }
  struct Case {
    std::vector<std::string> ignore;
    std::string status;
  };
  const std::vector<Case> cases = {
      {{}, "differ"},
      {{"--ignore", "2,3,4,5"}, "match"},
      {{"--ignore", "2,3,4,4"}, "differ"}, // one row of the change is left
      {{"--ignore", "2,3,2,5", "--ignore", "4,3,2,5"}, "match"},
  };
  // All cases share one pair of trees, as these runs are not asked to write anything.
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ignore));
    std::vector<std::string> args = {"--dirs", "baseline", "current"};
    args.insert(args.end(), c.ignore.begin(), c.ignore.end());
    const auto run = run_tovarel(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::map<std::string, std::string> expected = {{"a.png", c.status},
                                                         {"b/c.png", c.status}};
    EXPECT_EQ(statuses_of(lines_of(run.out)), expected);
  }
}

TEST(Folders, RootsThatCannotBeReadOrOverlapAndWrittenFoldersInsideARootStop) {
  TempDir dir;
  fs::create_directories(dir.path() / "baseline");
  fs::create_directories(dir.path() / "current/sub");
  fs::create_directories(dir.path() / "masks");
  write_bytes(dir.file("file.png"), "x");
  // Messages about overlapping folders print resolved absolute paths, so the expected text needs
  // the canonical root. Messages about unreadable folders repeat the argument as it was typed.
  const std::string root = fs::canonical(dir.path()).string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Overlap is judged by where a path leads, not by its spelling: "./current/" is the same folder
  // as "current". It is also judged for folders that do not exist yet, such as current/diffs/new,
  // and a root counts as being inside itself, as --html baseline shows.
  const std::vector<Case> cases = {
      {{"--dirs", "missing", "current"},
       "cannot read the folder \"missing\": No such file or directory (os error 2)"},
      {{"--dirs", "baseline", "file.png"},
       "cannot read the folder \"file.png\": Not a directory (os error 20)"},
      {{"--dirs", "current", "./current/"}, "BASELINE and CURRENT are the same folder"},
      {{"--dirs", "current", "current/sub"},
       "CURRENT \"" + root + "/current/sub\" is inside \"" + root +
           "/current\", whose images it would join"},
      {{"--dirs", "current/sub", "current"},
       "BASELINE \"" + root + "/current/sub\" is inside \"" + root +
           "/current\", whose images it would join"},
      {{"--dirs", "baseline", "current", "--diff-dir", "current/diffs/new"},
       "--diff-dir \"" + root + "/current/diffs/new\" is inside \"" + root +
           "/current\", whose images it would join"},
      {{"--dirs", "baseline", "current", "--html", "baseline"},
       "--html \"" + root + "/baseline\" is inside \"" + root +
           "/baseline\", whose images it would join"},
      {{"--dirs", "baseline", "current", "--mask-dir", "current/sub"},
       "--mask-dir \"" + root + "/current/sub\" is inside \"" + root +
           "/current\", whose images it would join"},
      {{"--dirs", "baseline", "current", "--mask-dir", "nomasks"},
       "cannot read the folder \"nomasks\": No such file or directory (os error 2)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.err);
    const auto run = run_tovarel(c.args, dir.path());
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tovarel: " + c.err + "\n");
  }
  // The refusal must come before any folder is created, or a stopped run would leave traces in the
  // compared tree.
  EXPECT_FALSE(fs::exists(dir.path() / "current/diffs"));
}

TEST(Folders, CommandLinesThatMixFoldersWithSingleRunOptionsAreRefused) {
  TempDir dir;
  // None of these files or folders exist, yet the runs must end with 1 and a usage error, not with
  // the 101 of an unreadable folder. So the options are judged before the disk is looked at.
  const std::vector<std::vector<std::string>> refused = {
      {"--dirs", "a", "b", "-i", "x.png", "y.png"},
      {"--dirs", "a", "b", "--batch", "m.jsonl"},
      {"--dirs", "a", "b", "--mask", "m.png"},
      {"--dirs", "a"},
      {"--dirs", "a", "b", "--html", "page", "--no-image"},
      {"--dirs", "a", "b", "--diff-dir", "d", "--no-image"},
      {"-i", "x.png", "y.png", "--diff-dir", "d"},
      {"-i", "x.png", "y.png", "--junit", "j.xml"},
      {"-i", "x.png", "y.png", "--update-baseline"},
      {"-i", "x.png", "y.png", "--jobs", "2"},
  };
  for (const auto &args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = run_tovarel(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("error: "), std::string::npos) << run.err;
  }
}

TEST(Folders, DiffDirHoldsEachDifferenceAtItsRelativePathAsTheSingleRunDrawsIt) {
  TempDir dir;
  const auto fixtures = make_trees(dir);
  const std::string root = fs::canonical(dir.path()).string();
  const auto run =
      run_tovarel({"--dirs", "baseline", "current", "--diff-dir", "diffs/all"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  size_t pictures = 0;
  for (const json &line : lines_of(run.out)) {
    const std::string path = line["path"];
    SCOPED_TRACE(path);
    // A line may have no result at all, or one with an empty output path. What must not happen is
    // a picture named for a pair that does not differ.
    if (line["status"] != "differ") {
      EXPECT_FALSE(line.contains("result") && line["result"]["output_filepath"] != "");
      continue;
    }
    const std::string written = root + "/diffs/all/" + on_disk(path);
    EXPECT_EQ(line["result"]["output_filepath"], json(written).get<std::string>());
    // single.png is overwritten on every pass and lies outside both trees. The pictures are then
    // compared as decoded pixels, not as file bytes.
    const auto single = run_tovarel(
        {"-i", "baseline/" + on_disk(path), "current/" + on_disk(path), "-o", "single.png"},
        dir.path());
    ASSERT_EQ(single.status, 0);
    EXPECT_TRUE(
        same_image(testing::read_image(written), testing::read_image(dir.file("single.png"))));
    ++pictures;
  }
  // One more than the four "differ" entries of the fixture list: this run has no --mask-dir, so
  // the change in masked/m.png counts.
  EXPECT_EQ(pictures, 5u);
  // Pictures of other formats get ".png" added, so no two pairs share one.
  write_image(dir.file("current/photo.jpg"), random_image(30, 40, CV_8UC3, 7));
  ASSERT_EQ(
      run_tovarel({"--dirs", "baseline", "current", "--diff-dir", "diffs/all"}, dir.path()).status,
      0);
  EXPECT_TRUE(fs::exists(dir.path() / "diffs/all/photo.jpg.png"));
}

TEST(Folders, UpdateBaselineCopiesDifferAndNewKeepingModesThenTheNextRunMatches) {
  TempDir dir;
  const cv::Mat first = random_image(12, 10, CV_8UC3, 1);
  const cv::Mat second = random_image(12, 10, CV_8UC3, 2);
  fs::create_directories(dir.path() / "baseline/deep");
  // The baseline has no deep/er folder, so the update has to create it before it can copy new.png.
  fs::create_directories(dir.path() / "current/deep/er");
  write_image(dir.file("baseline/same.png"), first);
  write_image(dir.file("current/same.png"), first);
  write_image(dir.file("baseline/deep/changed.png"), first);
  write_image(dir.file("current/deep/changed.png"), second);
  write_image(dir.file("current/deep/er/new.png"), second);
  write_image(dir.file("baseline/gone.png"), first);
  // A baseline kept elsewhere through a link stays linked; its target changes.
  fs::create_directories(dir.path() / "shared");
  write_image(dir.file("shared/linked.png"), first);
  fs::create_symlink("../shared/linked.png", dir.path() / "baseline/linked.png");
  write_image(dir.file("current/linked.png"), second);
  // The two modes differ on purpose. After the update 0640 must still be there, which tells
  // keeping the baseline's mode apart from taking over the 0600 of the current file. Setting them
  // explicitly also makes the test independent of the umask.
  chmod(dir.file("baseline/deep/changed.png").c_str(), 0640);
  chmod(dir.file("current/deep/changed.png").c_str(), 0600);
  struct stat before {};
  // The inode number is remembered because a file replaced by a fresh copy would normally get
  // another one, even with equal bytes.
  stat(dir.file("baseline/same.png").c_str(), &before);

  const auto update =
      run_tovarel({"--dirs", "baseline", "current", "--update-baseline"}, dir.path());
  ASSERT_EQ(update.status, 0) << update.err;
  const auto lines = lines_of(update.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["path"], "deep/changed.png");
  EXPECT_EQ(lines[0]["baseline_updated"], true);
  EXPECT_EQ(lines[1]["path"], "deep/er/new.png");
  EXPECT_EQ(lines[1]["status"], "new");
  EXPECT_EQ(lines[1]["baseline_updated"], true);
  // Comparing the whole line proves that a deleted file carries no baseline_updated key. The
  // update leaves gone.png in place, so the next run reports it as deleted again.
  EXPECT_EQ(lines[2].dump(), R"({"path":"gone.png","status":"deleted"})");
  EXPECT_EQ(lines[3]["baseline_updated"], true);
  EXPECT_FALSE(lines[4].contains("baseline_updated"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "baseline/linked.png"));
  EXPECT_EQ(read_bytes(dir.file("shared/linked.png")), read_bytes(dir.file("current/linked.png")));

  // Equal bytes, not just equal pixels, show that the file was copied and not decoded and encoded
  // again.
  EXPECT_EQ(read_bytes(dir.file("baseline/deep/changed.png")),
            read_bytes(dir.file("current/deep/changed.png")));
  EXPECT_EQ(read_bytes(dir.file("baseline/deep/er/new.png")),
            read_bytes(dir.file("current/deep/er/new.png")));
  struct stat changed {};
  stat(dir.file("baseline/deep/changed.png").c_str(), &changed);
  // The mask removes the file type bits from st_mode and keeps the permission, setuid, setgid and
  // sticky bits.
  EXPECT_EQ(changed.st_mode & 07777, 0640u);
  struct stat after {};
  stat(dir.file("baseline/same.png").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino); // a match is never touched
  EXPECT_TRUE(fs::exists(dir.path() / "baseline/gone.png"));
  // Looks through the whole baseline tree for temporary files that a finished update should not
  // leave behind.
  for (const auto &entry : fs::recursive_directory_iterator(dir.path() / "baseline"))
    EXPECT_EQ(entry.path().filename().string().find(".tovarel-tmp"), std::string::npos);

  const auto again = run_tovarel({"--dirs", "baseline", "current"}, dir.path());
  std::map<std::string, std::string> expected = {{"deep/changed.png", "match"},
                                                 {"deep/er/new.png", "match"},
                                                 {"gone.png", "deleted"},
                                                 {"linked.png", "match"},
                                                 {"same.png", "match"}};
  EXPECT_EQ(statuses_of(lines_of(again.out)), expected);
}

TEST(Folders, JunitHasOneValidCasePerFileWithFailuresAndErrors) {
  TempDir dir;
  const auto fixtures = make_trees(dir);
  // The test does not make the out folder, so the run has to. No masks are given, so masked/m.png
  // is among the five differences.
  const auto run = run_tovarel(
      {"--dirs", "baseline", "current", "--junit", "out/junit.xml", "--diff-dir", "diffs"},
      dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string xml = read_bytes(dir.file("out/junit.xml"));
  EXPECT_EQ(xmllint_status(dir.file("out/junit.xml")), 0) << xml;
  const auto count = [&](const std::string &text) {
    size_t n = 0;
    for (auto at = xml.find(text); at != std::string::npos; at = xml.find(text, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("<testcase "), fixtures.size());
  // Five, one, one and four make 11 of the 16 cases. The other five are matches and have neither
  // element.
  EXPECT_EQ(count("<failure type=\"differ\""), 5u);
  EXPECT_EQ(count("<failure type=\"new\""), 1u);
  EXPECT_EQ(count("<failure type=\"deleted\""), 1u);
  EXPECT_EQ(count("<error type=\"failed\""), 4u);
  EXPECT_NE(xml.find("name=\"&lt;img src=x onerror=alert(1)&gt;.png\""), std::string::npos);
  // A raw newline inside an XML attribute is read back as a space, so it must be written as a
  // character reference for the name to survive.
  EXPECT_NE(xml.find("name=\"line&#10;break.png\""), std::string::npos);
  EXPECT_NE(xml.find("difference image: " + fs::canonical(dir.path()).string() +
                     "/diffs/nested/deep/changed.png"),
            std::string::npos);
}

// Reads the data file that lies next to index.html. Invalid JSON throws, which fails the calling
// test.
json page_data(const std::string &html_dir) {
  return json::parse(read_bytes(html_dir + "/data.json"));
}

TEST(Folders, ThePageHoldsEveryPictureItShowsAndNamesOnlyAsText) {
  // The page draws its own difference images, or takes them from --diff-dir.
  for (const bool with_diff_dir : {false, true}) {
    SCOPED_TRACE(with_diff_dir ? "with --diff-dir" : "alone");
    TempDir dir;
    const auto fixtures = make_trees(dir);
    std::vector<std::string> args = {"--dirs", "baseline",   "current", "--html",
                                     "page",   "--mask-dir", "masks"};
    if (with_diff_dir)
      args.insert(args.end(), {"--diff-dir", "diffs"});
    const auto run = run_tovarel(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tovarel: skipped 5 files (hidden, or not an image by its extension)\n");
    const std::string page = read_bytes(dir.file("page/index.html"));
    // The markup name must not appear raw anywhere in the page, as a browser would then build an
    // element from it.
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos); // nothing to fetch from anywhere
    const json data = page_data(dir.file("page"));
    ASSERT_EQ(data["files"].size(), fixtures.size());
    for (const json &file : data["files"]) {
      SCOPED_TRACE(file["path"].get<std::string>());
      for (const auto &[role, picture] : file["pictures"].items()) {
        // Picture paths are relative to the page and must exist below that folder, also when
        // --diff-dir keeps the pictures elsewhere. This lets the page folder be moved or uploaded
        // as a whole.
        EXPECT_FALSE(fs::path(picture.get<std::string>()).is_absolute());
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "page" / picture.get<std::string>())) << role;
      }
      if (file["status"] == "differ") {
        for (const char *role : {"baseline", "current", "difference", "changed"})
          EXPECT_TRUE(file["pictures"].contains(role)) << role;
        EXPECT_FALSE(file["changed_regions"].empty());
        // The "--" ends the options of cp, so a file name that starts with a dash is still taken
        // as a name.
        EXPECT_NE(file["accept"].get<std::string>().find("cp -- "), std::string::npos);
      }
    }
    // The changed-pixels picture marks the one pixel that changed by one level.
    const json &one_level = data["files"][10];
    ASSERT_EQ(one_level["path"], "one level.png");
    EXPECT_EQ(one_level["changed_regions"],
              json::parse(R"([{"x":30,"y":20,"width":1,"height":1}])"));
    // IMREAD_UNCHANGED keeps the alpha channel, which the default mode would drop. The type check
    // after it must be fatal, since reading Vec4b needs four channels.
    const cv::Mat changed =
        cv::imread(dir.file("page/" + one_level["pictures"]["changed"].get<std::string>()),
                   cv::IMREAD_UNCHANGED);
    ASSERT_EQ(changed.type(), CV_8UC4);
    EXPECT_EQ(changed.at<cv::Vec4b>(20, 30), cv::Vec4b(255, 0, 255, 255));
    // The reshape gives one row per pixel and one column per channel, here 1200 by 4, so column 3
    // is the alpha of the whole picture. A count of 1 means that everything but the changed pixel
    // is fully transparent.
    EXPECT_EQ(cv::countNonZero(changed.reshape(1, int(changed.total())).col(3)), 1);
  }
}

TEST(Folders, ShardsTogetherAreTheWholeRunAndMergeIntoOnePageAndJunit) {
  TempDir dir;
  const auto fixtures = make_trees(dir);
  const auto whole =
      run_tovarel({"--dirs", "baseline", "current", "--mask-dir", "masks"}, dir.path());
  std::vector<std::string> sharded;
  for (const char *shard : {"1/3", "2/3", "3/3"}) {
    // The first character of the shard is its number, so "2/3" writes to artifacts/shard-2, the
    // names the merge below expects.
    const std::string out = std::string("shard-") + shard[0];
    const auto run = run_tovarel({"--dirs", "baseline", "current", "--mask-dir", "masks", "--shard",
                                  shard, "--html", "artifacts/" + out, "--jobs", "2"},
                                 dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    for (json line : lines_of(run.out)) {
      // The page's folder holds the pictures; all else is the whole run's.
      if (line.contains("result"))
        line["result"]["output_filepath"] = "";
      sharded.push_back(line.dump());
    }
  }
  std::vector<std::string> all;
  for (const json &line : lines_of(whole.out))
    all.push_back(line.dump());
  // Joined shard output need not be in path order, so both lists are sorted first. They keep
  // duplicates, so a file handled by two shards fails the comparison just as a file handled by
  // none does.
  std::sort(sharded.begin(), sharded.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(sharded, all);

  // The merge is given the three page folders and not the image trees, so all it reports must come
  // from what the shards wrote.
  const auto merge =
      run_tovarel({"--merge-report", "merged", "artifacts/shard-1", "artifacts/shard-2",
                   "artifacts/shard-3", "--junit", "merged/junit.xml"},
                  dir.path());
  ASSERT_EQ(merge.status, 0) << merge.err;
  EXPECT_EQ(merge.out, "");
  const json data = page_data(dir.file("merged"));
  ASSERT_EQ(data["files"].size(), fixtures.size());
  // Unlike the joined shard lines, the merged page must be back in path order, with the masked
  // pair still a match. The pictures must exist under merged itself.
  for (size_t i = 0; i < fixtures.size(); ++i) {
    SCOPED_TRACE(fixtures[i].path);
    EXPECT_EQ(data["files"][i]["path"], fixtures[i].path);
    EXPECT_EQ(data["files"][i]["status"], fixtures[i].status);
    for (const auto &[role, picture] : data["files"][i]["pictures"].items())
      EXPECT_TRUE(fs::is_regular_file(dir.path() / "merged" / picture.get<std::string>())) << role;
  }
  // The file list has to be inside index.html too, not just in data.json next to it.
  EXPECT_NE(read_bytes(dir.file("merged/index.html")).find("\"files\":"), std::string::npos);
  EXPECT_EQ(xmllint_status(dir.file("merged/junit.xml")), 0);
  const auto missing = run_tovarel({"--merge-report", "merged", "artifacts/none"}, dir.path());
  EXPECT_EQ(missing.status, 101);
}

} // namespace
} // namespace tovarel
