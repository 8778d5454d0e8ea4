/*
 * Puts whole files in place from another file or from text. Both ways go through put_atomically,
 * which fills a temporary file and renames it over the destination, so a failure before the rename
 * leaves the old file untouched. The callers supply the mode and a function that writes the bytes
 * and leaves errno set when it returns false. Linking is tried first where a shared file will do,
 * with the copy as fallback.
 */
#include "src/file_copy.h"

#include "src/descriptor.h"
#include "src/messages.h"
#include "src/paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovarel {
namespace {

// The error number is passed in because cleanup calls may change errno before the text is made.
Error failed(const char *what, const std::string &path, int error_number) {
  return Error(messages::file_error(what, path, os_error_text(error_number)));
}

Status make_parent(const std::string &to) {
  const auto parent = std::filesystem::path(to).parent_path();
  std::error_code error;
  // A bare file name has an empty parent, the current folder, so nothing is made.
  if (!parent.empty())
    std::filesystem::create_directories(parent, error);
  if (error)
    return failed("cannot make the folder of", to, error.value());
  return success();
}

// Every byte of `in` written to `out`, each write's result checked.
bool copy_bytes(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0)
      return true;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // A write may take fewer bytes than offered: after 40000 of 65536, the next one offers the
    // remaining 25536.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, size_t(got - done));
      if (put < 0) {
        if (errno == EINTR)
          continue;
        return false;
      }
      done += put;
    }
  }
}

// Puts the bytes that `fill` writes into a descriptor at `to`, through a
// temporary file beside it given `mode`, flushed, then renamed into place.
Status put_atomically(const std::string &to, mode_t mode, const std::function<bool(int)> &fill) {
  if (Status made = make_parent(to); !made)
    return made;
  // The same folder means the same file system, which rename needs. The leading dot makes the
  // folder listing skip a leftover.
  const auto slash = to.rfind('/');
  std::string temporary = (slash == std::string::npos ? std::string() : to.substr(0, slash + 1)) +
                          ".tovarel-tmp-XXXXXX";
  // mkstemp fills in the X's in place, so `temporary` then holds the real name.
  Descriptor out(mkstemp(temporary.data()));
  if (out.get() < 0)
    return failed("cannot write beside", to, errno);
  // mkstemp creates the file for its owner only, hence fchmod; fsync puts the data on disk before
  // the name points to it.
  const bool written = fill(out.get()) && fchmod(out.get(), mode) == 0 && fsync(out.get()) == 0;
  const int write_error = errno;
  // Closing comes first in the test so that it happens after a failed write too; write_error keeps
  // the earlier cause.
  if (!out.close_checked() || !written) {
    const int reason = written ? errno : write_error;
    unlink(temporary.c_str());
    return failed("cannot write", to, reason);
  }
  if (std::rename(temporary.c_str(), to.c_str()) != 0) {
    const int reason = errno;
    unlink(temporary.c_str());
    return failed("cannot write", to, reason);
  }
  return success();
}

// The mode of the regular file at `path`, or `otherwise`.
mode_t mode_of(const std::string &path, mode_t otherwise) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_mode & 07777
                                                                     : otherwise;
}

// umask can only be read by setting it, so the old mask is put back at once.
mode_t process_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

} // namespace

Status copy_atomically(const std::string &from, const std::string &to) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file check
  // then refuses it.
  Descriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat source {};
  if (in.get() < 0 || fstat(in.get(), &source) != 0)
    return failed("cannot read", from, errno);
  if (!S_ISREG(source.st_mode))
    return failed("cannot read", from, EINVAL);
  // A link at `to` stays a link, as for the pictures: its target receives the copy.
  struct stat own {};
  // Renaming onto the link would replace the link itself, so the path is resolved first.
  auto target = lstat(to.c_str(), &own) == 0 && S_ISLNK(own.st_mode) ? canonicalize(to)
                                                                     : Result<std::string>(to);
  const std::string destination = target ? target.value() : to;
  return put_atomically(destination, mode_of(destination, source.st_mode & 07777),
                        [&](int out) { return copy_bytes(in.get(), out); });
}

Status write_text_atomically(const std::string &path, std::string_view text) {
  // Called once the workers are done: umask() changes the mask for the whole
  // process for a moment.
  const mode_t umask_now = process_umask();
  // With a umask of 022 a new file gets 0644; an existing one keeps its mode.
  return put_atomically(path, mode_of(path, 0666 & ~umask_now), [&](int out) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t put = write(out, text.data() + done, text.size() - done);
      if (put < 0 && errno != EINTR)
        return false;
      if (put > 0)
        done += size_t(put);
    }
    return true;
  });
}

Status link_or_copy(const std::string &from, const std::string &to) {
  if (Status made = make_parent(to); !made)
    return made;
  // linkat does not replace an existing name. A failed unlink is ignored, as `to` is often absent.
  unlink(to.c_str());
  if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return success();
  return copy_atomically(from, to);
}

} // namespace tovarel
