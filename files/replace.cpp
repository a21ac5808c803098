// How a file gets its new content: an unnamed file beside it that carries
// its metadata and is renamed over it, or, in place, a locked rewrite that
// puts the old content back when a step fails; and the sweep of the
// temporary names a killed run leaves.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/run_error.h"
#include "files/channels.h"
#include "files/internal.h"

namespace boral {

using namespace files;

namespace {

// A temporary file of NAME is ".NAME." and six random letters; the stem
// keeps the whole within the file system's name length.
constexpr std::size_t kTempStemLength = 200;
constexpr std::size_t kTempSuffixLength = 6;
constexpr std::string_view kTempLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".NAME." before the random letters of a temporary file of `name`.
std::string TempStem(const std::string& name) {
  std::string stem(1, '.');
  stem += name.substr(0, kTempStemLength);
  stem += '.';
  return stem;
}

// Whether `entry` is a temporary file name of the stem's file.
bool IsTempOf(const std::string& entry, const std::string& stem) {
  if (entry.size() != stem.size() + kTempSuffixLength) return false;
  if (entry.compare(0, stem.size(), stem) != 0) return false;
  return std::all_of(
      entry.begin() + static_cast<long>(stem.size()), entry.end(),
      [](char c) { return kTempLetters.find(c) != std::string_view::npos; });
}

// A fresh temporary name for the stem, drawn with `next`.
template <typename Random>
std::string TempName(const std::string& stem, Random& next) {
  std::string name = stem;
  for (std::size_t i = 0; i < kTempSuffixLength; ++i) {
    name += kTempLetters[next() % kTempLetters.size()];
  }
  return name;
}

constexpr int kTempAttempts = 100;
// Stands for an old file too big to keep in memory.
constexpr int kTooBigToKeep = -2;

// Errors of O_TMPFILE that mean the file system (or kernel) has no unnamed
// files, rather than that the directory refuses a new one.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The largest file this process may write, or -1 for no limit.
off_t FileSizeLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return -1;
  }
  return static_cast<off_t>(limit.rlim_cur);
}

// The attributes that carry who may read and write the file, and the
// user's own: they come along or the save fails. Others (security labels,
// trusted attributes) come along where the file system lets us set them.
bool MustKeep(const std::string& name) {
  return name.rfind("user.", 0) == 0 || name == "system.posix_acl_access";
}

bool MayDrop(const std::string& name, int error) {
  return !MustKeep(name) &&
         (error == EOPNOTSUPP || error == EPERM || error == EACCES);
}

}  // namespace

// An unnamed file in the target's directory, so that nothing of it shows
// until the close names it; the rename then stays in one directory.
bool ChannelTable::CreateTemp(Channel& channel, int& error) {
  const int fd = Retried([&] {
    return ops_.OpenAt(channel.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                       0666);
  });
  if (fd >= 0) {
    channel.fd = fd;
    channel.unnamed = true;
    return true;
  }
  if (!NoUnnamedFiles(errno)) {
    error = errno;
    return false;
  }
  return CreateNamedTemp(channel, error);
}

// Makes a ".NAME.XXXXXX" name beside the target with `make` (0, or -1 and
// errno), trying fresh names while the one tried exists; 0 or the error.
template <typename Make>
int ChannelTable::UnderFreshTempName(Channel& channel, Make make) {
  const std::string stem = TempStem(channel.target_name);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = TempName(stem, random_);
    if (make(name) == 0) {
      channel.temp_name = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// ".NAME.XXXXXX" beside the target, where unnamed files cannot be made.
bool ChannelTable::CreateNamedTemp(Channel& channel, int& error) {
  error = UnderFreshTempName(channel, [&](const std::string& name) {
    const int fd = Retried([&] {
      return ops_.OpenAt(channel.dir_fd, name.c_str(),
                         O_CREAT | O_EXCL | O_WRONLY | O_NONBLOCK | O_CLOEXEC,
                         0666);
    });
    if (fd < 0) return -1;
    channel.fd = fd;
    return 0;
  });
  if (error != 0) return false;
  if (Retried([&] { return ops_.ClearNonBlocking(channel.fd); }) != 0) {
    error = errno;
    DropTemp(channel);
    return false;
  }
  return true;
}

// Names the unnamed file beside the target, just before the rename; 0 or
// the error.
int ChannelTable::NameTemp(Channel& channel) {
  const int error = UnderFreshTempName(channel, [&](const std::string& name) {
    return Retried([&] {
      return ops_.LinkUnnamed(channel.fd, channel.dir_fd, name.c_str());
    });
  });
  if (error == 0) channel.unnamed = false;
  return error;
}

void ChannelTable::DropTemp(Channel& channel) noexcept {
  if (channel.fd >= 0) ops_.Close(channel.fd);
  if (!channel.temp_name.empty()) {
    Retried([&] {
      return ops_.UnlinkAt(channel.dir_fd, channel.temp_name.c_str());
    });
  }
  channel.fd = -1;
  channel.unnamed = false;
  channel.temp_name.clear();
}

// A run killed between naming its temporary file and the rename leaves the
// name behind, owned by whoever owned the target. Every name of our
// pattern goes, whatever its owner: removing a name from this directory
// changes no file that has another name elsewhere.
void ChannelTable::SweepIn(int dir_fd,
                           std::span<const std::string_view> names) noexcept {
  try {
    std::vector<std::string> stems;
    stems.reserve(names.size());
    for (const std::string_view name : names) {
      stems.push_back(TempStem(std::string(name)));
    }
    for (const std::string& entry : ops_.ListDirectory(dir_fd)) {
      if (std::none_of(
              stems.begin(), stems.end(),
              [&](const std::string& stem) { return IsTempOf(entry, stem); })) {
        continue;
      }
      Retried([&] { return ops_.UnlinkAt(dir_fd, entry.c_str()); });
    }
  } catch (const std::bad_alloc&) {
    // Leftovers stay for a later run; nothing is lost by that.
  }
}

void ChannelTable::SweepLeftovers(
    std::span<const std::string_view> names) noexcept {
  const int dir_fd = Retried([&] {
    return ops_.OpenAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  });
  if (dir_fd < 0) return;
  SweepIn(dir_fd, names);
  ops_.Close(dir_fd);
}

// The replacement keeps the old file's owner, group, permission bits,
// access ACL and extended attributes; 0 or the error. The owner first: a
// change of owner clears the set-id bits; the ACL last, since setting it
// sets the group bits from its mask. What the new file ends with is
// checked against the old: never a wider permission.
int ChannelTable::AdoptMetadata(Channel& channel, int old_fd,
                                const struct stat& info) {
  const int fd = channel.fd;
  const auto stat_now = [&](struct stat& now) {
    return Retried([&] { return ops_.FstatAt(fd, "", &now, AT_EMPTY_PATH); });
  };
  struct stat now {};
  if (stat_now(now) != 0) return errno;
  if ((now.st_uid != info.st_uid || now.st_gid != info.st_gid) &&
      Retried([&] { return ops_.Fchown(fd, info.st_uid, info.st_gid); }) != 0) {
    return errno;
  }
  if (Retried([&] { return ops_.Fchmod(fd, info.st_mode & 07777); }) != 0) {
    return errno;
  }
  if (const int error = CopyAttributes(old_fd, fd); error != 0) return error;
  if (stat_now(now) != 0) return errno;
  if (now.st_uid != info.st_uid || now.st_gid != info.st_gid ||
      (now.st_mode & 07777) != (info.st_mode & 07777)) {
    return EPERM;
  }
  return 0;
}

namespace {

// Reads a value whose size is asked first with `fetch(nullptr, 0)`, then
// fetched with `fetch(buffer, size)`, asking again while it grows in
// between (ERANGE); 0 or the error.
template <typename Fetch>
int ReadSized(Fetch fetch, std::string& value) {
  for (;;) {
    const ssize_t size = Retried([&] { return fetch(nullptr, 0); });
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got =
        Retried([&] { return fetch(value.data(), value.size()); });
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// The names of a file's extended attributes; 0 or the error. A file
// system without them has none.
int ListNames(FileOps& ops, int fd, std::vector<std::string>& names) {
  std::string list;
  const int error = ReadSized(
      [&](char* buffer, std::size_t size) {
        return ops.ListXattr(fd, buffer, size);
      },
      list);
  if (error != 0) return error == EOPNOTSUPP ? 0 : error;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    const std::size_t stop = end == std::string::npos ? list.size() : end;
    if (stop > at) names.push_back(list.substr(at, stop - at));
    at = stop + 1;
  }
  return 0;
}

// The value of one attribute; 0 or the error (ENODATA: there is none).
int ValueOf(FileOps& ops, int fd, const std::string& name, std::string& value) {
  return ReadSized(
      [&](char* buffer, std::size_t size) {
        return ops.GetXattr(fd, name.c_str(), buffer, size);
      },
      value);
}

}  // namespace

// Makes the new file's attributes the old one's: those it has of its own
// (an ACL from the directory's default) go, the old ones are set. 0 or the
// error.
int ChannelTable::CopyAttributes(int old_fd, int new_fd) {
  try {
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    if (const int error = ListNames(ops_, old_fd, old_names)) return error;
    if (const int error = ListNames(ops_, new_fd, new_names)) return error;
    for (const std::string& name : new_names) {
      if (std::find(old_names.begin(), old_names.end(), name) !=
          old_names.end()) {
        continue;
      }
      if (Retried([&] { return ops_.RemoveXattr(new_fd, name.c_str()); }) !=
              0 &&
          errno != ENODATA && !MayDrop(name, errno)) {
        return errno;
      }
    }
    for (const std::string& name : old_names) {
      std::string value;
      if (const int error = ValueOf(ops_, old_fd, name, value)) {
        if (error == ENODATA) continue;  // gone in between
        return error;
      }
      std::string current;
      if (ValueOf(ops_, new_fd, name, current) == 0 && current == value) {
        continue;
      }
      if (Retried([&] {
            return ops_.SetXattr(new_fd, name.c_str(), value.data(),
                                 value.size());
          }) != 0 &&
          !MayDrop(name, errno)) {
        return errno;
      }
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

// Data, then the file, then its name: a crash at any point leaves either
// the old file or the whole new one.
void ChannelTable::CommitReplacement(Channel& channel) {
  int error = WriteAll(channel.fd, {channel.buffer.data(), channel.count});
  if (error == 0 && Retried([&] { return ops_.Fsync(channel.fd); }) != 0) {
    error = errno;
  }
  if (error == 0 && channel.unnamed) error = NameTemp(channel);
  if (error != 0) Fail(channel, RunErrorForErrno(error, false));
  const int fd = std::exchange(channel.fd, -1);
  if (ops_.Close(fd) != 0 && errno != EINTR) {
    Fail(channel, RunErrorForErrno(errno, false));
  }
  if (Retried([&] {
        return ops_.RenameAt(channel.dir_fd, channel.temp_name.c_str(),
                             channel.dir_fd, channel.target_name.c_str());
      }) != 0) {
    Fail(channel, RunErrorForErrno(errno, false));
  }
  channel.temp_name.clear();
  // The new file is in place now; a directory that cannot be synced only
  // leaves the rename to the file system's own schedule.
  Retried([&] { return ops_.Fsync(channel.dir_fd); });
  Discard(channel);
}

// In place, under a lock so that two runs never interleave: the old
// content is read first, and if any step that changes the file fails, it
// is written back with its old length before the report. One fault leaves
// the old file or the new one; a second fault during the putting back can
// leave them mixed.
void ChannelTable::CommitInPlace(Channel& channel) {
  std::string content;
  try {
    content = std::move(channel.held);
    content.append(channel.buffer.data(), channel.count);
  } catch (const std::bad_alloc&) {
    Fail(channel, ErrorNumber::kOutOfMemory);
  }
  LockInPlace(channel);
  std::string old;
  if (const int error = ReadOld(channel.fd, old); error != 0) {
    Fail(channel, error == kTooBigToKeep ? ErrorNumber::kPathFileAccessError
                                         : RunErrorForErrno(error, false));
  }
  const off_t limit = FileSizeLimit();
  if (limit >= 0 && static_cast<off_t>(content.size()) > limit) {
    Fail(channel, RunErrorForErrno(EFBIG, false));
  }
  const int error =
      WriteInPlace(channel.fd, content, static_cast<off_t>(old.size()));
  if (error != 0) {
    WriteAll(channel.fd, old, 0);
    Retried([&] {
      return ops_.Ftruncate(channel.fd, static_cast<off_t>(old.size()));
    });
    Retried([&] { return ops_.Fsync(channel.fd); });
    Fail(channel, RunErrorForErrno(error, false));
  }
  Discard(channel);
}

// Waits for the lock through the program's one wait, so that a signal that
// ends the run still ends it: the file is then left as it was. A table
// with no note to wait through takes a file that another run holds as a
// locked file: permission denied.
void ChannelTable::LockInPlace(Channel& channel) {
  for (;;) {
    if (Retried([&] { return ops_.TryLock(channel.fd); }) == 0) return;
    if (errno != EAGAIN && errno != EACCES) {
      Fail(channel, RunErrorForErrno(errno, false));
    }
    if (note_ == nullptr) Fail(channel, ErrorNumber::kPermissionDenied);
    if (ops_.WaitBeforeRetry(*note_) == Ready::kEnding) {
      Discard(channel);
      throw EndRequested{};
    }
  }
}

// The whole old content; 0, the error, or kTooBigToKeep.
int ChannelTable::ReadOld(int fd, std::string& old) {
  struct stat info {};
  if (Retried([&] { return ops_.FstatAt(fd, "", &info, AT_EMPTY_PATH); }) !=
      0) {
    return errno;
  }
  if (info.st_size > kMaxInPlaceSize) return kTooBigToKeep;
  try {
    old.resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  std::size_t got = 0;
  while (got < old.size()) {
    const ssize_t n = Retried([&] {
      return ops_.Pread(fd, old.data() + got, old.size() - got,
                        static_cast<off_t>(got));
    });
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  old.resize(got);
  return 0;
}

// Room first where the file system can reserve it, then the bytes, the
// cut of a longer old file's tail, the sync; 0 or the error.
int ChannelTable::WriteInPlace(int fd, const std::string& content,
                               off_t old_size) {
  const auto size = static_cast<off_t>(content.size());
  if (size > 0 && Retried([&] {
                    return ops_.Fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
                  }) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return errno;
  }
  if (const int error = WriteAll(fd, content, 0); error != 0) return error;
  if (old_size > size &&
      Retried([&] { return ops_.Ftruncate(fd, size); }) != 0) {
    return errno;
  }
  if (Retried([&] { return ops_.Fsync(fd); }) != 0) return errno;
  return 0;
}

// Writes everything, at `offset` or at the file's position, a short write
// at a time; 0 or the error. A regular file never stalls: the one write
// loop's stall ends it with the error.
int ChannelTable::WriteAll(int fd, std::string_view data,
                           std::optional<off_t> offset) {
  const Written written = WriteEverything(
      data,
      [&](const char* part, std::size_t size) {
        const ssize_t n = offset ? ops_.Pwrite(fd, part, size, *offset)
                                 : ops_.Write(fd, part, size);
        if (n > 0 && offset) *offset += n;
        return n;
      },
      [] { return Written::kFailed; });
  if (written == Written::kAll) return 0;
  return errno == 0 ? kShortWrite : errno;
}

}  // namespace boral
