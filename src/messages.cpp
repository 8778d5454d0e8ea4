/*
 * Builds the driver's messages by joining fixed wording with the caller's values. The functions
 * only return text; printing it, or stopping with it, is left to the caller. Some results are
 * meant to be nested: a problem with a manifest line becomes the second half of line_error, and a
 * refused rectangle is wrapped for the "ignore" key. Paths mostly go in through debug_form, while
 * reasons and diagnostics go in as given.
 */
#include "src/messages.h"

#include "imaging/errors.h"

namespace tovarel::messages {

namespace {

// The parts are views, often of temporaries such as a std::to_string result. Those live until the
// end of the caller's full expression, which is long enough because the text is copied here; a
// stored list of such parts would dangle.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts)
    text += part;
  return text;
}

} // namespace

std::string os_error(std::string_view description, int number) {
  return joined({description, " (os error ", std::to_string(number), ")"});
}

std::string failed_to_read(std::string_view path, std::string_view diagnostic) {
  return joined({"Failed to read ", debug_form(path), " from path: ", diagnostic});
}

std::string not_an_image(ImageRole role, std::string_view path) {
  return joined({role == ImageRole::mask ? "the mask " : "the input ", debug_form(path),
                 " could not be decoded as an image"});
}

std::string cannot_resolve_mask(std::string_view path, std::string_view reason) {
  return joined({"cannot resolve the mask ", debug_form(path), ": ", reason});
}

std::string out_of_memory_reading(ImageRole role, std::string_view path) {
  return joined({"memory ran out while reading the ", role == ImageRole::mask ? "mask " : "input ",
                 debug_form(path)});
}

std::string out_of_memory_comparing(std::string_view first, std::string_view second) {
  return joined({"memory ran out while comparing the inputs ", debug_form(first), " and ",
                 debug_form(second)});
}

// The text spans three lines, and the extra space before "left" lines its colon up with that of
// "right".
std::string images_differ_in(std::string_view what, int32_t left, int32_t right) {
  return joined({"assertion `left == right` failed: the images differ in ", what,
                 "\n  left: ", std::to_string(left), "\n right: ", std::to_string(right)});
}

// The path goes in bare here, unlike in cannot_write, which passes it through debug_form.
std::string cannot_resolve_written(std::string_view path, std::string_view reason) {
  return joined({"cannot resolve the written difference image ", path, ": ", reason});
}

std::string failed_printing(std::string_view reason) {
  return joined({"failed printing to stdout: ", reason});
}

std::string cannot_write(std::string_view path, std::string_view reason) {
  return joined({"cannot write the difference image ", debug_form(path), ": ", reason});
}

// The count includes the plain name, hence the minus one: 100000 tries are the name itself and
// 99999 numbered ones, from _2 to _100000. A count of 0 would wrap around, so it must be at least
// 1.
std::string all_names_taken(unsigned count, std::string_view last) {
  return joined({"it and all ", std::to_string(count - 1), " numbered names up to ",
                 debug_form(last), " are taken"});
}

// std::to_string writes six decimals, so 1.5 reads "1.500000s".
std::string time_gone_backwards(double seconds) {
  return joined({"Time has gone backwards: SystemTimeError(", std::to_string(seconds), "s)"});
}

std::string cannot_read_working_directory(std::string_view reason) {
  return joined({"cannot read the working directory: ", reason});
}

// Ends with its own line break, so it can be written out without adding one.
std::string parse_failure(std::string_view error, std::string_view usage) {
  return joined({"error: ", error, "\n\n", usage, "\n\nFor more information, try --help\n"});
}

// The value goes in without quotes because callers pass it as it should appear; not_a_shard, in
// contrast, adds its own.
std::string not_a_rectangle(std::string_view shown) {
  return joined({shown, " is not X,Y,W,H (four integers, W and H not negative)"});
}

std::string not_a_shard(std::string_view value) {
  return joined({"'", value, "' is not I/N with 1 <= I <= N"});
}

std::string cannot_read_batch(std::string_view path, std::string_view reason) {
  return joined({"cannot read the batch file ", debug_form(path), ": ", reason});
}

std::string line_error(std::size_t number, std::string_view what) {
  return joined({"line ", std::to_string(number), ": ", what});
}

std::string must_be_text(std::string_view key) { return joined({"\"", key, "\" must be a text"}); }

std::string must_be_boolean(std::string_view key) {
  return joined({"\"", key, "\" must be true or false"});
}

std::string ignore_item_not_a_rectangle(std::string_view shown) {
  return joined({"\"ignore\": ", not_a_rectangle(shown)});
}

std::string unknown_key(std::string_view key) { return joined({"unknown key \"", key, "\""}); }

std::string nul_in_path(std::string_view key) {
  return joined({"\"", key, "\" holds a path with a NUL byte"});
}

std::string nested_too_deep(int limit) {
  return joined({"lists and objects nested more than ", std::to_string(limit), " deep"});
}

// With 2 of 8 started the text ends in "going on with those"; with none, it names the main thread
// instead.
std::string fewer_threads(int started, int asked, std::string_view reason) {
  return joined({"started ", std::to_string(started), " of ", std::to_string(asked),
                 " worker threads (", reason, "); going on with ",
                 started == 0 ? "the main thread alone" : "those"});
}

// Only the key is quoted here. Quotes around accepted values belong to the caller, as in
// apply_answer_key, which passes "stop" and "report" already quoted.
std::string must_be(std::string_view key, std::string_view what) {
  return joined({"\"", key, "\" must be ", what});
}

std::string cannot_read_folder(std::string_view path, std::string_view reason) {
  return joined({"cannot read the folder ", debug_form(path), ": ", reason});
}

std::string folder_inside(std::string_view what, std::string_view inner, std::string_view outer) {
  return joined({what, " ", debug_form(inner), " is inside ", debug_form(outer),
                 ", whose images it would join"});
}

// Only a count of exactly 1 takes the singular, so 0 reads "skipped 0 files".
std::string skipped_files(std::size_t count) {
  return joined({"skipped ", std::to_string(count), count == 1 ? " file" : " files",
                 " (hidden, or not an image by its extension)"});
}

std::string file_error(std::string_view what, std::string_view path, std::string_view reason) {
  return joined({what, " ", debug_form(path), ": ", reason});
}

} // namespace tovarel::messages
