// The real system calls behind FileOps, one each, so that the channels'
// own logic can be tested against calls that fail, stall or are slowed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "files/channels.h"
#include "files/internal.h"
#include "system/clock.h"
#include "system/fd_path.h"

namespace boral {

using files::Retried;

namespace {

// Short: a lock held by another run is a save in progress, over soon.
constexpr std::chrono::milliseconds kLockRetryInterval{20};

}  // namespace

int FileOps::OpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  return ::openat(dir_fd, path, flags, mode);
}
int FileOps::FstatAt(int dir_fd, const char* path, struct stat* info,
                     int flags) {
  return ::fstatat(dir_fd, path, info, flags);
}
ssize_t FileOps::ReadLinkAt(int dir_fd, const char* path, char* buffer,
                            size_t size) {
  return ::readlinkat(dir_fd, path, buffer, size);
}
// The calls that make two system calls retry each of their own: a retry of
// the whole could meet an interruption at its second call every time.
int FileOps::ClearNonBlocking(int fd) {
  const int flags = Retried([&] { return ::fcntl(fd, F_GETFL); });
  if (flags < 0) return -1;
  return Retried([&] { return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); });
}
ssize_t FileOps::Write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}
ssize_t FileOps::Pread(int fd, void* data, size_t size, off_t offset) {
  return ::pread(fd, data, size, offset);
}
ssize_t FileOps::Pwrite(int fd, const void* data, size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}
int FileOps::Fallocate(int fd, int mode, off_t offset, off_t length) {
  return ::fallocate(fd, mode, offset, length);
}
// Linking a descriptor by itself needs a privilege; its /proc name does not.
int FileOps::LinkUnnamed(int fd, int new_dir_fd, const char* new_name) {
  if (Retried([&] {
        return ::linkat(fd, "", new_dir_fd, new_name, AT_EMPTY_PATH);
      }) == 0) {
    return 0;
  }
  if (errno != ENOENT && errno != EPERM) return -1;
  const std::string proc = FdPath(fd);
  return Retried([&] {
    return ::linkat(AT_FDCWD, proc.c_str(), new_dir_fd, new_name,
                    AT_SYMLINK_FOLLOW);
  });
}
int FileOps::Fsync(int fd) { return ::fsync(fd); }
int FileOps::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileOps::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileOps::Fchown(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}
int FileOps::RenameAt(int old_dir_fd, const char* old_name, int new_dir_fd,
                      const char* new_name) {
  return ::renameat(old_dir_fd, old_name, new_dir_fd, new_name);
}
int FileOps::UnlinkAt(int dir_fd, const char* name) {
  return ::unlinkat(dir_fd, name, 0);
}
ssize_t FileOps::ListXattr(int fd, char* list, size_t size) {
  return ::flistxattr(fd, list, size);
}
ssize_t FileOps::GetXattr(int fd, const char* name, void* value, size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int FileOps::SetXattr(int fd, const char* name, const void* value,
                      size_t size) {
  return ::fsetxattr(fd, name, value, size, 0);
}
int FileOps::RemoveXattr(int fd, const char* name) {
  return ::fremovexattr(fd, name);
}
int FileOps::TryLock(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &whole);
}
Ready FileOps::WaitBeforeRetry(SignalNote& note) {
  SteadyClock clock;
  return AwaitReady(note, -1, 0, clock.Now() + kLockRetryInterval, clock);
}
int FileOps::Close(int fd) { return ::close(fd); }
std::vector<std::string> FileOps::ListDirectory(int dir_fd) {
  std::vector<std::string> names;
  names.reserve(16);  // a game's directory: a handful of files
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir))
    names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

}  // namespace boral
