// Inflating a deflate stream under zlib's rules.
//
// Internal to native/.
#ifndef TOVAREL_NATIVE_ZLIB_INFLATE_H
#define TOVAREL_NATIVE_ZLIB_INFLATE_H

#include <cstddef>
#include <cstdint>

// Inflates the raw deflate data in `deflate` into `out` and returns true
// exactly when zlib 1.2's inflate would decode it without an error, its last
// block ending in the last of the `size` bytes, into exactly `output_size`
// bytes, with every match reaching back no further than the bytes before
// it; the bytes written are then zlib's. On false, `out` holds whatever was
// written before the error.
//
// libdeflate decodes every stream zlib decodes into the same bytes, but
// also some that zlib refuses: lengths from codes 286 and 287 and distances
// from codes 30 and 31, more than 286 length or 30 distance codes, a code
// lengths code that is incomplete, repeated code lengths that run past the
// end, and the unused half of a one-codeword code. Checking those rules
// while inflating costs one pass over the codes instead of two.
bool inflate_like_zlib(const uint8_t *deflate, size_t size, uint8_t *out, size_t output_size);

// Told how far the output has come while it is inflated.
struct InflateProgress {
  // Called with the count of bytes produced so far, at the end of every
  // block but the last and, within a block, whenever at least `every` more
  // have been produced (short of the output's last few hundred bytes):
  // those bytes are final, and the inflater reads none of them that lies
  // more than 32 KiB before the count of any later call, or of the end.
  void (*reached)(void *context, size_t produced);
  void *context;
  size_t every;
};

// inflate_like_zlib, telling `progress` as it goes.
bool inflate_like_zlib(const uint8_t *deflate, size_t size, uint8_t *out, size_t output_size,
                       const InflateProgress &progress);

#endif
