#include "src/output_file.h"

#include "imaging/cstring.h"
#include "imaging/errors.h"
#include "src/stderr_capture.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovarel {
namespace {

// Linux follows at most 40 links in a path; a longer chain is a loop.
constexpr int kMaxLinks = 40;
// Enough for any number of runs in one second in one folder.
constexpr unsigned kMaxAlternatives = 100000;

Error unable_to_save() {
  return CvError(CvError::Kind::UnknownError, std::string(kUnableToSave)).to_error();
}

std::string folder_of(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path that a write through `path` lands on: a symbolic link at the end
// is followed to its target, which need not exist yet, as an open would.
std::string follow_links(std::string path) {
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
      return path;
    std::vector<char> target(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size())
      return path;
    const std::string next(target.data(), static_cast<size_t>(length));
    path = next.starts_with('/') ? next : folder_of(path) + next;
  }
  return path;
}

mode_t process_umask() {
  // /proc shows the umask without changing it, which umask() would do for
  // every thread of the process at once.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:"))
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The mode the file at `destination` ends up with.
mode_t mode_for(const std::string &destination) {
  struct stat status {};
  if (stat(destination.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    return status.st_mode & 07777;
  return 0666 & ~process_umask();
}

// A temporary file that removes itself unless it was renamed into place.
class TemporaryFile {
public:
  TemporaryFile(const std::string &folder, const std::string &suffix) {
    std::string pattern = folder + ".tovarel-tmp-XXXXXX" + suffix;
    const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
      return;
    close(fd);
    path_ = std::move(pattern);
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  ~TemporaryFile() {
    if (!path_.empty())
      unlink(path_.c_str());
  }

  [[nodiscard]] bool exists() const { return !path_.empty(); }
  [[nodiscard]] const std::string &path() const { return path_; }
  void placed() { path_.clear(); }

private:
  std::string path_;
};

// The written bytes reach the disk before the name does, so that a crash
// cannot leave an empty or partial file under the output's name.
bool flush_with_mode(const std::string &path, mode_t mode) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool flushed = fchmod(fd, mode) == 0 && fsync(fd) == 0;
  return close(fd) == 0 && flushed;
}

// Gives `from` the name `to` only if nothing has it; false with errno EEXIST
// when something does.
bool rename_without_replacing(const std::string &from, const std::string &to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  // File systems without the flag: a hard link is made only where no name
  // exists either.
  if (link(from.c_str(), to.c_str()) != 0)
    return false;
  unlink(from.c_str());
  return true;
}

Result<std::string> claim_free_name(TemporaryFile &temporary, const std::string &path) {
  for (unsigned number = 1; number <= kMaxAlternatives; ++number) {
    const std::string candidate = number == 1 ? path : numbered_alternative(path, number);
    if (rename_without_replacing(temporary.path(), candidate)) {
      temporary.placed();
      return candidate;
    }
    if (errno != EEXIST)
      break;
  }
  return unable_to_save();
}

// The writer names the file it writes in its messages (OpenCV's
// "imwrite_('…'): can't write data"); they name the output as given, as
// they did before the temporary file existed.
Status write_naming_output(const Mat &image, const std::string &temporary,
                           const std::string &output) {
  auto capture = StderrCapture::begin();
  Status written = image.write_to_file(temporary, {});
  if (!capture)
    return written;
  std::string said = capture->take();
  for (auto at = said.find(temporary); at != std::string::npos;
       at = said.find(temporary, at + output.size()))
    said.replace(at, temporary.size(), output);
  std::fwrite(said.data(), 1, said.size(), stderr);
  std::fflush(stderr);
  return written;
}

} // namespace

std::string numbered_alternative(std::string_view path, unsigned number) {
  const auto slash = path.rfind('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= name_start)
    dot = path.size();
  std::string numbered(path.substr(0, dot));
  numbered += '_';
  numbered += std::to_string(number);
  numbered += path.substr(dot);
  return numbered;
}

Result<std::string> write_atomically(const Mat &image, const OutputTarget &target) {
  // The writer refuses a path that is not UTF-8 text before anything is
  // made; so does this write, with the writer's own error.
  if (auto as_text = path_to_cstring(target.path); !as_text)
    return as_text.error();
  // A default name is claimed as it stands: whatever has it, a link too, is
  // left alone.
  const std::string destination = target.replace ? follow_links(target.path) : target.path;
  // The temporary file ends as the path does, so that it is written in the
  // same format, or refused with the same error.
  TemporaryFile temporary(folder_of(destination), write_extension(target.path));
  if (!temporary.exists())
    return unable_to_save();
  if (Status written = write_naming_output(image, temporary.path(), target.path); !written)
    return written.error();
  if (!flush_with_mode(temporary.path(), mode_for(destination)))
    return unable_to_save();
  if (!target.replace)
    return claim_free_name(temporary, destination);
  if (std::rename(temporary.path().c_str(), destination.c_str()) != 0)
    return unable_to_save();
  temporary.placed();
  return target.path;
}

} // namespace tovarel
