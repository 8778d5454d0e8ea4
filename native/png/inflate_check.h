// Whether zlib would inflate a deflate stream, without inflating it.
//
// Internal to native/.
#ifndef TOVAREL_NATIVE_INFLATE_CHECK_H
#define TOVAREL_NATIVE_INFLATE_CHECK_H

#include <cstddef>
#include <cstdint>

// True when zlib 1.2's inflate would decode the raw deflate data in
// `deflate` without an error, its last block ending in the last of the
// `size` bytes, into exactly `output_size` bytes, with every match reaching
// back no further than the bytes before it.
//
// libdeflate decodes every stream zlib decodes into the same bytes, but
// also some that zlib refuses: lengths from codes 286 and 287 and distances
// from codes 30 and 31, more than 286 length or 30 distance codes, a code
// lengths code that is incomplete, repeated code lengths that run past the
// end, and the unused half of a one-codeword code. Walking the codes here
// costs about as much as libdeflate's inflate, far less than zlib's.
bool zlib_would_inflate(const uint8_t *deflate, size_t size, size_t output_size);

#endif
