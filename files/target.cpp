// Opening the target of a channel: its directory, the links that lead to
// it, and the file itself, judged by the descriptor that is opened rather
// than by its name, so that a name swapped between two steps is never
// written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "errors/run_error.h"
#include "files/channels.h"
#include "files/internal.h"
#include "system/fd_path.h"

namespace boral {

using namespace files;

namespace {

// A symlink chain longer than this is a loop, as the kernel counts.
constexpr int kMaxLinks = 40;

}  // namespace

// Opens the target's directory, follows links to the file to be written and
// chooses how to write it. Every refusal shows here, before any line.
void ChannelTable::OpenTarget(const std::string& disk_path, Channel& channel) {
  std::string dir;
  SplitPath(disk_path, dir, channel.target_name);
  channel.dir_fd = OpenDirectory(AT_FDCWD, dir);
  if (channel.dir_fd < 0) Fail(channel, RunErrorForErrno(errno, true));
  struct stat info {};
  bool exists = false;
  FollowLinks(channel, info, exists);
  const std::string_view name = channel.target_name;
  SweepIn(channel.dir_fd, std::span(&name, 1));
  ChooseWay(channel, info, exists);
}

// A directory we may search but not list still takes new files and renames.
int ChannelTable::OpenDirectory(int at_fd, const std::string& path) {
  int fd = Retried([&] {
    return ops_.OpenAt(at_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                       0);
  });
  if (fd < 0 && errno == EACCES) {
    fd = Retried([&] {
      return ops_.OpenAt(at_fd, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                         0);
    });
  }
  return fd;
}

// Replaces a symlink target by the file it points to, so that the link
// itself survives the replacement. A link that neither we nor root own is
// someone else's word for where to write: it counts only when the file
// (or, for a new file, the directory) it leads to is that someone's too.
// Otherwise a user who may write the game's directory could make a run as
// root overwrite any file on the system. Each name is opened once, as a
// path only (nothing is opened for writing, no FIFO or device is touched),
// and what is read of it comes from that descriptor; the file found is
// left open in `target_fd`.
void ChannelTable::FollowLinks(Channel& channel, struct stat& info,
                               bool& exists) {
  const uid_t self = geteuid();
  std::vector<uid_t> untrusted;
  for (int hops = 0;; ++hops) {
    const std::string& base = channel.target_name;
    if (base.empty() || base == "." || base == "..") {
      Fail(channel, RunErrorForErrno(EISDIR, false));
    }
    const int fd = Retried([&] {
      return ops_.OpenAt(channel.dir_fd, base.c_str(),
                         O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    });
    if (fd < 0) {
      if (errno != ENOENT) Fail(channel, RunErrorForErrno(errno, false));
      exists = false;
      break;
    }
    channel.target_fd = fd;
    if (Retried([&] { return ops_.FstatAt(fd, "", &info, AT_EMPTY_PATH); }) !=
        0) {
      Fail(channel, RunErrorForErrno(errno, false));
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      break;
    }
    if (info.st_uid != self && info.st_uid != 0) {
      untrusted.push_back(info.st_uid);
    }
    if (hops == kMaxLinks) Fail(channel, RunErrorForErrno(ELOOP, false));
    std::string link(4096, '\0');
    const ssize_t size = Retried(
        [&] { return ops_.ReadLinkAt(fd, "", link.data(), link.size()); });
    if (size < 0) Fail(channel, RunErrorForErrno(errno, false));
    if (static_cast<std::size_t>(size) == link.size()) {
      Fail(channel, RunErrorForErrno(ENAMETOOLONG, false));
    }
    ops_.Close(fd);
    channel.target_fd = -1;
    link.resize(static_cast<std::size_t>(size));
    std::string dir;
    SplitPath(link, dir, channel.target_name);
    if (link.find('/') == std::string::npos) continue;
    const int dir_fd = OpenDirectory(channel.dir_fd, dir);
    if (dir_fd < 0) Fail(channel, RunErrorForErrno(errno, true));
    ops_.Close(channel.dir_fd);
    channel.dir_fd = dir_fd;
  }
  if (untrusted.empty()) return;
  const uid_t owner = exists ? info.st_uid : DirectoryInfo(channel).st_uid;
  for (const uid_t link_owner : untrusted) {
    if (link_owner != owner) Fail(channel, ErrorNumber::kPathFileAccessError);
  }
}

// The directory that holds the target, as its descriptor finds it.
struct stat ChannelTable::DirectoryInfo(Channel& channel) {
  struct stat dir {};
  if (Retried([&] {
        return ops_.FstatAt(channel.dir_fd, "", &dir, AT_EMPTY_PATH);
      }) != 0) {
    Fail(channel, RunErrorForErrno(errno, false));
  }
  return dir;
}

// Root may write a file through a hard link that a user of the directory
// planted; such a file must belong to whoever may write the directory.
void ChannelTable::CheckHardLinks(Channel& channel, const struct stat& info) {
  if (geteuid() != 0 || info.st_nlink <= 1) return;
  const struct stat dir = DirectoryInfo(channel);
  const bool shared = (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (dir.st_uid == 0 && !shared) return;
  if (shared || info.st_uid != dir.st_uid)
    Fail(channel, ErrorNumber::kPathFileAccessError);
}

// Opens the regular file found in `target_fd` for writing, and for reading
// too where it may be read (the in-place write keeps its old content), and
// gives back its descriptor, with `info` as it now stands and `readable`
// set when it was opened for reading. The file opened must be the one
// found: where /proc is missing it is opened by name again and refused if
// it is another.
int ChannelTable::OpenForWriting(Channel& channel, struct stat& info,
                                 bool& readable) {
  const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const std::string proc = FdPath(channel.target_fd);
  const auto open = [&](int access) {
    int fd = Retried(
        [&] { return ops_.OpenAt(AT_FDCWD, proc.c_str(), access | flags, 0); });
    if (fd < 0 && errno == ENOENT) {
      fd = Retried([&] {
        return ops_.OpenAt(channel.dir_fd, channel.target_name.c_str(),
                           access | flags | O_NOFOLLOW, 0);
      });
    }
    return fd;
  };
  int fd = open(O_RDWR);
  readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = open(O_WRONLY);
  if (fd < 0) Fail(channel, RunErrorForErrno(errno, false));
  struct stat now {};
  const bool stat_failed =
      Retried([&] { return ops_.FstatAt(fd, "", &now, AT_EMPTY_PATH); }) != 0;
  const int error = errno;
  const bool same = !stat_failed && S_ISREG(now.st_mode) &&
                    now.st_dev == info.st_dev && now.st_ino == info.st_ino;
  if (!same) {
    ops_.Close(fd);
    Fail(channel, stat_failed ? RunErrorForErrno(error, false)
                              : ErrorNumber::kPathFileAccessError);
  }
  info = now;
  return fd;
}

// A lone regular file is replaced through a temporary file. A file with
// other links, or a file in a directory that refuses new files, is written
// in place at the close. Anything but a regular file (a FIFO, a socket, a
// device, a directory) is refused before it is opened for writing.
void ChannelTable::ChooseWay(Channel& channel, const struct stat& found,
                             bool exists) {
  int error = 0;
  if (!exists) {
    if (!CreateTemp(channel, error)) {
      Fail(channel, RunErrorForErrno(error, false));
    }
    return;
  }
  if (!S_ISREG(found.st_mode)) Fail(channel, ErrorNumber::kPathFileAccessError);
  // Judged before the file is opened for writing, and again after.
  CheckHardLinks(channel, found);
  // Opened even when it will be replaced: a file we may not write is refused
  // now, as it would be in place.
  struct stat info = found;
  bool readable = false;
  const int fd = OpenForWriting(channel, info, readable);
  ops_.Close(channel.target_fd);
  channel.target_fd = fd;
  // No link left: the name was taken from the file while it was opened.
  if (info.st_nlink == 0) Fail(channel, ErrorNumber::kPathFileAccessError);
  CheckHardLinks(channel, info);
  if (Retried([&] { return ops_.ClearNonBlocking(fd); }) != 0) {
    Fail(channel, RunErrorForErrno(errno, false));
  }
  if (info.st_nlink == 1) {
    if (CreateTemp(channel, error)) {
      // Owner, mode and attributes must come along; failing that, the old
      // file stays.
      error = AdoptMetadata(channel, fd, info);
      ops_.Close(fd);
      channel.target_fd = -1;
      if (error != 0) Fail(channel, RunErrorForErrno(error, false));
      return;
    }
    if (error != EACCES && error != EPERM) {
      Fail(channel, RunErrorForErrno(error, false));
    }
  }
  // In place the old content is kept in memory, so it must be small and
  // readable.
  if (info.st_size > kMaxInPlaceSize || !readable) {
    Fail(channel, ErrorNumber::kPathFileAccessError);
  }
  channel.fd = std::exchange(channel.target_fd, -1);
  channel.in_place = true;
}

}  // namespace boral
