// Every text the driver writes of its own: the tolerance refusal, the stops'
// diagnostics, the errors of a run and of a batch's lines. Kept together so
// that a wording is changed in one place; each one reaches standard output,
// standard error or a report exactly as made here, and the end-to-end tests
// pin them.
//
// Texts of the imaging layer (imaging/errors.h) and of the operating system
// (os_error_text) are passed through these unchanged.
#ifndef TOVAREL_SRC_MESSAGES_H
#define TOVAREL_SRC_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovarel::messages {

inline constexpr std::string_view kToleranceOutOfRange =
    "Tolerance must have a value between 0 and 100. Please enter a valid value";

// An operating-system error: its description and number, "No such file or
// directory (os error 2)".
[[nodiscard]] std::string os_error(std::string_view description, int number);

// ---- Reading images ---------------------------------------------------------

// What an image is called in a message: "input" or "mask".
enum class ImageRole { input, mask };

// A path that the imaging layer refused, with its diagnostic form.
[[nodiscard]] std::string failed_to_read(std::string_view path, std::string_view diagnostic);
// A file that exists but does not decode.
[[nodiscard]] std::string not_an_image(ImageRole role, std::string_view path);
[[nodiscard]] std::string cannot_resolve_mask(std::string_view path, std::string_view reason);
// Memory ran out while an input or a mask was read.
[[nodiscard]] std::string out_of_memory_reading(ImageRole role, std::string_view path);
// Memory ran out later in the run of the pair `first`, `second`.
[[nodiscard]] std::string out_of_memory_comparing(std::string_view first, std::string_view second);
// Images of different sizes: `what` is "row count" or "column count".
[[nodiscard]] std::string images_differ_in(std::string_view what, int32_t left, int32_t right);

// ---- Writing the difference image and the report -----------------------------

[[nodiscard]] std::string cannot_resolve_written(std::string_view path, std::string_view reason);
inline constexpr std::string_view kWrittenPathNotUtf8 =
    "the path of the written difference image is not valid UTF-8";
[[nodiscard]] std::string failed_printing(std::string_view reason);
// Standard error's line for a difference image that could not be written
// (the report's own text stays fixed): the output as given and why.
[[nodiscard]] std::string cannot_write(std::string_view path, std::string_view reason);
// Why, when a default name and every numbered alternative up to `last` exist.
[[nodiscard]] std::string all_names_taken(unsigned count, std::string_view last);
inline constexpr std::string_view kWriterFailed = "the image writer failed";
inline constexpr std::string_view kNoFifoReader = "no process has the FIFO open for reading";
inline constexpr std::string_view kBlockDevice =
    "it is a block device, which an image is never written onto";

// ---- Settings ---------------------------------------------------------------

// `seconds` by which the clock stands before the epoch.
[[nodiscard]] std::string time_gone_backwards(double seconds);
[[nodiscard]] std::string cannot_read_working_directory(std::string_view reason);

// ---- Command line and batch ---------------------------------------------------

// A command line the parser refused: its error, then the usage line.
[[nodiscard]] std::string parse_failure(std::string_view error, std::string_view usage);
// The usage line when the help has none.
inline constexpr std::string_view kDefaultUsage = "Usage: Tovarel [OPTIONS]";

// An --ignore value, or an item of a batch line's "ignore", that is no
// rectangle; `shown` is the value as the message quotes it.
[[nodiscard]] std::string not_a_rectangle(std::string_view shown);
[[nodiscard]] std::string not_a_shard(std::string_view value);
[[nodiscard]] std::string cannot_read_batch(std::string_view path, std::string_view reason);
// A batch line's problem, numbered from 1 over the whole manifest.
[[nodiscard]] std::string line_error(std::size_t number, std::string_view what);

// The problems of a batch line, which line_error numbers.
inline constexpr std::string_view kNotJson = "not valid JSON";
inline constexpr std::string_view kNotObject = "not a JSON object";
inline constexpr std::string_view kInputMissing = "\"input\" is missing";
inline constexpr std::string_view kInputNotTwoPaths = "\"input\" must be a list of two paths";
inline constexpr std::string_view kToleranceNotTextOrNumber =
    "\"tolerance\" must be a text or a number";
inline constexpr std::string_view kIgnoreNotList = "\"ignore\" must be a list of X,Y,W,H texts";
[[nodiscard]] std::string must_be_text(std::string_view key);
[[nodiscard]] std::string must_be_boolean(std::string_view key);
[[nodiscard]] std::string ignore_item_not_a_rectangle(std::string_view shown);
[[nodiscard]] std::string unknown_key(std::string_view key);
// A path under `key` that holds a NUL byte, which no path can.
[[nodiscard]] std::string nul_in_path(std::string_view key);
// A line whose lists and objects nest deeper than `limit`.
[[nodiscard]] std::string nested_too_deep(int limit);
// Fewer worker threads than asked could be started; the batch goes on with
// those (or with the main thread alone).
[[nodiscard]] std::string fewer_threads(int started, int asked, std::string_view reason);
// A key whose value is not `what`: "\"key\" must be what".
[[nodiscard]] std::string must_be(std::string_view key, std::string_view what);

// ---- Folders ----------------------------------------------------------------

[[nodiscard]] std::string cannot_read_folder(std::string_view path, std::string_view reason);
inline constexpr std::string_view kSameFolders = "BASELINE and CURRENT are the same folder";
// `inner` lies inside `outer`; `what` says which folder, e.g. "CURRENT".
[[nodiscard]] std::string folder_inside(std::string_view what, std::string_view inner,
                                        std::string_view outer);
// Files of the trees that are not compared: hidden, or not an image.
[[nodiscard]] std::string skipped_files(std::size_t count);
// A file operation that failed: `what` is "cannot read", "cannot write", ...
[[nodiscard]] std::string file_error(std::string_view what, std::string_view path,
                                     std::string_view reason);

} // namespace tovarel::messages

#endif
