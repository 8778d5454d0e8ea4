// The PNG fast reader against cv::imread(path, IMREAD_COLOR), file by file:
// every colour type and bit depth, Adam7, the ancillary chunks that libpng
// or imread act on or warn about, IDAT data split at every kind of boundary,
// zlib's settings, damaged chunks and streams, and files written by OpenCV.
// For each file the reader must give imread's exact pixels or decline, and
// it must take the files it is made for; cv_imread must give imread's result
// for every file, taken or not.
#include "native/cv_abi.h"
#include "native/png/png_fast_decode.h"
#include "tests/support/deflate_bits.h"
#include "tests/support/images.h"
#include "tests/support/png_files.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace tovarel::testing {
namespace {

enum class Reader { fast, opencv };

struct Case {
  std::string name;
  std::string file;
  Reader expected;
};

bool identical(const cv::Mat &a, const cv::Mat &b) {
  if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type())
    return false;
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
      return false;
  return true;
}

void expect_like_imread(const std::vector<Case> &cases) {
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("image.png");
    write_bytes(path, c.file);
    const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);

    cv::Mat fast;
    std::vector<uint8_t> bytes(c.file.begin(), c.file.end());
    const bool taken = png_fast_decode(bytes.data(), bytes.size(), fast);
    EXPECT_EQ(taken, c.expected == Reader::fast);
    if (taken) {
      ASSERT_FALSE(expected.empty()) << "OpenCV cannot read a file the fast reader took";
      EXPECT_TRUE(identical(fast, expected)) << "pixels differ from imread's";
      // A whole matrix, as imread's: OpenCV's filters take no border pixels
      // from beyond it, and the program may crop and reuse it.
      EXPECT_TRUE(fast.isContinuous());
      EXPECT_FALSE(fast.isSubmatrix());
      cv::Size whole;
      cv::Point offset;
      fast.locateROI(whole, offset);
      EXPECT_EQ(whole, fast.size());
      EXPECT_EQ(offset, cv::Point(0, 0));
    } else {
      EXPECT_TRUE(fast.empty()) << "a declined file left an image behind";
    }

    const std::unique_ptr<cv::Mat, decltype(&cv_mat_drop)> read(cv_imread(path.c_str(), 1),
                                                                cv_mat_drop);
    EXPECT_TRUE(identical(*read, expected)) << "cv_imread differs from imread";
  }
}

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string zlib_of(const std::string &text) {
  uLongf size = compressBound(uLong(text.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef *>(out.data()), &size,
           reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()));
  out.resize(size);
  return out;
}

const std::string kText("Comment\0a screenshot", 20);
const std::string kTime("\x07\xea\x0c\x0f\x0c\x1e\x00", 7); // 2026-12-15 12:30:00
const std::string kPhys = be32(3780) + be32(3780) + std::string(1, '\1');
// Big-endian EXIF with one entry: orientation 6, which imread turns into a
// rotation by 90 degrees.
const std::string kExifRotated("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0",
                               26);

TEST(PngFastDecode, EveryColourTypeAndDepthAsImread) {
  struct Kind {
    int colour;
    std::vector<int> depths;
  };
  const std::vector<Kind> kinds = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  std::vector<Case> cases;
  for (const Kind &kind : kinds)
    for (const int depth : kind.depths)
      for (const bool interlaced : {false, true}) {
        const bool ours = (kind.colour == 2 || kind.colour == 6) && depth == 8 && !interlaced;
        cases.push_back(
            {"colour " + std::to_string(kind.colour) + ", depth " + std::to_string(depth) +
                 (interlaced ? ", Adam7" : ""),
             make_png({.depth = depth, .colour = kind.colour, .interlaced = interlaced}),
             ours ? Reader::fast : Reader::opencv});
      }
  expect_like_imread(cases);
}

TEST(PngFastDecode, ShapesAndRowFiltersAsImread) {
  // Each row uses the next of the five filters, so every shape below
  // undoes all of them, over rows of one pixel and single rows too.
  std::vector<Case> cases;
  for (const int colour : {2, 6})
    for (const auto &[width, height] : std::vector<std::pair<uint32_t, uint32_t>>{
             {1, 1}, {1, 37}, {53, 1}, {2, 2}, {7, 13}, {64, 64}, {333, 41}})
      cases.push_back(
          {"colour " + std::to_string(colour) + ", " + std::to_string(width) + " x " +
               std::to_string(height),
           make_png(
               {.width = width, .height = height, .colour = colour, .seed = width * 31 + height}),
           Reader::fast});
  expect_like_imread(cases);
}

TEST(PngFastDecode, AncillaryChunksAsImread) {
  const auto before = [](std::vector<PngChunk> chunks, int colour = 2) {
    return make_png({.colour = colour, .before = std::move(chunks)});
  };
  const auto after = [](std::vector<PngChunk> chunks) {
    return make_png({.after = std::move(chunks)});
  };
  const std::string chrm = be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) +
                           be32(60000) + be32(15000) + be32(6000);
  const std::string iccp = std::string("icc\0\0", 5) + zlib_of(std::string(200, 'x'));
  const std::vector<Case> cases = {
      // Read by libpng without a word, and changing no sample.
      {"tEXt", before({{"tEXt", kText}}), Reader::fast},
      {"tEXt after the data", after({{"tEXt", kText}}), Reader::fast},
      {"tEXt with an empty keyword", before({{"tEXt", std::string("\0text", 5)}}), Reader::fast},
      {"three tEXt either side",
       make_png({.before = {{"tEXt", kText}, {"tEXt", kText}, {"tEXt", kText}},
                 .after = {{"tEXt", kText}, {"tEXt", kText}, {"tEXt", kText}}}),
       Reader::fast},
      {"tIME", before({{"tIME", kTime}}), Reader::fast},
      {"tIME after the data", after({{"tIME", kTime}}), Reader::fast},
      {"pHYs", before({{"pHYs", kPhys}}), Reader::fast},
      {"pHYs, tIME and tEXt in RGBA",
       before({{"pHYs", kPhys}, {"tIME", kTime}, {"tEXt", kText}}, 6), Reader::fast},
      // Acted on, checked with possible warnings, or read in ways not
      // redone here.
      {"tRNS in RGB", before({{"tRNS", std::string("\0\1\0\2\0\3", 6)}}), Reader::opencv},
      {"gAMA", before({{"gAMA", be32(45455)}}), Reader::opencv},
      {"sRGB", before({{"sRGB", std::string(1, '\0')}}), Reader::opencv},
      {"cHRM", before({{"cHRM", chrm}}), Reader::opencv},
      {"iCCP", before({{"iCCP", iccp}}), Reader::opencv},
      {"eXIf with a rotation", before({{"eXIf", kExifRotated}}), Reader::opencv},
      {"eXIf after the data", after({{"eXIf", kExifRotated}}), Reader::opencv},
      {"sBIT", before({{"sBIT", "\5\5\5"}}), Reader::opencv},
      {"bKGD", before({{"bKGD", std::string("\0\1\0\2\0\3", 6)}}), Reader::opencv},
      {"suggested palette in RGB", before({{"PLTE", std::string(6, '\7')}}), Reader::opencv},
      {"zTXt", before({{"zTXt", std::string("Comment\0\0", 9) + zlib_of("hello")}}),
       Reader::opencv},
      {"iTXt", before({{"iTXt", std::string("Title\0\0\0en\0Title\0Hi", 20)}}), Reader::opencv},
      {"private ancillary chunk", before({{"prVt", "data"}}), Reader::opencv},
      {"unknown critical chunk", before({{"CRIT", "data"}}), Reader::opencv},
      // What libpng warns about in chunks it otherwise ignores.
      {"pHYs after the data", after({{"pHYs", kPhys}}), Reader::opencv},
      {"pHYs twice", before({{"pHYs", kPhys}, {"pHYs", kPhys}}), Reader::opencv},
      {"pHYs too short", before({{"pHYs", kPhys.substr(0, 8)}}), Reader::opencv},
      {"tIME twice", make_png({.before = {{"tIME", kTime}}, .after = {{"tIME", kTime}}}),
       Reader::opencv},
      {"tIME in month 13", before({{"tIME", std::string("\x07\xea\x0d\x01\0\0\0", 7)}}),
       Reader::opencv},
      {"tIME with a second past 60", before({{"tIME", std::string("\x07\xea\x01\x01\0\0\x3d", 7)}}),
       Reader::opencv},
      {"bad CRC in tEXt", before({{"tEXt", kText, true}}), Reader::opencv},
      {"bad CRC in tEXt after the data", after({{"tEXt", kText, true}}), Reader::opencv},
      {"bad CRC in tIME", before({{"tIME", kTime, true}}), Reader::opencv},
  };
  expect_like_imread(cases);
}

TEST(PngFastDecode, IdatSplitsAsImread) {
  const auto split = [](std::vector<long> cuts) {
    return make_png({.width = 40, .height = 30, .cuts = std::move(cuts)});
  };
  const std::vector<Case> cases = {
      {"one chunk", split({}), Reader::fast},
      {"every byte its own chunk", make_png({.width = 40, .height = 30, .every = 1}), Reader::fast},
      {"chunks of 7 bytes", make_png({.width = 40, .height = 30, .every = 7}), Reader::fast},
      {"inside the zlib header", split({1}), Reader::fast},
      {"after the zlib header", split({2}), Reader::fast},
      {"the Adler-32 alone", split({-4}), Reader::fast},
      {"inside the Adler-32", split({-2}), Reader::fast},
      {"in the middle", split({100, 500}), Reader::fast},
      {"an empty chunk first", split({0}), Reader::fast},
      {"an empty chunk between", split({100, 100}), Reader::fast},
      {"an empty chunk last", split({kEnd}), Reader::fast},
      {"empty chunks everywhere", split({0, 0, 2, 2, 100, 100, -4, kEnd, kEnd}), Reader::fast},
      {"an IDAT after a tEXt that follows the data",
       make_png({.after = {{"tEXt", kText}, {"IDAT", ""}}}), Reader::opencv},
      {"data in an IDAT after a tEXt", make_png({.after = {{"tEXt", kText}, {"IDAT", "x"}}}),
       Reader::opencv},
      {"no IDAT",
       make_png({.edit_file =
                     [](std::string &f) {
                       const size_t at = f.find("IDAT") - 4;
                       f.erase(at, f.find("IEND") - 4 - at);
                     }}),
       Reader::opencv},
  };
  expect_like_imread(cases);
}

TEST(PngFastDecode, ZlibSettingsAsImread) {
  std::vector<Case> cases;
  for (const int level : {0, 1, 6, 9})
    cases.push_back({"level " + std::to_string(level), make_png({.level = level}), Reader::fast});
  for (const auto &[name, strategy] :
       std::vector<std::pair<std::string, int>>{{"filtered", Z_FILTERED},
                                                {"Huffman only", Z_HUFFMAN_ONLY},
                                                {"RLE", Z_RLE},
                                                {"fixed codes", Z_FIXED}})
    cases.push_back(
        {name, make_png({.width = 90, .height = 40, .strategy = strategy}), Reader::fast});
  // zlib inflates with the window the header names and refuses matches
  // beyond it; a small window is taken only when the whole image fits in
  // it. 7 x 5 RGB is 110 bytes of rows, 90 x 40 is 10,840.
  for (const int bits : {9, 12, 14})
    for (const auto &[width, height] : std::vector<std::pair<uint32_t, uint32_t>>{{7, 5}, {90, 40}})
      cases.push_back(
          {std::to_string(width) + " x " + std::to_string(height) + " in a " +
               std::to_string(1 << bits) + "-byte window",
           make_png({.width = width, .height = height, .window_bits = bits}),
           (size_t(width) * 3 + 1) * height <= (1u << bits) ? Reader::fast : Reader::opencv});
  cases.push_back({"preset dictionary", make_png({.preset_dictionary = true}), Reader::opencv});
  expect_like_imread(cases);
}

TEST(PngFastDecode, DamagedFilesAsImread) {
  const auto file_edit = [](std::function<void(std::string &)> edit) {
    return make_png({.width = 40, .height = 30, .edit_file = std::move(edit)});
  };
  const auto stream_edit = [](std::function<void(std::string &)> edit) {
    return make_png({.width = 40, .height = 30, .edit_stream = std::move(edit)});
  };
  const auto crc = [&](const std::string &type) {
    return file_edit([type](std::string &f) { break_crc(f, type); });
  };
  const auto filter_at_row = [](int value) {
    return [value](std::string &stream) {
      // Re-deflate the rows with row 3's filter byte replaced.
      uLongf size = 30 * 121;
      std::string raw(size, '\0');
      uncompress(reinterpret_cast<Bytef *>(raw.data()), &size,
                 reinterpret_cast<const Bytef *>(stream.data()), uLong(stream.size()));
      raw[3 * 121] = char(value);
      stream = zlib_of(raw);
    };
  };
  const std::vector<Case> cases = {
      {"bad CRC in IHDR", crc("IHDR"), Reader::opencv},
      {"bad CRC in IDAT", crc("IDAT"), Reader::opencv},
      {"bad CRC in IEND", crc("IEND"), Reader::opencv},
      {"bad Adler-32", stream_edit([](std::string &s) { s.back() = char(s.back() ^ 1); }),
       Reader::opencv},
      {"stream without its Adler-32", stream_edit([](std::string &s) { s.resize(s.size() - 4); }),
       Reader::opencv},
      {"stream cut in the middle", stream_edit([](std::string &s) { s.resize(s.size() / 2); }),
       Reader::opencv},
      {"bytes after the stream", stream_edit([](std::string &s) { s += "junk"; }), Reader::opencv},
      {"a row more than the header says", make_png({.width = 40, .height = 30, .extra_rows = 1}),
       Reader::opencv},
      {"a row less than the header says", make_png({.width = 40, .height = 30, .extra_rows = -1}),
       Reader::opencv},
      {"filter type 5", stream_edit(filter_at_row(5)), Reader::opencv},
      {"filter type 4 put back", stream_edit(filter_at_row(4)), Reader::fast},
      // One black row of 86 pixels: a literal 0 for the filter byte, then
      // 258 zeros as one match through the fixed code's length code 285,
      // or through 286, which libdeflate takes for 258 too but zlib refuses.
      {"fixed code 285",
       make_png({.width = 86,
                 .height = 1,
                 .edit_stream =
                     [](std::string &s) {
                       s = std::string("\x78\x01\x63\x18\x05\x00\x01\x03\x00\x01", 10);
                     }}),
       Reader::fast},
      {"fixed code 286",
       make_png({.width = 86,
                 .height = 1,
                 .edit_stream =
                     [](std::string &s) {
                       s = std::string("\x78\x01\x63\x18\x03\x00\x01\x03\x00\x01", 10);
                     }}),
       Reader::opencv},
      {"data after IEND", file_edit([](std::string &f) { f += "trailing"; }), Reader::opencv},
      {"a second IEND", file_edit([](std::string &f) { f += png_chunk("IEND", ""); }),
       Reader::opencv},
      {"IEND with data", file_edit([](std::string &f) {
         f.resize(f.size() - 12);
         f += png_chunk("IEND", "x");
       }),
       Reader::opencv},
      {"no IEND", file_edit([](std::string &f) { f.resize(f.size() - 12); }), Reader::opencv},
      {"cut inside IEND", file_edit([](std::string &f) { f.resize(f.size() - 3); }),
       Reader::opencv},
      {"cut inside the data", file_edit([](std::string &f) { f.resize(f.size() / 2); }),
       Reader::opencv},
      {"signature only", "\x89PNG\r\n\x1a\n", Reader::opencv},
      {"IHDR of 14 bytes", file_edit([](std::string &f) {
         f.replace(8, 25, png_chunk("IHDR", f.substr(16, 13) + "x"));
       }),
       Reader::opencv},
      {"filter method 1", file_edit([](std::string &f) {
         f.replace(8, 25, png_chunk("IHDR", f.substr(16, 11) + "\1\0"));
       }),
       Reader::opencv},
      {"zero width", file_edit([](std::string &f) {
         f.replace(8, 25, png_chunk("IHDR", be32(0) + f.substr(20, 9)));
       }),
       Reader::opencv},
      // libpng refuses a side over 1,000,000 before reading any data.
      {"a row of 1,000,000 pixels", make_png({.width = 1000000, .height = 1}), Reader::fast},
      {"a row of 1,000,001 pixels", make_png({.width = 1000001, .height = 1}), Reader::opencv},
      {"a column of 1,000,001 pixels", make_png({.width = 1, .height = 1000001}), Reader::opencv},
      {"tEXt before IHDR", file_edit([](std::string &f) { f.insert(8, png_chunk("tEXt", kText)); }),
       Reader::opencv},
  };
  expect_like_imread(cases);
}

// Streams of 64 KiB and more, whose rows are undone while the inflater
// goes on. Rows of noise (filter 0), then a last row of 86 black pixels
// made by a final fixed-code block: a literal 0, then 258 zeros as one
// match through length code 285, or through 286, which libdeflate takes for
// 258 too but zlib refuses. The inflater's answer must count in both, after
// all the rows before the last are undone.
TEST(PngFastDecode, LargeStreamsAsImread) {
  const auto with_last_block = [](const std::string &fixed_block) {
    return [fixed_block](std::string &stream) {
      constexpr int kRows = 300;
      std::string raw;
      unsigned seed = 7;
      for (int y = 0; y < kRows - 1; ++y) {
        raw += '\0';
        for (int x = 0; x < 258; ++x)
          raw += char((seed = seed * 1103515245 + 12345) >> 16);
      }
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
      // Noise does not shrink; stored blocks add 5 bytes to each 16 KiB.
      std::string out(raw.size() + raw.size() / 64 + 1024, '\0');
      z.next_in = reinterpret_cast<Bytef *>(raw.data());
      z.avail_in = uInt(raw.size());
      z.next_out = reinterpret_cast<Bytef *>(out.data());
      z.avail_out = uInt(out.size());
      // A sync flush ends the stream so far on a byte, with no final block.
      deflate(&z, Z_SYNC_FLUSH);
      out.erase(size_t(z.total_out));
      deflateEnd(&z);
      raw += std::string(259, '\0');
      const uLong adler = adler32(adler32(0, nullptr, 0),
                                  reinterpret_cast<const Bytef *>(raw.data()), uInt(raw.size()));
      stream = out + fixed_block + be32(uint32_t(adler));
    };
  };
  const std::vector<Case> cases = {
      {"noise, then fixed code 285",
       make_png({.width = 86,
                 .height = 300,
                 .edit_stream = with_last_block(std::string("\x63\x18\x05\x00", 4))}),
       Reader::fast},
      {"noise, then fixed code 286",
       make_png({.width = 86,
                 .height = 300,
                 .edit_stream = with_last_block(std::string("\x63\x18\x03\x00", 4))}),
       Reader::opencv},
      {"an image of 64 KiB and more", make_png({.width = 600, .height = 400, .seed = 3}),
       Reader::fast},
  };
  for (const Case &c : cases)
    ASSERT_GE(c.file.size(), size_t{64} << 10) << c.name;
  expect_like_imread(cases);
}

// Rows are undone while the stream is inflated, and none may be before the
// last match that reads its bytes: here every match reads from exactly
// 32 KiB back, the farthest deflate reaches, over rows whose every byte is
// a filter type, in three and four channels.
TEST(PngFastDecode, RowsUndoneWhileInflatingAsImread) {
  const auto from_full_window = [](uint32_t width, uint32_t height, int channels) {
    return [=](std::string &stream) {
      std::string raw(32768, '\0');
      std::mt19937 random(width);
      for (char &c : raw)
        c = char(random() % 5);
      while (raw.size() < size_t{height} * (size_t{width} * size_t(channels) + 1))
        raw += raw[raw.size() - 32768];
      const uLong adler = adler32(adler32(0, nullptr, 0),
                                  reinterpret_cast<const Bytef *>(raw.data()), uInt(raw.size()));
      stream = std::string("\x78\x01", 2) + tovarel::testing::deflate_from_full_window(raw) +
               be32(uint32_t(adler));
    };
  };
  const std::vector<Case> cases = {
      {"RGB", make_png({.width = 333, .height = 500, .edit_stream = from_full_window(333, 500, 3)}),
       Reader::fast},
      {"RGBA",
       make_png({.width = 250,
                 .height = 400,
                 .colour = 6,
                 .edit_stream = from_full_window(250, 400, 4)}),
       Reader::fast},
  };
  expect_like_imread(cases);
}

TEST(PngFastDecode, FilesWrittenByOpenCVAsImread) {
  const auto encoded = [](const cv::Mat &image, std::vector<int> params = {}) {
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".png", image, bytes, params));
    return std::string(bytes.begin(), bytes.end());
  };
  cv::Mat flat(300, 200, CV_8UC3, cv::Scalar(10, 200, 30));
  const std::vector<Case> cases = {
      {"random RGB", encoded(random_image(61, 83, CV_8UC3, 1)), Reader::fast},
      {"random RGBA", encoded(random_image(61, 83, CV_8UC4, 2)), Reader::fast},
      {"flat RGB", encoded(flat), Reader::fast},
      {"RGB at level 9",
       encoded(random_image(40, 50, CV_8UC3, 3), {cv::IMWRITE_PNG_COMPRESSION, 9}), Reader::fast},
      {"grey", encoded(random_image(20, 30, CV_8UC1, 4)), Reader::opencv},
      {"16-bit RGB", encoded(cv::Mat(20, 30, CV_16UC3, cv::Scalar(1000, 20000, 65535))),
       Reader::opencv},
      {"bilevel", encoded(random_image(20, 30, CV_8UC1, 5), {cv::IMWRITE_PNG_BILEVEL, 1}),
       Reader::opencv},
  };
  expect_like_imread(cases);
}

} // namespace
} // namespace tovarel::testing

namespace tovarel::testing {
namespace {

// The reader of an open file takes what png_fast_decode takes when the file
// ends with IEND, and declines, having read no further, a file that goes on
// after IEND or stops short of it; cv_imread still gives imread's image.
TEST(PngFastDecode, FromAFileUpToIendOnly) {
  const std::string png = make_png({.width = 40, .height = 30});
  const size_t iend_at = png.size() - 12;
  std::string too_long = png;
  too_long.replace(iend_at - 12 - 4, 4, be32(0x7ffffff0)); // the IDAT's length
  const std::vector<Case> cases = {
      {"ends with IEND", png, Reader::fast},
      {"a tail after IEND", png + std::string(5000, 'x'), Reader::opencv},
      {"a second IEND after IEND", png + png.substr(iend_at), Reader::opencv},
      {"cut inside IEND's CRC", png.substr(0, png.size() - 2), Reader::opencv},
      {"cut before IEND", png.substr(0, iend_at), Reader::opencv},
      {"cut inside the header", png.substr(0, 20), Reader::opencv},
      {"a chunk longer than the file", too_long, Reader::opencv},
      {"a header this reader does not take", make_png({.depth = 16, .colour = 2}), Reader::opencv},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("image.png");
    write_bytes(path, c.file);
    const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    cv::Mat fast;
    const bool taken = png_fast_read(fd, c.file.size(), fast);
    close(fd);
    EXPECT_EQ(taken, c.expected == Reader::fast);
    if (taken) {
      EXPECT_TRUE(identical(fast, expected));
    } else {
      EXPECT_TRUE(fast.empty());
    }
    const std::unique_ptr<cv::Mat, decltype(&cv_mat_drop)> read(cv_imread(path.c_str(), 1),
                                                                cv_mat_drop);
    EXPECT_TRUE(identical(*read, expected)) << "cv_imread differs from imread";
  }
}

// The predictor of each filter as the PNG specification defines it: the
// left (a), upper (b) and upper-left (c) samples.
int predicted(int filter, int a, int b, int c) {
  switch (filter) {
  case 0:
    return 0;
  case 1:
    return a;
  case 2:
    return b;
  case 3:
    return (a + b) / 2;
  default: {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }
  }
}

// Every left (a), upper (b) and upper-left (c) sample, 2^24 triples, three
// to a call of `undo(a, b, c, filtered, got)`, which makes rows whose
// checked pixel has those neighbours and the filtered samples, undoes them
// and puts the checked pixel's samples in `got`: each must be the filtered
// sample plus the predictor of `filter`.
template <class Undo> void expect_every_triple_as_defined(int filter, Undo undo) {
  SCOPED_TRACE("filter " + std::to_string(filter));
  uint64_t wrong = 0;
  for (uint32_t first = 0; first < (1u << 24); first += 3) {
    int a[3], b[3], c[3];
    uint8_t filtered[3], got[3];
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t triple = std::min(first + k, (1u << 24) - 1);
      a[k] = int(triple >> 16);
      b[k] = int(triple >> 8 & 0xff);
      c[k] = int(triple & 0xff);
      filtered[k] = uint8_t(triple * 2654435761u >> 24);
    }
    undo(a, b, c, filtered, got);
    for (int k = 0; k < 3; ++k) {
      const uint8_t want = uint8_t(filtered[k] + predicted(filter, a[k], b[k], c[k]));
      if (got[k] != want && ++wrong <= 5)
        ADD_FAILURE() << "triple " << (first + uint32_t(k)) << ": " << int(got[k]) << " instead of "
                      << int(want);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Each filter against its definition in the PNG specification, on every
// triple. Rows of two pixels: the first, with nothing to its left, is made
// to undo to the wanted left sample, and the second is the one checked.
TEST(PngFastDecode, EveryFilterUndoesEverySampleAsDefined) {
  for (int filter = 1; filter <= 4; ++filter)
    expect_every_triple_as_defined(filter, [filter](const int *a, const int *b, const int *c,
                                                    const uint8_t *filtered, uint8_t *got) {
      uint8_t up[6], row[6];
      for (int k = 0; k < 3; ++k) {
        up[k] = uint8_t(c[k]);
        up[3 + k] = uint8_t(b[k]);
        // The first pixel undoes to its filtered byte plus the predictor of
        // 0 on its left, c above and 0 above-left.
        row[k] = uint8_t(a[k] - predicted(filter, 0, c[k], 0));
        row[3 + k] = filtered[k];
      }
      png_unfilter_rgb(filter, row, up, 6);
      std::memcpy(got, row + 3, 3);
    });
}

// Two Paeth or Average rows undone at once, as the reader undoes them, on
// every triple of the lower row's second pixel: the row above is all zero,
// the upper row undoes to c then b, the lower row's first pixel to a.
TEST(PngFastDecode, TwoRowsAtOnceUndoEverySampleAsDefined) {
  for (const int filter : {3, 4})
    expect_every_triple_as_defined(filter, [filter](const int *a, const int *b, const int *c,
                                                    const uint8_t *filtered, uint8_t *got) {
      uint8_t up[6] = {}, row[6], next[6];
      for (int k = 0; k < 3; ++k) {
        row[k] = uint8_t(c[k]);
        row[3 + k] = uint8_t(b[k] - predicted(filter, c[k], 0, 0));
        next[k] = uint8_t(a[k] - predicted(filter, 0, c[k], 0));
        next[3 + k] = filtered[k];
      }
      png_unfilter_rgb_two_rows(filter, row, next, up, 6);
      std::memcpy(got, next + 3, 3);
    });
}

// Rows of every width up to 70 pixels and of a screen's, seeded, undone a
// row or two at a time against the definition, every sample checked: the
// readers take five pixels at a time from wider loads and stores, so a
// pixel's place in its group of five and in the row's last pixels, and
// rows that lie end to end in memory as the reader's do, all count.
TEST(PngFastDecode, LongRowsUndoneAsDefined) {
  std::mt19937 random(20261218);
  std::vector<size_t> widths(70);
  std::iota(widths.begin(), widths.end(), 1);
  widths.push_back(1920);
  for (int filter = 0; filter <= 4; ++filter)
    for (const size_t width : widths) {
      SCOPED_TRACE("filter " + std::to_string(filter) + ", width " + std::to_string(width));
      const size_t n = 3 * width;
      std::vector<uint8_t> up(n), rows(2 * n);
      for (auto *v : {&up, &rows})
        for (uint8_t &sample : *v)
          sample = uint8_t(random());
      // The definition, a sample at a time.
      std::vector<uint8_t> want = rows;
      for (size_t r = 0; r < 2; ++r) {
        const uint8_t *above = r == 0 ? up.data() : want.data();
        uint8_t *out = want.data() + r * n;
        for (size_t i = 0; i < n; ++i) {
          const int a = i >= 3 ? out[i - 3] : 0, c = i >= 3 ? above[i - 3] : 0;
          out[i] = uint8_t(out[i] + predicted(filter, a, above[i], c));
        }
      }
      std::vector<uint8_t> alone = rows;
      png_unfilter_rgb(filter, alone.data(), up.data(), n);
      png_unfilter_rgb(filter, alone.data() + n, alone.data(), n);
      EXPECT_EQ(alone, want);
      std::vector<uint8_t> together = rows;
      png_unfilter_rgb_two_rows(filter, together.data(), together.data() + n, up.data(), n);
      EXPECT_EQ(together, want);
    }
}

} // namespace
} // namespace tovarel::testing
