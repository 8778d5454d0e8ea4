// Fuzzes the inflating under zlib's rules against zlib itself: for any
// deflate data and output size, inflate_like_zlib must take the data
// exactly when zlib inflates the whole of it into that many bytes, and then
// write zlib's bytes.
//
// Byte 0 of the input chooses the output size: with bit 0 set, the size
// zlib's inflate reaches (so that streams zlib takes are met as often as
// those it refuses); otherwise bytes 1-2, big-endian. The rest of the
// input is raw deflate data.
//
// The data are inflated a second time, told how far the output has come
// (every byte, or every 4 KiB with bit 1 of byte 0 set), scribbling over
// every byte more than 32 KiB behind each time: the answer must be the
// same, and the bytes too once the scribbles are undone.
#include "native/png/zlib_inflate.h"
#include "tests/fuzz/fuzz_target.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Bigger outputs need more input than the fuzzer's inputs mostly hold.
constexpr size_t kMostOutput = size_t{1} << 18;

struct Inflated {
  bool ended = false; // the stream's last block ended with all the data read
  size_t size = 0;
  const Bytef *bytes = nullptr;
};

Inflated zlib_inflate(const uint8_t *data, size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK)
    abort();
  // Left unset: zeroing it would take most of the fuzzer's time.
  static const std::unique_ptr<Bytef[]> out(new Bytef[kMostOutput + 1]);
  z.next_in = const_cast<Bytef *>(data);
  z.avail_in = uInt(size);
  z.next_out = out.get();
  z.avail_out = uInt(kMostOutput + 1);
  const int status = inflate(&z, Z_FINISH);
  const Inflated result{status == Z_STREAM_END && z.avail_in == 0, size_t(z.total_out), out.get()};
  inflateEnd(&z);
  return result;
}

// Each time it is told, scribbles over the output's bytes more than 32 KiB
// behind, keeping what they were.
struct Scribbler {
  uint8_t *out;
  uint8_t *kept;
  size_t scribbled = 0;
  static void tell(void *self, size_t produced) {
    auto &s = *static_cast<Scribbler *>(self);
    for (; s.scribbled + (size_t{1} << 15) < produced; ++s.scribbled) {
      s.kept[s.scribbled] = s.out[s.scribbled];
      s.out[s.scribbled] = uint8_t(0xa5 ^ s.scribbled);
    }
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3)
    return 0;
  const uint8_t *deflate = data + 3;
  const size_t length = size - 3;
  const Inflated zlib = zlib_inflate(deflate, length);
  const size_t output_size =
      (data[0] & 1) != 0 ? zlib.size : size_t{data[1]} << 8 | size_t{data[2]};
  const bool zlib_takes = zlib.ended && zlib.size == output_size;
  // Exactly the output's size, where the sanitizers see any write past it.
  const std::unique_ptr<uint8_t[]> out(new uint8_t[output_size]);
  if (inflate_like_zlib(deflate, length, out.get(), output_size) != zlib_takes) {
    fprintf(stderr, "zlib %s %zu bytes of output, the inflating says the opposite\n",
            zlib_takes ? "takes" : "refuses", output_size);
    abort();
  }
  if (zlib_takes && output_size > 0 && std::memcmp(out.get(), zlib.bytes, output_size) != 0) {
    fprintf(stderr, "zlib and the inflating give other bytes\n");
    abort();
  }
  const std::unique_ptr<uint8_t[]> told(new uint8_t[output_size]);
  const std::unique_ptr<uint8_t[]> kept(new uint8_t[output_size]);
  Scribbler scribbler{told.get(), kept.get()};
  const size_t every = (data[0] & 2) != 0 ? 4096 : 1;
  if (inflate_like_zlib(deflate, length, told.get(), output_size,
                        {&Scribbler::tell, &scribbler, every}) != zlib_takes) {
    fprintf(stderr, "told how far it has come, the inflating answers otherwise\n");
    abort();
  }
  if (zlib_takes && output_size > 0) {
    std::memcpy(told.get(), kept.get(), scribbler.scribbled);
    if (std::memcmp(told.get(), zlib.bytes, output_size) != 0) {
      fprintf(stderr, "told how far it has come, the inflating reads bytes 32 KiB behind\n");
      abort();
    }
  }
  return 0;
}
