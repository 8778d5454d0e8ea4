// Whatever files it is given, the program ends with its documented outcome,
// prints at most one valid JSON line, and never changes an input it was not
// told to overwrite.
#include "tests/support/images.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <map>

namespace tovarel {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_bytes;
using testing::run_tovarel;
using testing::TempDir;
using testing::write_bytes;
using testing::write_image;

// What a run must end with.
enum class Outcome { Match, Differ, Failed, Stop };

const char *name_of(Outcome outcome) {
  switch (outcome) {
  case Outcome::Match:
    return "match";
  case Outcome::Differ:
    return "differ";
  case Outcome::Failed:
    return "failed";
  case Outcome::Stop:
    return "stop";
  }
  // Reached only for a value outside the four enumerators; the function still needs something to
  // return then.
  return "";
}

// Bitwise CRC-32 with the reflected polynomial, as PNG chunks use it: the register starts as all
// ones and is complemented at the end. An empty string gives 0.
uint32_t crc32_of(const std::string &bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    // The cast stops sign extension: where char is signed, a byte 0xFF would otherwise widen to
    // 0xFFFFFFFF and disturb the upper 24 bits too.
    crc ^= static_cast<uint8_t>(c);
    // `0u - (crc & 1u)` is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG file of `width` x `height` pixels with a valid header, whatever the
// rest holds.
std::string png_with_header(uint32_t width, uint32_t height) {
  // A real 2x2 picture supplies the signature and the chunk layout; only the size fields and the
  // IHDR checksum are then replaced, so the pixel data still belongs to 2x2 pixels.
  std::vector<uchar> bytes;
  cv::imencode(".png", cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(9)), bytes);
  std::string png(bytes.begin(), bytes.end());
  // IHDR data starts at byte 16: width, height (big-endian); CRC at 29.
  auto put32 = [&png](size_t at, uint32_t v) {
    // The highest byte goes first: 100000 is 0x000186A0 and is stored as 00 01 86 A0.
    for (int i = 0; i < 4; ++i)
      png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  put32(16, width);
  put32(20, height);
  // The checksum covers the four type bytes at 12 and the 13 data bytes after them, 17 in all,
  // ending at byte 28. It has to come after both size fields are written, or it would describe the
  // old size.
  put32(29, crc32_of(png.substr(12, 17)));
  return png;
}

class BadInputTest : public ::testing::Test {
protected:
  // The runs get this folder as their second argument, and the tests name files in it by relative
  // paths.
  TempDir dir;
  // Path to content, as of the last remember_inputs(); expect_inputs_unchanged() compares against
  // it.
  std::map<std::string, std::string> originals;

  // Prepares a pair that differs: b.png is a.png with an 8x8 square painted blue (OpenCV orders
  // channels blue, green, red). Both are 24 rows by 32 columns.
  void SetUp() override {
    write_image(dir.file("a.png"), testing::random_image(24, 32, CV_8UC3, 1));
    cv::Mat changed = testing::read_image(dir.file("a.png"));
    changed(cv::Rect(4, 4, 8, 8)).setTo(cv::Scalar(255, 0, 0));
    write_image(dir.file("b.png"), changed);
  }

  // Records the bytes of every regular file but the outputs (out*), to check
  // after the run.
  void remember_inputs() {
    // Tests that run the program in a loop rewrite their files between runs, so contents from an
    // earlier round must not linger.
    originals.clear();
    for (const auto &entry : fs::recursive_directory_iterator(dir.path())) {
      // `rfind` with position 0 can match only at the start, which makes this a prefix test:
      // "out.png" and "out quote.png" are outputs, "b.png" is not. An input whose name begins with
      // "out" would go unchecked.
      const bool output = entry.path().filename().string().rfind("out", 0) == 0;
      // symlink_status() looks at the link itself. Following it would fail on links that point at
      // each other, as one test creates; here they are simply not regular files.
      if (fs::is_regular_file(entry.symlink_status()) && !output)
        originals[entry.path().string()] = read_bytes(entry.path().string());
    }
  }

  // `except` is compared with the map's keys, so it must be the full path as the directory walk
  // spells it, not a name relative to the folder. The empty default equals no key, so every
  // remembered file is compared.
  void expect_inputs_unchanged(const std::string &except = "") {
    for (const auto &[path, bytes] : originals) {
      if (path != except) {
        // Comparing inside EXPECT_TRUE keeps a failure message to the path; EXPECT_EQ would print
        // the binary contents of both sides.
        EXPECT_TRUE(read_bytes(path) == bytes) << path << " was changed";
      }
    }
  }

  // Runs and checks the outcome: a report is exactly one line of valid JSON
  // with status 0; a stop prints nothing on standard output.
  nlohmann::json run_expecting(const std::vector<std::string> &args, Outcome outcome,
                               const std::string &may_change = "") {
    remember_inputs();
    const ProcessResult result = run_tovarel(args, dir.path());
    // Done before any of the returns below, so the inputs are compared whatever the outcome was.
    expect_inputs_unchanged(may_change);
    EXPECT_GE(result.status, 0) << "killed by a signal\n" << result.err;
    if (outcome == Outcome::Stop) {
      EXPECT_EQ(result.status, 101) << result.out << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err, "");
      // This is a JSON null, on which contains() is false. Callers test contains() before reading
      // a field, so a run without a usable report skips their detail checks instead of failing on
      // a missing key.
      return {};
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.out.empty());
    if (result.out.empty())
      return {};
    // The first line feed must also be the last character: for "{}\n" it is found at 2 and the
    // size is 3. A second line, or a missing line feed at the end, breaks the equality.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "not one line: " << result.out;
    // With exceptions turned off, bad JSON yields a discarded value, which the next check reports
    // as an ordinary test failure.
    const auto report = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << result.out;
    if (report.is_discarded())
      return {};
    // A difference counts as success as much as a match does; the two are told apart only by
    // images_match.
    const bool success = outcome != Outcome::Failed;
    EXPECT_EQ(report["success"], success) << result.out;
    if (success) {
      EXPECT_EQ(report["result"]["images_match"], outcome == Outcome::Match) << result.out;
    }
    return report;
  }
};

TEST_F(BadInputTest, DamagedAndUnusualInputFiles) {
  std::string png = read_bytes(dir.file("a.png"));
  write_bytes(dir.file("zero.png"), "");
  write_bytes(dir.file("text.png"), "this is not an image\n");
  write_bytes(dir.file("half.png"), png.substr(0, png.size() / 2));
  std::string bad_crc = png;
  // The signature (8 bytes) and the IHDR chunk (25) end at byte 33. Skipping the next chunk's
  // length and type, 4 bytes each, lands on its first data byte; changing that leaves the stored
  // CRC stale.
  bad_crc[33 + 8] ^= 0x55; // inside the first chunk after IHDR
  write_bytes(dir.file("crc.png"), bad_crc);
  // The header claims 10,000,000,000 pixels, above OpenCV's default limit of 2^30, though the file
  // itself is tiny. The expected error therefore names the limit and not a failed decode.
  write_bytes(dir.file("huge.png"), png_with_header(100000, 100000));
  // A DICOM signature before garbage: GDCM, which reads DICOM for Debian's
  // OpenCV, aborts the process on such a file.
  write_bytes(dir.file("dicom.dcm"), std::string(128, 'B') + "DICM" +
                                         std::string("\x02\x00\x10\x00UI\xff\xff", 8) +
                                         std::string(100, '\x01'));
  fs::create_directory(dir.file("folder"));
  // The targets are relative to the links' own folder, and each link leads to the other, so
  // opening either ends in Linux error 40, too many levels of symbolic links.
  fs::create_symlink("loop2", dir.file("loop1"));
  fs::create_symlink("loop1", dir.file("loop2"));
  // Linux file names end at 255 bytes, so the system itself rejects this one, with error 36.
  const std::string too_long(5000, 'x');

  struct Case {
    std::string first;
    std::string second;
    Outcome outcome;
    std::string error; // a part of the error text, for failed runs
  };
  const Case cases[] = {
      {"zero.png", "a.png", Outcome::Failed, "could not be decoded as an image"},
      {"text.png", "text.png", Outcome::Failed, "could not be decoded as an image"},
      {"a.png", "half.png", Outcome::Failed, "could not be decoded as an image"},
      {"crc.png", "a.png", Outcome::Failed, "could not be decoded as an image"},
      {"a.png", "dicom.dcm", Outcome::Failed, "could not be decoded as an image"},
      {"huge.png", "a.png", Outcome::Failed, "CV_IO_MAX_IMAGE_PIXELS"},
      {"folder", "a.png", Outcome::Failed, "could not be decoded as an image"},
      {"/dev/null", "a.png", Outcome::Failed, "could not be decoded as an image"},
      {"loop1", "a.png", Outcome::Failed, "(os error 40)"},
      {too_long, "a.png", Outcome::Failed, "(os error 36)"},
      {"a.png", "b.png", Outcome::Differ, ""},
  };
  for (const auto &c : cases) {
    // The cut to 40 characters keeps the 5000-character name from flooding the failure output.
    SCOPED_TRACE(c.first.substr(0, 40) + " / " + c.second + ": " + name_of(c.outcome));
    const auto report =
        run_expecting({"-i", c.first, c.second, "-o", dir.file("out.png")}, c.outcome);
    if (c.outcome == Outcome::Failed && report.contains("error")) {
      EXPECT_NE(report["error"].get<std::string>().find(c.error), std::string::npos)
          << report.dump();
    }
  }
}

// `png` with one more chunk right after IHDR; its CRC is spoiled on request.
std::string with_chunk(std::string png, const std::string &type, const std::string &data,
                       bool bad_crc) {
  // Four bytes, highest first, as PNG stores both a chunk's length and its CRC.
  auto big_endian = [](uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
      out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return out;
  };
  // A chunk's CRC covers its type and data but not its length. Flipping a single bit is enough to
  // make it wrong.
  const uint32_t crc = crc32_of(type + data) ^ (bad_crc ? 1u : 0u);
  // Byte 33 is where IHDR ends: 8 bytes of signature, then 4 of length, 4 of type, 13 of data and
  // 4 of CRC.
  png.insert(33, big_endian(static_cast<uint32_t>(data.size())) + type + data + big_endian(crc));
  return png;
}

TEST_F(BadInputTest, MessagesAndFailuresComeInTheOrderOfTheInputs) {
  const std::string png = read_bytes(dir.file("a.png"));
  // Files that decode but make the PNG library print a warning, each its own.
  write_bytes(dir.file("text-crc.png"),
              with_chunk(png, "tEXt", std::string("Comment\0hi", 10), true));
  // The CRC is right here, so it is the content that draws the warning: the third byte, the month,
  // is 13. The explicit length 7 is needed because the literal begins with NUL bytes and would
  // otherwise make an empty string.
  write_bytes(dir.file("time.png"),
              with_chunk(png, "tIME", std::string("\0\0\x0d\x0d\x0d\x0d\x0d", 7), false));
  write_bytes(dir.file("text.png"), "this is not an image\n");
  const std::string refused = "bad\xFF.png";
  // The content is that of a.png, so only the name can be the reason for refusing it.
  fs::copy_file(dir.file("a.png"), dir.file(refused));
  // Inputs with the same bytes: one decode may stand for both, but what is
  // said stays as for two.
  fs::copy_file(dir.file("time.png"), dir.file("time-copy.png"));
  fs::copy_file(dir.file("text.png"), dir.file("text-copy.png"));
  const std::string text_warning = "libpng warning: tEXt: CRC error\n";
  const std::string time_warning = "libpng warning: Ignoring invalid time value\n";

  struct Case {
    std::string first;
    std::string second;
    Outcome outcome;
    std::string err;   // all of standard error, for reports
    std::string error; // the report's error text, for failed runs
  };
  // Pairs appear in both orders to pin down which input speaks first. With text.png first and the
  // refused name second the run is Failed; swapped, it is Stop, so the first input decides.
  const Case cases[] = {
      {"text-crc.png", "time.png", Outcome::Match, text_warning + time_warning, ""},
      {"time.png", "text-crc.png", Outcome::Match, time_warning + text_warning, ""},
      {"time.png", "b.png", Outcome::Differ, time_warning, ""},
      {"a.png", "time.png", Outcome::Match, time_warning, ""},
      // The first input's failure ends the run: the second is never heard of.
      {"text.png", "time.png", Outcome::Failed, "",
       "the input \"text.png\" could not be decoded as an image"},
      {"text.png", refused, Outcome::Failed, "",
       "the input \"text.png\" could not be decoded as an image"},
      {"text.png", "missing.png", Outcome::Failed, "",
       "the input \"text.png\" could not be decoded as an image"},
      {"missing.png", "text.png", Outcome::Failed, "", "No such file or directory (os error 2)"},
      {"time.png", "text.png", Outcome::Failed, time_warning,
       "the input \"text.png\" could not be decoded as an image"},
      {refused, "text.png", Outcome::Stop, "", ""},
      {"time.png", "time.png", Outcome::Match, time_warning + time_warning, ""},
      {"time.png", "time-copy.png", Outcome::Match, time_warning + time_warning, ""},
      {"text.png", "text-copy.png", Outcome::Failed, "",
       "the input \"text.png\" could not be decoded as an image"},
      {"a.png", refused, Outcome::Stop, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second + ": " + name_of(c.outcome));
    // run_expecting() hands back only the report, while these cases also compare standard error,
    // so the run and its checks are spelled out here.
    remember_inputs();
    const ProcessResult result =
        run_tovarel({"-i", c.first, c.second, "-o", dir.file("out.png")}, dir.path());
    expect_inputs_unchanged();
    if (c.outcome == Outcome::Stop) {
      EXPECT_EQ(result.status, 101) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind("tovarel: Failed to read", 0), 0u) << result.err;
      // A stop leaves no report, so the JSON checks below do not apply.
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    // The whole text is compared, so an empty expectation also proves silence: for text.png with
    // time.png, the second file's warning must not appear.
    EXPECT_EQ(result.err, c.err);
    const auto report = nlohmann::json::parse(result.out, nullptr, false);
    // ASSERT ends the test here, because the checks below read fields that a discarded value does
    // not have.
    ASSERT_FALSE(report.is_discarded()) << result.out;
    EXPECT_EQ(report["success"], c.outcome != Outcome::Failed) << result.out;
    if (c.outcome == Outcome::Failed) {
      EXPECT_NE(report["error"].get<std::string>().find(c.error), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(report["result"]["images_match"], c.outcome == Outcome::Match) << result.out;
    }
  }
}

// A PAM file of the picture in a.png, with an alpha channel when `depth` is 4.
std::string pam_of(const cv::Mat &bgr, int depth) {
  // A text header, then raw samples with no padding: a picture of 32x24 at depth 4 is followed by
  // 32 * 24 * 4 = 3072 bytes.
  std::string pam = "P7\nWIDTH " + std::to_string(bgr.cols) + "\nHEIGHT " +
                    std::to_string(bgr.rows) + "\nDEPTH " + std::to_string(depth) +
                    "\nMAXVAL 255\nTUPLTYPE " + (depth == 4 ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  for (int r = 0; r < bgr.rows; ++r)
    for (int c = 0; c < bgr.cols; ++c) {
      // Reads three 8-bit channels per pixel, so `bgr` must be CV_8UC3.
      const cv::Vec3b p = bgr.at<cv::Vec3b>(r, c);
      // PAM wants red first while OpenCV keeps blue first, hence the reversed indices: a blue
      // pixel (255, 0, 0) is written as 00 00 FF.
      pam += {char(p[2]), char(p[1]), char(p[0])};
      if (depth == 4)
        pam += char(255);
    }
  return pam;
}

TEST_F(BadInputTest, PamWithAlphaIsRefusedRatherThanReadFromUninitialisedMemory) {
  const cv::Mat picture = testing::read_image(dir.file("a.png"));
  write_bytes(dir.file("rgb.pam"), pam_of(picture, 3));
  write_bytes(dir.file("rgba.pam"), pam_of(picture, 4));
  // The three-channel form has to be accepted first; this ties the refusal below to the alpha
  // channel and not to the PAM format.
  run_expecting({"-i", "rgb.pam", "rgb.pam"}, Outcome::Match);
  const auto report = run_expecting({"-i", "a.png", "rgba.pam"}, Outcome::Failed);
  if (report.contains("error")) {
    EXPECT_EQ(report["error"], "the input \"rgba.pam\" could not be decoded as an image");
  }
}

TEST_F(BadInputTest, TinyDeepAndGreyImages) {
  struct Case {
    std::string name;
    cv::Mat first;
    cv::Mat second;
    Outcome outcome;
  };
  cv::Mat one(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  // Differs from `one` by a single step in a single channel, which must already count as a
  // difference.
  cv::Mat other_one(1, 1, CV_8UC3, cv::Scalar(1, 2, 4));
  cv::Mat line = testing::random_image(1, 10000, CV_8UC3, 2);
  // Copying a cv::Mat shares its pixels; without clone() the change below would alter both images.
  cv::Mat other_line = line.clone();
  // Inverting a byte always changes it (v becomes 255 - v). Only the very last pixel differs, so a
  // comparison that stopped early would call these images equal.
  other_line.at<cv::Vec3b>(0, 9999)[0] ^= 0xFF;
  // 16-bit samples whose low byte stays below 128, so that any reduction to
  // 8 bits (by shifting or by rounding) gives the high byte.
  const cv::Mat deep_as_bytes = testing::random_image(8, 8, CV_8UC3, 8);
  cv::Mat low_bits(8, 8, CV_16UC3);
  // The upper bound is exclusive: values run from 0 to 127.
  cv::randu(low_bits, 0, 128);
  cv::Mat deep;
  // Each byte moves to the high half: 200 becomes 51200, and with a low part of 100, 51300, which
  // gives 200 again both by shifting and by rounding 51300 / 256. The largest sum, 65280 + 127 =
  // 65407, still fits in 16 bits.
  deep_as_bytes.convertTo(deep, CV_16U, 256);
  deep += low_bits;
  cv::Mat grey = testing::random_image(8, 8, CV_8UC1, 3);
  // reshape(3, 10000) views the same pixels as 10000 rows of one, so the tall pair holds the wide
  // pair's data. `grey + 1` saturates: samples at 255 stay, the others move by one.
  const Case cases[] = {
      {"1x1 same", one, one, Outcome::Match},
      {"1x1 different", one, other_one, Outcome::Differ},
      {"1x10000 different", line, other_line, Outcome::Differ},
      {"10000x1 different", line.reshape(3, 10000), other_line.reshape(3, 10000), Outcome::Differ},
      {"16-bit and its 8-bit form", deep, deep_as_bytes, Outcome::Match},
      {"grey and shifted grey", grey, grey + 1, Outcome::Differ},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_image(dir.file("first.png"), c.first);
    write_image(dir.file("second.png"), c.second);
    const auto report =
        run_expecting({"-i", "first.png", "second.png", "-o", "out.png"}, c.outcome);
    // The difference image has the inputs' size and three 8-bit channels, for the grey pair as
    // well.
    if (c.outcome == Outcome::Differ && report.contains("result")) {
      const cv::Mat written = testing::read_image(dir.file("out.png"));
      EXPECT_EQ(written.size(), c.first.size());
      EXPECT_EQ(written.type(), CV_8UC3);
    }
  }
}

TEST_F(BadInputTest, UnusualPathsStayOneValidJsonLine) {
  for (const std::string name :
       {"with space.png", "quote\".png", "back\\slash.png", "line\nfeed.png", "tab\t.png",
        "caf\xC3\xA9 \xE6\x97\xA5.png", "apos'.png"}) {
    SCOPED_TRACE(name);
    fs::copy_file(dir.file("b.png"), dir.file(name), fs::copy_options::overwrite_existing);
    // Each name is tried as an input and, behind "out ", as an output; that prefix also keeps the
    // written file out of the remembered inputs.
    const auto report = run_expecting({"-i", "a.png", name, "-o", "out " + name}, Outcome::Differ);
    if (report.contains("result")) {
      // The parsed value is compared, so quotes, backslashes and control characters must survive
      // JSON escaping unchanged. canonical() throws if the file does not exist, so this also needs
      // the output to have been written.
      EXPECT_EQ(report["result"]["output_filepath"],
                fs::canonical(dir.file("out " + name)).string());
    }
  }
}

TEST_F(BadInputTest, PathsThatAreNotUtf8) {
  const std::string name = "bad\xFF.png";
  fs::copy_file(dir.file("a.png"), dir.file(name));
  // The imaging layer takes paths as UTF-8 text: such an input is refused.
  run_expecting({"-i", name, "a.png"}, Outcome::Stop);
  // Unlike a refused input, a refused output path is answered with a report and status 0.
  const auto report = run_expecting({"-i", "a.png", "b.png", "-o", "out\xFF.png"}, Outcome::Failed);
  if (report.contains("error")) {
    // The doubled backslash means the message holds the four characters \xFF in place of the raw
    // byte, which could not stand in valid JSON.
    EXPECT_EQ(report["error"], "invalid path: \"out\\xFF.png\"");
  }
}

TEST_F(BadInputTest, OutputPathsThatCannotBeWritten) {
  fs::create_directory(dir.file("folder"));
  struct Case {
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {"folder", "could not find a writer for the specified extension"},
      {"folder/", "could not find a writer for the specified extension"},
      {"missing/out.png", R"(Unknown error: "Unable to save this image to disk")"},
      {"out.unknownext", "could not find a writer for the specified extension"},
      {"", "could not find a writer for the specified extension"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    // The two inputs differ, so there is a difference image to save and the output path comes into
    // play.
    const auto report = run_expecting({"-i", "a.png", "b.png", "-o", c.output}, Outcome::Failed);
    if (report.contains("error")) {
      EXPECT_NE(report["error"].get<std::string>().find(c.error), std::string::npos)
          << report.dump();
    }
  }
  // Nothing was left behind.
  EXPECT_FALSE(fs::exists(dir.file("out.unknownext")));
  // expect_inputs_unchanged() looks only at files remembered before the run and would not notice
  // new ones, so leftovers need checks of their own.
  EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

// The output path is also the second input. Only b.png is exempt from the comparison, given as a
// full path to equal its key; a.png must still be untouched.
TEST_F(BadInputTest, OutputNamingAnInputReplacesOnlyThatInput) {
  const auto report =
      run_expecting({"-i", "a.png", "b.png", "-o", "b.png"}, Outcome::Differ, dir.file("b.png"));
  if (report.contains("result")) {
    EXPECT_EQ(report["result"]["output_filepath"], fs::canonical(dir.file("b.png")).string());
  }
  // What was written is the difference image, of the inputs' size.
  EXPECT_EQ(testing::read_image(dir.file("b.png")).size(), cv::Size(32, 24));
}

TEST_F(BadInputTest, BadMasks) {
  write_bytes(dir.file("text-mask.png"), "no mask here");
  // 5x5 against pictures of 32x24: this mask decodes, so it fails on its size instead.
  write_image(dir.file("small-mask.png"), cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(255)));
  fs::create_directory(dir.file("folder"));
  // White with alpha 0 everywhere. If transparency hid pixels, the blue square could be masked
  // away and the pair would no longer differ.
  cv::Mat alpha_mask(24, 32, CV_8UC4, cv::Scalar(255, 255, 255, 0));
  write_image(dir.file("alpha-mask.png"), alpha_mask);

  struct Case {
    std::string mask;
    Outcome outcome;
    std::string error;
  };
  // A mask that does not exist stops the program, while one that exists but cannot be used gives a
  // failed report; a folder counts among the latter.
  const Case cases[] = {
      {"missing-mask.png", Outcome::Stop, ""},
      {"text-mask.png", Outcome::Failed, R"(the mask "text-mask.png" could not be decoded)"},
      {"folder", Outcome::Failed, R"(the mask "folder" could not be decoded)"},
      {"small-mask.png", Outcome::Failed, "orig->size() == mask->size()"},
      // Transparency plays no part: white colours keep every pixel.
      {"alpha-mask.png", Outcome::Differ, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    const auto report =
        run_expecting({"-i", "a.png", "b.png", "--mask", c.mask, "-o", "out.png"}, c.outcome);
    if (c.outcome == Outcome::Failed && report.contains("error")) {
      EXPECT_NE(report["error"].get<std::string>().find(c.error), std::string::npos)
          << report.dump();
    }
  }
}

} // namespace
} // namespace tovarel
