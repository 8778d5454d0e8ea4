// A fast reader for the PNG files that browsers and screenshot tools write.
//
// Internal to native/ (and the tests): it includes OpenCV, so imaging/ and
// src/ never see it.
#ifndef TOVAREL_NATIVE_PNG_FAST_DECODE_H
#define TOVAREL_NATIVE_PNG_FAST_DECODE_H

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

// Decodes the PNG file held in `bytes` into `image` exactly as
// cv::imread(path, cv::IMREAD_COLOR) of OpenCV 4.6 does, and returns true; or
// returns false, leaving `image` as it was, for every file it does not take:
// the caller then hands the file to OpenCV, so every refusal, warning and
// error stays OpenCV's own. `bytes` serve as working memory (split image
// data is joined where it lies) and may be changed either way.
//
// Taken: 8-bit RGB and RGBA, not interlaced, whose every chunk has a right
// CRC, whose IDAT chunks follow one another and hold exactly one zlib stream
// with a right Adler-32 that inflates to exactly the image's filtered rows,
// whose other chunks are only those libpng reads without acting on them or
// warning in colour mode (tEXt, tIME and pHYs, once each where libpng wants
// them once), ending in IEND with nothing after it, and whose size is within
// the limits of libpng and of OpenCV's reader.
bool png_fast_decode(uint8_t *bytes, size_t size, cv::Mat &image);

// The same for the regular file open on `fd`, of `file_size` bytes, read
// through the descriptor as its chunks say: the signature, then each chunk
// in turn, up to IEND. A file that goes on after IEND, or ends before it, or
// names a chunk longer than what is left, is declined without reading
// further; so is a header this reader does not take. False leaves `image`
// as it was, and the caller hands the file to OpenCV.
bool png_fast_read(int fd, uint64_t file_size, cv::Mat &image);

// Undoes PNG's filter `filter` (1 Sub, 2 Up, 3 Average, 4 Paeth; any
// other leaves the row) over a row of `n` samples, three to a pixel, as the
// reader does; `up` is the row above, already undone. Declared for the
// tests, which hold it to the filters' definitions.
void png_unfilter_rgb(int filter, uint8_t *row, const uint8_t *up, size_t n);

// The same over two rows with filter `filter`, `row` and `next` below it,
// as the reader undoes two Paeth rows in a row: both at once.
void png_unfilter_rgb_two_rows(int filter, uint8_t *row, uint8_t *next, const uint8_t *up,
                               size_t n);

#endif
