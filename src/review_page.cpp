/*
 * Builds the folder that holds a review page and merges several such folders into one.
 * place_picture puts a picture in the folder and returns the relative name that the page's data
 * refers to; write_review_page then stores that data twice, as data.json and embedded in
 * index.html. merge_reports reads the data.json of each shard, brings the pictures over, rewrites
 * their names to match, and hands the combined data to the same write_review_page. The JSON data
 * is thus the one link between the steps. Helpers return errors to the caller, whereas the writing
 * and merging functions stop the run.
 */
#include "src/review_page.h"

#include "imaging/mat.h"
#include "src/exit_status.h"
#include "src/file_copy.h"
#include "src/folders.h"
#include "src/junit.h"
#include "src/messages.h"
#include "src/output_file.h"
#include "src/paths.h"
#include "src/review_page_template.h"
#include "src/stop.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace tovarel {
namespace {

using Json = nlohmann::ordered_json;

// The formats every browser shows; others become PNG for the page.
constexpr std::array<std::string_view, 7> kBrowserExtensions = {"png", "jpg",  "jpeg", "jpe",
                                                                "gif", "webp", "bmp"};

// Extension after the last dot in lower case, without the dot: "a/B.PNG" gives "png". The result
// is empty when there is no dot.
std::string lower_extension(const std::string &path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "v1.2/photo" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return {};
  std::string extension = path.substr(dot + 1);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

// Wraps the text in single quotes, inside which the shell expands nothing. A single quote can't
// stand there, so each one closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shell_quoted(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Compact JSON with non-ASCII text kept as it is. Invalid UTF-8, possible in file names, is
// replaced rather than allowed to throw.
std::string json_text(const Json &value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Result<std::string> place_picture(const std::string &from, const std::string &dir,
                                  const std::string &name, bool decode) {
  const std::string extension = lower_extension(from);
  // The choice rests on the extension alone and the content is not looked at here, which is why a
  // caller unsure of the file passes `decode`.
  if (!decode && std::find(kBrowserExtensions.begin(), kBrowserExtensions.end(), extension) !=
                     kBrowserExtensions.end()) {
    const std::string placed = name + "." + extension;
    if (Status linked = link_or_copy(from, dir + "/" + placed); !linked)
      return linked.error();
    return placed;
  }
  auto image = Mat::from_path(from, kImreadColor);
  // Covers a failed load as well as an image without rows, so nothing empty is written as a PNG.
  if (!image || !image.value().is_valid() || image.value().rows() == 0)
    return Error(messages::not_an_image(messages::ImageRole::input, from));
  const std::string placed = name + ".png";
  auto written = write_atomically(image.value(), {dir + "/" + placed, true});
  if (!written)
    return written.error();
  return placed;
}

// The folder is made first because a new file's baseline folder may not exist yet. `baseline` must
// contain a slash, as the part before the last one is the folder. The "--" keeps a path starting
// with a dash from being read as an option.
std::string accept_command(const std::string &current, const std::string &baseline) {
  const auto slash = baseline.rfind('/');
  return "mkdir -p -- " + shell_quoted(baseline.substr(0, slash)) + " && cp -- " +
         shell_quoted(current) + " " + shell_quoted(baseline);
}

std::string review_page_html(const Json &data) {
  // "<" appears in JSON text only inside strings, where \u003c means the
  // same: so no name can close the script element.
  std::string block;
  for (const char c : json_text(data)) {
    if (c == '<')
      block += "\\u003c";
    else if (c == '>')
      block += "\\u003e";
    else
      block += c;
  }
  std::string page(kReviewPage);
  // The marker is looked up before the data goes in, so a file name that happens to contain the
  // marker text can't be mistaken for it.
  page.replace(page.find(kDataMarker), kDataMarker.size(), block);
  return page;
}

void write_review_page(const std::string &dir, const Json &data) {
  // data.json gets the JSON without the page's escaping of angle brackets, since merge_reports
  // parses it directly. A failure on the first file stops the run before index.html is written.
  for (const auto &[name, text] : {std::pair{"data.json", json_text(data) + "\n"},
                                   std::pair{"index.html", review_page_html(data)}})
    if (Status written = write_text_atomically(dir + "/" + name, text); !written)
      stop(written.error().text());
}

// The first argument is the output folder and the rest are shards, so the loop starts at 1 and
// shard numbers in the output count from 1 in command line order.
int merge_reports(const CommandLine &line) {
  const std::string out = canonical_to_be(line.merge_report.front());
  Json merged;
  merged["seconds"] = 0.0;
  merged["skipped"] = 0;
  Json files = Json::array();
  for (size_t shard = 1; shard < line.merge_report.size(); ++shard) {
    const std::string dir = canonical_folder(line.merge_report[shard]);
    const std::string data_path = dir + "/data.json";
    errno = 0;
    std::ifstream in(data_path, std::ios::binary);
    if (!in)
      stop(messages::file_error("cannot read", data_path, os_error_text(errno)));
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed text gives a discarded value, which the next check
    // reports together with JSON that is no object or has no "files".
    Json data = Json::parse(text.str(), nullptr, false);
    if (data.is_discarded() || !data.is_object() || !data.contains("files"))
      stop(messages::file_error("cannot read", data_path, "not the data of a review page"));
    // The roots shown on the merged page are those of the first shard; later shards are not
    // compared with them.
    if (!merged.contains("baseline")) {
      merged["baseline"] = data["baseline"];
      merged["current"] = data["current"];
    }
    // Shards run side by side: the merged run took as long as the longest.
    merged["seconds"] = std::max(merged["seconds"].get<double>(), data.value("seconds", 0.0));
    // The largest count is kept, not the sum: shards that skipped 2 and 3 files give 3.
    merged["skipped"] = std::max(merged["skipped"].get<size_t>(), data.value("skipped", size_t(0)));
    // A folder per shard keeps equal names apart: files/a.png of the second shard becomes
    // shard-2/files/a.png.
    const std::string prefix = "shard-" + std::to_string(shard) + "/";
    for (Json &file : data["files"]) {
      for (auto &[role, picture] : file["pictures"].items()) {
        const std::string name = picture.get<std::string>();
        // An empty name means the file has no picture in that role, so there is nothing to bring
        // over.
        if (name.empty())
          continue;
        if (Status linked = link_or_copy(dir + "/" + name, out + "/" + prefix + name); !linked)
          stop(linked.error().text());
        // `picture` refers into the file's own JSON, so this changes the data that goes to the
        // merged page. It must follow the copy, which still needs the old name.
        picture = prefix + name;
        // This field holds a path that includes the output folder, unlike the names under
        // "pictures", so it is set anew to point at the merged copy.
        if (role == "difference")
          file["difference_image"] = out + "/" + prefix + name;
      }
      files.push_back(std::move(file));
    }
  }
  // Sorting by path makes the page independent of how files were split among shards; entries with
  // equal paths stay in shard order.
  std::stable_sort(files.begin(), files.end(), [](const Json &a, const Json &b) {
    return a["path"].get<std::string>() < b["path"].get<std::string>();
  });
  merged["files"] = std::move(files);
  write_review_page(out, merged);
  if (line.junit)
    write_junit(*line.junit, merged);
  return kExitReported;
}

} // namespace tovarel
