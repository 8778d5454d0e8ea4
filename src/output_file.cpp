#include "src/output_file.h"

#include "imaging/cstring.h"
#include "imaging/errors.h"
#include "src/descriptor.h"
#include "src/messages.h"
#include "src/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tovarel {
namespace {

// Linux follows at most 40 links in a path; a longer chain is a loop.
constexpr int kMaxLinks = 40;
// Enough for any number of runs in one second in one folder.
constexpr unsigned kMaxAlternatives = 100000;

thread_local std::optional<size_t> manifest_line;

// The report's fixed text, after standard error has been told why.
Error failed(std::string_view output, std::string_view reason) {
  std::string line = messages::cannot_write(output, reason);
  if (manifest_line)
    line = messages::line_error(*manifest_line, line);
  std::fprintf(stderr, "tovarel: %s\n", line.c_str());
  std::fflush(stderr);
  return CvError(CvError::Kind::UnknownError, std::string(kUnableToSave)).to_error();
}

Error failed_with_errno(std::string_view output, int error_number) {
  return failed(output, os_error_text(error_number));
}

std::string folder_of(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path that a write through `path` lands on: a symbolic link at the end
// is followed to its target, which need not exist yet, as an open would.
// Nothing for a link of /proc (/dev/stdout, /proc/self/fd/1): it names an
// open file, which may have no path or another one; unlike every other link
// on Linux its permission bits are not 0777.
std::optional<std::string> follow_links(std::string path) {
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
      return path;
    if ((status.st_mode & 0777) != 0777)
      return std::nullopt;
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

// Every byte, or false with errno (a write that takes nothing on a file is
// a full disk).
bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0) {
      if (wrote == 0)
        errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The renamed name reaches the disk too. A folder that cannot be opened for
// reading (mode 0300, say) is left to the system, as is one on a file
// system that cannot sync folders (EINVAL): the picture is in place either
// way, and only a failed sync is a failed write.
bool sync_folder(const std::string &folder) {
  const Descriptor fd(
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return !fd.is_open() || fsync(fd.get()) == 0 || errno == EINVAL;
}

// A temporary file that removes itself unless it was renamed into place.
class TemporaryFile {
public:
  explicit TemporaryFile(const std::string &folder) {
    std::string pattern = folder + ".tovarel-tmp-XXXXXX";
    fd_ = Descriptor(mkostemp(pattern.data(), O_CLOEXEC));
    error_ = errno;
    if (fd_.is_open())
      path_ = std::move(pattern);
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  ~TemporaryFile() {
    if (!path_.empty())
      unlink(path_.c_str());
  }

  [[nodiscard]] bool exists() const { return !path_.empty(); }
  // Why it could not be made.
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] const std::string &path() const { return path_; }
  [[nodiscard]] int fd() const { return fd_.get(); }
  void placed() { path_.clear(); }

  // The bytes, the mode and the owner reach the disk before the name does,
  // so that a crash cannot leave an empty or partial file under the
  // output's name; false with errno.
  bool fill(std::span<const uint8_t> bytes, mode_t mode, std::optional<uid_t> owner,
            std::optional<gid_t> group) {
    if (!write_all(fd(), bytes) || fchmod(fd(), mode) != 0)
      return false;
    if ((owner || group) && fchown(fd(), owner.value_or(uid_t(-1)), group.value_or(gid_t(-1))) != 0)
      return false;
    return fsync(fd()) == 0 && fd_.close_checked();
  }

private:
  Descriptor fd_;
  std::string path_;
  int error_ = 0;
};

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

// A default name: claimed only where nothing exists, whatever has it (a link
// too) is left alone.
Result<std::string> write_to_free_name(std::span<const uint8_t> bytes, const std::string &path) {
  TemporaryFile temporary(folder_of(path));
  if (!temporary.exists())
    return failed_with_errno(path, temporary.error());
  if (!temporary.fill(bytes, 0666 & ~process_umask(), std::nullopt, std::nullopt))
    return failed_with_errno(path, errno);
  for (unsigned number = 1; number <= kMaxAlternatives; ++number) {
    const std::string candidate = number == 1 ? path : numbered_alternative(path, number);
    if (rename_without_replacing(temporary.path(), candidate)) {
      temporary.placed();
      if (!sync_folder(folder_of(path)))
        return failed_with_errno(path, errno);
      return candidate;
    }
    if (errno != EEXIST)
      return failed_with_errno(candidate, errno);
  }
  return failed(path, messages::all_names_taken(kMaxAlternatives,
                                                numbered_alternative(path, kMaxAlternatives)));
}

// Writes into what the open descriptor names, as a program that opened the
// path would: the bytes from the start, and for a file, cut to their length
// and synced. Space is reserved first where the file system can, so that a
// full disk is found before the old bytes are touched. Setuid and setgid
// are dropped, as the kernel drops them when anyone but root writes.
Result<std::string> write_in_place(Descriptor fd, const struct stat &status,
                                   std::span<const uint8_t> bytes, const std::string &output) {
  // The descriptor was opened without blocking, to refuse a FIFO without a
  // reader; the writes wait as an open's would.
  if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
    return failed_with_errno(output, errno);
  const bool file = S_ISREG(status.st_mode);
  if (file && !bytes.empty()) {
    if (fallocate(fd.get(), 0, 0, static_cast<off_t>(bytes.size())) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS && errno != EINVAL)
      return failed_with_errno(output, errno);
  }
  if (!write_all(fd.get(), bytes))
    return failed_with_errno(output, errno);
  if (file) {
    if (ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
      return failed_with_errno(output, errno);
    if ((status.st_mode & (S_ISUID | S_ISGID)) != 0 && fchmod(fd.get(), status.st_mode & 0777) != 0)
      return failed_with_errno(output, errno);
    if (fsync(fd.get()) != 0)
      return failed_with_errno(output, errno);
  }
  if (!fd.close_checked())
    return failed_with_errno(output, errno);
  return output;
}

// Why a rename would change what the path is, when it would: the file
// written in place instead keeps what the path had.
bool keep_in_place(const struct stat &status) {
  if (status.st_nlink > 1)
    return true;
  // Only root can give a new file another owner.
  return geteuid() != 0 && status.st_uid != geteuid();
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An explicit --output: what is there decides how it is written.
Result<std::string> write_over(std::span<const uint8_t> bytes, const std::string &output) {
  // An open for writing that does not block and does not truncate: what a
  // plain open would refuse is refused with its reason (a read-only file, a
  // loop of links, a directory, a socket) before anything is made.
  Descriptor fd(open(output.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd.is_open()) {
    const int reason = errno;
    if (reason == ENXIO && stat(output.c_str(), &status) == 0 && S_ISFIFO(status.st_mode))
      return failed(output, std::string(messages::kNoFifoReader) + ": " + os_error_text(reason));
    if (reason != ENOENT)
      return failed_with_errno(output, reason);
  } else if (fstat(fd.get(), &status) != 0) {
    return failed_with_errno(output, errno);
  } else if (S_ISBLK(status.st_mode)) {
    return failed(output, messages::kBlockDevice);
  } else if (!S_ISREG(status.st_mode)) {
    return write_in_place(std::move(fd), status, bytes, output);
  }

  // A regular file or a missing name: the rename lands on the last link's
  // target, which must be the file that was opened (a link through /proc
  // names a descriptor, not a path to rename over).
  const auto followed = follow_links(output);
  if (fd.is_open()) {
    struct stat there {};
    if (!followed || keep_in_place(status) || lstat(followed->c_str(), &there) != 0 ||
        !same_file(there, status))
      return write_in_place(std::move(fd), status, bytes, output);
  } else if (!followed) {
    return failed_with_errno(output, ENOENT);
  }
  const std::string &destination = *followed;
  TemporaryFile temporary(folder_of(destination));
  if (!temporary.exists()) {
    const int reason = temporary.error();
    // A folder where no new file can be made: the file is written into.
    if (fd.is_open() && (reason == EACCES || reason == EPERM || reason == EROFS))
      return write_in_place(std::move(fd), status, bytes, output);
    return failed_with_errno(output, reason);
  }
  std::optional<uid_t> owner;
  std::optional<gid_t> group;
  mode_t mode = 0666 & ~process_umask();
  if (fd.is_open()) {
    mode = status.st_mode & 0777;
    if (geteuid() == 0)
      owner = status.st_uid;
    group = status.st_gid;
  }
  if (!temporary.fill(bytes, mode, owner, group)) {
    const int reason = errno;
    // A group the writer does not belong to: kept by writing into the file.
    if (reason == EPERM && fd.is_open())
      return write_in_place(std::move(fd), status, bytes, output);
    return failed_with_errno(output, reason);
  }
  if (std::rename(temporary.path().c_str(), destination.c_str()) != 0)
    return failed_with_errno(output, errno);
  temporary.placed();
  if (!sync_folder(folder_of(destination)))
    return failed_with_errno(output, errno);
  return output;
}

} // namespace

ManifestLineNamed::ManifestLineNamed(size_t number) { manifest_line = number; }

ManifestLineNamed::~ManifestLineNamed() { manifest_line.reset(); }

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
  // Encoded before anything is made: a writer's refusal leaves no trace.
  const auto bytes = image.encode_for_file(target.path, {});
  if (!bytes)
    return failed(target.path, messages::kWriterFailed);
  return target.replace ? write_over(bytes.value().bytes(), target.path)
                        : write_to_free_name(bytes.value().bytes(), target.path);
}

} // namespace tovarel
