#include "src/folders.h"

#include "src/messages.h"
#include "src/paths.h"
#include "src/stop.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace tovarel {
namespace {

// The extensions of the formats the program's decoders read.
constexpr std::array<std::string_view, 19> kImageExtensions = {
    "png", "jpg", "jpeg", "jpe", "bmp", "dib", "tif", "tiff", "webp", "jp2",
    "pbm", "pgm", "ppm",  "pnm", "pxm", "pfm", "hdr", "pic",  "ras"};

// Adds the image files under `folder` (a canonical path), named by their
// path relative to the root (`prefix` is the relative path of `folder`).
void walk(const std::string &folder, const std::string &prefix, std::map<std::string, int> &found,
          int tree, size_t &skipped) {
  errno = 0;
  struct Close {
    void operator()(DIR *open) const { closedir(open); }
  };
  const std::unique_ptr<DIR, Close> dir(opendir(folder.c_str()));
  if (!dir)
    stop(messages::cannot_read_folder(folder, os_error_text(errno)));
  std::vector<std::string> names;
  for (errno = 0; const dirent *entry = readdir(dir.get()); errno = 0)
    names.emplace_back(entry->d_name);
  if (errno != 0)
    stop(messages::cannot_read_folder(folder, os_error_text(errno)));
  for (const std::string &name : names) {
    if (name == "." || name == "..")
      continue;
    if (name.starts_with('.')) {
      ++skipped;
      continue;
    }
    const std::string path = folder + "/" + name;
    struct stat own {};
    if (lstat(path.c_str(), &own) != 0)
      continue; // gone since the listing
    if (S_ISDIR(own.st_mode)) {
      walk(path, prefix + name + "/", found, tree, skipped);
      continue;
    }
    struct stat target {};
    const bool followed = stat(path.c_str(), &target) == 0;
    // A link to a folder is not walked: it could lead back up the tree.
    if ((followed && S_ISDIR(target.st_mode)) || !has_image_extension(name)) {
      ++skipped;
      continue;
    }
    // Anything else named as an image, a dangling link too, is paired: its
    // comparison then says why it cannot be read.
    found[prefix + name] |= tree;
  }
}

} // namespace

bool has_image_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return false;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) !=
         kImageExtensions.end();
}

FolderListing list_folders(const std::string &baseline, const std::string &current) {
  std::map<std::string, int> found;
  FolderListing listing;
  walk(baseline, "", found, 1, listing.skipped);
  walk(current, "", found, 2, listing.skipped);
  listing.entries.reserve(found.size());
  for (const auto &[path, trees] : found)
    listing.entries.push_back({path, (trees & 1) != 0, (trees & 2) != 0});
  return listing;
}

std::string canonical_folder(const std::string &path) {
  auto resolved = canonicalize(path);
  if (!resolved)
    stop(messages::cannot_read_folder(path, resolved.error().text()));
  struct stat status {};
  if (stat(resolved.value().c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    stop(messages::cannot_read_folder(path, os_error_text(ENOTDIR)));
  return resolved.value();
}

std::string canonical_to_be(const std::string &path) {
  std::error_code error;
  const auto made =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  return error ? path : made.lexically_normal().string();
}

bool is_within(std::string_view inner, std::string_view outer) {
  if (outer.ends_with('/'))
    outer.remove_suffix(1);
  return inner == outer ||
         (inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '/');
}

} // namespace tovarel
