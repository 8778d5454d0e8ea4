// The PNG paths against OpenCV's, on the files named on the command line
// (screenshots, bench/compare-peers' drawn corpus):
//   Read/<file>       cv::imread(IMREAD_COLOR) against cv_imread (fast path);
//   Inflate/<file>    the IDAT stream alone: zlib, libdeflate, ISA-L, and the
//                     fast path's own inflating under zlib's rules;
//   Write/<file>      cv::imwrite against cv_imwrite of the decoded picture;
//   Deflate/<file>    its Sub-filtered rows alone: zlib level 1 with Z_RLE (as
//                     OpenCV), libdeflate levels 1 and 2, ISA-L level 1; the
//                     bytes counter is the compressed size;
//   Unfilter/<type>   each row filter undone over 1080 rows of 1920 random
//                     pixels, a row at a time, and Average and Paeth also
//                     two rows at once, as the reader undoes a run of them.
//
//   build-bench/bench/tovarel_png_codec_bench FILE.png... --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include "native/cv_abi.h"
#include "native/png/png_fast_decode.h"
#include "native/png/zlib_inflate.h"

#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// PNG stores integers big-endian. Each byte is widened before its shift, so that a top byte of 128
// or more does not land in an int's sign bit; 00 00 07 80 gives 1920.
uint32_t be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The joined IDAT data of a PNG file and the size of its filtered rows.
struct Stream {
  // Still a whole zlib stream: 2 header bytes, the deflate data and a 4-byte Adler-32.
  std::vector<uint8_t> zlib;
  size_t raw_size = 0;
};

// Walks the chunks from the end of the 8-byte signature. A chunk is a 4-byte length, a 4-byte
// type, the data and a 4-byte CRC, hence 12 bytes besides its data; the CRCs are not checked.
Stream stream_of(const std::vector<uint8_t> &png) {
  Stream s;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(png.data() + at);
    const uint8_t *type = png.data() + at + 4;
    if (std::string(type, type + 4) == "IHDR") {
      const uint32_t width = be32(type + 4), height = be32(type + 8);
      // The colour type is byte 9 of the IHDR data, which starts 4 bytes after the type: 6 is
      // RGBA, 2 is RGB.
      const size_t channels = type[13] == 6 ? 4 : type[13] == 2 ? 3 : 1;
      // Each row has one filter byte before its samples, counted as 8-bit: 1920x1080 in RGB gives
      // 1080 * (1920 * 3 + 1) = 6,221,880 bytes.
      s.raw_size = size_t(height) * (width * channels + 1);
    } else if (std::string(type, type + 4) == "IDAT") {
      // PNG lets a writer cut the stream at any byte between IDAT chunks, so it can be inflated
      // only once their data is joined in file order.
      s.zlib.insert(s.zlib.end(), type + 4, type + 4 + length);
    }
    at += 12 + size_t{length};
  }
  return s;
}

// Builds what a PNG writer hands to its compressor: for each row the filter type 1 (Sub), then
// each sample less the same channel of the pixel to its left, in RGB order.
std::vector<uint8_t> sub_filtered(const cv::Mat &bgr) {
  const size_t row_bytes = size_t(bgr.cols) * 3 + 1;
  std::vector<uint8_t> raw(row_bytes * size_t(bgr.rows));
  for (int y = 0; y < bgr.rows; ++y) {
    const uint8_t *in = bgr.ptr<uint8_t>(y);
    uint8_t *out = raw.data() + size_t(y) * row_bytes;
    *out++ = 1;
    // The index 2 - c swaps blue and red, as OpenCV keeps BGR. The first pixel has no left
    // neighbour, so 0 is subtracted. Differences wrap modulo 256: red 10 after red 250 gives -240,
    // stored as 16.
    for (int x = 0; x < bgr.cols * 3; x += 3)
      for (int c = 0; c < 3; ++c)
        out[x + c] = uint8_t(in[x + 2 - c] - (x > 0 ? in[x - 3 + 2 - c] : 0));
  }
  return raw;
}

// Loads, decodes and filters the file once, outside the timed loops. The benchmarks run after this
// function has returned, so their lambdas hold the path or a shared pointer to the data by value.
void register_file(const std::string &path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::vector<uint8_t> png = bytes_of(path);
  const auto stream = std::make_shared<Stream>(stream_of(png));
  const auto picture = std::make_shared<cv::Mat>(cv::imread(path, cv::IMREAD_COLOR));
  const auto raw = std::make_shared<std::vector<uint8_t>>(sub_filtered(*picture));

  benchmark::RegisterBenchmark(("Read/opencv/" + name).c_str(), [path](benchmark::State &st) {
    for (auto _ : st)
      benchmark::DoNotOptimize(cv::imread(path, cv::IMREAD_COLOR).data);
  });
  benchmark::RegisterBenchmark(("Read/fast/" + name).c_str(), [path](benchmark::State &st) {
    for (auto _ : st)
      cv_mat_drop(cv_imread(path.c_str(), 1));
  });

  benchmark::RegisterBenchmark(("Inflate/zlib/" + name).c_str(), [stream](benchmark::State &st) {
    std::vector<uint8_t> out(stream->raw_size);
    for (auto _ : st) {
      // uncompress reads the buffer's capacity from size and overwrites it with the length it
      // produced, so it is set again for each iteration.
      uLongf size = uLongf(out.size());
      uncompress(out.data(), &size, stream->zlib.data(), uLong(stream->zlib.size()));
    }
  });
  benchmark::RegisterBenchmark(
      ("Inflate/libdeflate/" + name).c_str(), [stream](benchmark::State &st) {
        std::vector<uint8_t> out(stream->raw_size);
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        for (auto _ : st)
          libdeflate_zlib_decompress(d, stream->zlib.data(), stream->zlib.size(), out.data(),
                                     out.size(), nullptr);
        libdeflate_free_decompressor(d);
      });
  benchmark::RegisterBenchmark(("Inflate/isal/" + name).c_str(), [stream](benchmark::State &st) {
    std::vector<uint8_t> out(stream->raw_size);
    for (auto _ : st) {
      inflate_state state;
      isal_inflate_init(&state);
      // Makes ISA-L expect the zlib header and check the trailer. It must follow
      // isal_inflate_init, which resets the field.
      state.crc_flag = ISAL_ZLIB;
      state.next_in = stream->zlib.data();
      state.avail_in = uint32_t(stream->zlib.size());
      state.next_out = out.data();
      state.avail_out = uint32_t(out.size());
      isal_inflate(&state);
    }
  });
  benchmark::RegisterBenchmark(
      ("Inflate/like-zlib/" + name).c_str(), [stream](benchmark::State &st) {
        // inflate_like_zlib is given the bare deflate data: + 2 steps over the zlib header, and -
        // 6 leaves out that header and the 4-byte Adler-32 at the end.
        std::vector<uint8_t> out(stream->raw_size);
        for (auto _ : st)
          benchmark::DoNotOptimize(inflate_like_zlib(
              stream->zlib.data() + 2, stream->zlib.size() - 6, out.data(), stream->raw_size));
      });

  // Both writers write to this one path. It keeps the input's extension, by which cv::imwrite
  // picks the format.
  const std::string out_path =
      (std::filesystem::temp_directory_path() / ("tovarel-bench-" + name)).string();
  benchmark::RegisterBenchmark(
      ("Write/opencv/" + name).c_str(), [picture, out_path](benchmark::State &st) {
        for (auto _ : st)
          cv::imwrite(out_path, *picture);
        st.counters["bytes"] = double(std::filesystem::file_size(out_path));
      });
  benchmark::RegisterBenchmark(
      ("Write/fast/" + name).c_str(), [picture, out_path](benchmark::State &st) {
        for (auto _ : st)
          cv_imwrite(out_path.c_str(), picture.get(), nullptr, 0);
        st.counters["bytes"] = double(std::filesystem::file_size(out_path));
      });

  benchmark::RegisterBenchmark(("Deflate/zlib-1-rle/" + name).c_str(), [raw](benchmark::State &st) {
    std::vector<uint8_t> out(compressBound(uLong(raw->size())));
    size_t size = 0;
    for (auto _ : st) {
      z_stream z{};
      // 15 means a 32 KiB window with a zlib wrapper, 8 is the default memory level, and Z_RLE
      // limits matches to distance 1.
      deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE);
      z.next_in = raw->data();
      z.avail_in = uInt(raw->size());
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      deflate(&z, Z_FINISH);
      size = z.total_out;
      deflateEnd(&z);
    }
    st.counters["bytes"] = double(size);
  });
  for (const int level : {1, 2})
    benchmark::RegisterBenchmark(
        ("Deflate/libdeflate-" + std::to_string(level) + "/" + name).c_str(),
        [raw, level](benchmark::State &st) {
          libdeflate_compressor *c = libdeflate_alloc_compressor(level);
          std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, raw->size()));
          size_t size = 0;
          for (auto _ : st)
            size = libdeflate_zlib_compress(c, raw->data(), raw->size(), out.data(), out.size());
          libdeflate_free_compressor(c);
          st.counters["bytes"] = double(size);
        });
  benchmark::RegisterBenchmark(("Deflate/isal-1/" + name).c_str(), [raw](benchmark::State &st) {
    std::vector<uint8_t> out(raw->size() + raw->size() / 8 + 65536);
    // ISA-L takes its working memory for levels above 0 from the caller; one buffer serves all
    // iterations.
    std::vector<uint8_t> level_buffer(ISAL_DEF_LVL1_DEFAULT);
    size_t size = 0;
    for (auto _ : st) {
      isal_zstream z;
      isal_deflate_init(&z);
      z.level = 1;
      z.level_buf = level_buffer.data();
      z.level_buf_size = uint32_t(level_buffer.size());
      z.gzip_flag = IGZIP_ZLIB;
      // The whole input goes in with this one call, so the stream is closed with its trailer and
      // total_out is the full compressed size.
      z.end_of_stream = 1;
      z.next_in = raw->data();
      z.avail_in = uint32_t(raw->size());
      z.next_out = out.data();
      z.avail_out = uint32_t(out.size());
      isal_deflate(&z);
      size = z.total_out;
    }
    st.counters["bytes"] = double(size);
  });
}

void register_unfilter() {
  constexpr size_t kSamples = 1920 * 3;
  constexpr int kRows = 1080;
  // The extra row serves as the row above the first one undone. The rows hold no filter byte, as
  // the filter is passed as an argument.
  auto filtered = std::make_shared<std::vector<uint8_t>>(kSamples * (kRows + 1));
  std::mt19937 random(1080);
  for (uint8_t &sample : *filtered)
    sample = uint8_t(random());
  const auto undo = [filtered](int filter, bool two_at_once) {
    return [filtered, filter, two_at_once](benchmark::State &st) {
      std::vector<uint8_t> rows(filtered->size());
      for (auto _ : st) {
        // The rows are undone in place, so each iteration needs the filtered bytes again; copying
        // them back is left out of the time.
        st.PauseTiming();
        rows = *filtered;
        st.ResumeTiming();
        // Row 0 is the row above the first, already undone.
        for (int y = 1; y <= kRows; y += two_at_once ? 2 : 1) {
          // With two_at_once, y runs 1, 3, ... 1079 and the last pair is rows 1079 and 1080. An
          // odd kRows would leave its last row to the one-row call.
          uint8_t *row = rows.data() + size_t(y) * kSamples;
          if (two_at_once && y + 1 <= kRows)
            png_unfilter_rgb_two_rows(filter, row, row + kSamples, row - kSamples, kSamples);
          else
            png_unfilter_rgb(filter, row, row - kSamples, kSamples);
        }
        benchmark::DoNotOptimize(rows.data());
      }
      st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSamples) * kRows);
    };
  };
  // Indexed by PNG's filter type number. Type 0 leaves a row as it is, so the loop starts at 1.
  const char *names[] = {"none", "sub", "up", "average", "paeth"};
  for (int filter = 1; filter <= 4; ++filter)
    benchmark::RegisterBenchmark((std::string("Unfilter/") + names[filter]).c_str(),
                                 undo(filter, false));
  benchmark::RegisterBenchmark("Unfilter/average-two-rows", undo(3, true));
  benchmark::RegisterBenchmark("Unfilter/paeth-two-rows", undo(4, true));
}

} // namespace

int main(int argc, char **argv) {
  // As the program does, for OpenCV's reader and writer alike.
  cv_use_page_allocator();
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i)
    register_file(argv[i]);
  register_unfilter();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
