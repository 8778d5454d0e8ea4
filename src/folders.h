// Two trees of images paired by their paths relative to each root.
#ifndef TOVAREL_SRC_FOLDERS_H
#define TOVAREL_SRC_FOLDERS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarel {

// One relative path ("a/b.png", its bytes as the file system has them) and
// the trees that hold it.
struct FolderEntry {
  std::string path;
  bool in_baseline = false;
  bool in_current = false;
};

struct FolderListing {
  // Sorted by path, byte for byte.
  std::vector<FolderEntry> entries;
  // Hidden entries (a name starting with a dot; a hidden folder counts
  // once), files whose extension names no image format the program reads,
  // and symbolic links to folders, which are not walked.
  size_t skipped = 0;
};

// Whether the program reads images with this file name's extension.
[[nodiscard]] bool has_image_extension(std::string_view name);

// Walks both trees (canonical folder paths). Stops with the OS's reason when
// a folder in either cannot be read, so a file is never called new or
// deleted because its folder was unreadable.
[[nodiscard]] FolderListing list_folders(const std::string &baseline, const std::string &current);

// The canonical path of a folder that must exist; stops with the OS's reason.
[[nodiscard]] std::string canonical_folder(const std::string &path);

// The canonical path that `path` will have once made: the canonical form of
// its deepest existing ancestor, with the rest appended.
[[nodiscard]] std::string canonical_to_be(const std::string &path);

// Whether `inner` is `outer` or lies inside it (both canonical).
[[nodiscard]] bool is_within(std::string_view inner, std::string_view outer);

} // namespace tovarel

#endif
