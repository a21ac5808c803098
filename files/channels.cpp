#include "files/channels.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "errors/run_error.h"

namespace boral {
namespace {

constexpr int kOutOfMemory = 7;
constexpr int kBadFileNameOrNumber = 52;
constexpr int kFileAlreadyOpen = 55;
constexpr int kBadFileName = 64;
constexpr int kDeviceUnavailable = 68;
constexpr int kPathNotFound = 76;
constexpr int kPathFileAccessError = 75;

// Stands for a write that wrote nothing: the disk is full.
constexpr int kShortWrite = -1;

struct ErrnoRow {
  int error;
  int run_error;
  bool directory_part_only;
};

constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, 76, true},        {ENOTDIR, 76, true},  {ELOOP, 76, false},
    {EACCES, 75, false},       {EPERM, 75, false},   {EISDIR, 75, false},
    {EROFS, 70, false},        {ETXTBSY, 70, false}, {EBUSY, 70, false},
    {EMFILE, 67, false},       {ENFILE, 67, false},  {ENOSPC, 61, false},
    {EDQUOT, 61, false},       {EFBIG, 61, false},   {kShortWrite, 61, false},
    {ENAMETOOLONG, 64, false}, {ENXIO, 68, false},   {ENODEV, 68, false},
    {EIO, 57, false},
};

// "KYBD:" and its like name devices, which this program cannot write.
constexpr std::string_view kDeviceWords[] = {
    "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};

constexpr std::string_view kBadBytes = "*?\"+,:;<=>[]|";

// A symlink chain longer than this is a loop, as the kernel counts.
constexpr int kMaxLinks = 40;
constexpr int kTempAttempts = 100;
// Keeps ".NAME.XXXXXX" within the file system's name length.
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

bool IsTempOf(const std::string& entry, const std::string& stem) {
  if (entry.size() != stem.size() + kTempSuffixLength) return false;
  if (entry.compare(0, stem.size(), stem) != 0) return false;
  return std::all_of(entry.begin() + static_cast<long>(stem.size()),
                     entry.end(), [](char c) {
                       return kTempLetters.find(c) != std::string_view::npos;
                     });
}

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

char ToUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDeviceName(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  return std::any_of(std::begin(kDeviceWords), std::end(kDeviceWords),
                     [name](std::string_view word) {
                       for (std::size_t i = 0; i < word.size(); ++i) {
                         if (ToUpper(name[i]) != word[i]) return false;
                       }
                       return true;
                     });
}

bool HasDrivePrefix(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  const char letter = ToUpper(name[0]);
  return letter >= 'A' && letter <= 'Z';
}

bool HasBadByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           kBadBytes.find(c) != std::string_view::npos;
  });
}

// The name resolved against the current directory, "." and ".." taken
// lexically, a-z upper-cased: one spelling per file for the comparison of
// open channels.
std::string ResolveFullPath(std::string_view name) {
  std::string joined;
  if (!IsSeparator(name[0])) {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0),
                                                    &std::free);
    if (!cwd) throw RunError(kPathNotFound);
    joined = cwd.get();
    joined += '/';
  }
  joined += name;
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i <= joined.size(); ++i) {
    if (i < joined.size() && !IsSeparator(joined[i])) {
      part += ToUpper(joined[i]);
      continue;
    }
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  std::string full;
  for (const std::string& each : parts) full += '/' + each;
  return full.empty() ? "/" : full;
}

struct ParsedName {
  bool device = false;
  std::string full_path;
  std::string disk_path;  // as given, backslashes made slashes
};

// The name checks, in their order: empty, device word, drive, characters.
ParsedName ParseName(std::string_view name) {
  if (name.empty()) throw RunError(kBadFileNameOrNumber);
  ParsedName parsed;
  if (IsDeviceName(name)) {
    parsed.device = true;
    return parsed;
  }
  // There are no drives here.
  if (HasDrivePrefix(name)) throw RunError(kDeviceUnavailable);
  if (HasBadByte(name)) throw RunError(kBadFileName);
  parsed.full_path = ResolveFullPath(name);
  parsed.disk_path = name;
  std::replace(parsed.disk_path.begin(), parsed.disk_path.end(), '\\', '/');
  return parsed;
}

void SplitPath(const std::string& path, std::string& dir, std::string& base) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir.assign(1, '.');  // not = ".": a false -Wrestrict in GCC 12
    base = path;
    return;
  }
  dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  base = path.substr(slash + 1);
}

FileOps& RealFileOps() {
  static FileOps real;
  return real;
}

unsigned Seed() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(now.tv_nsec);
}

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
int FileOps::ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}
ssize_t FileOps::Write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}
ssize_t FileOps::Pwrite(int fd, const void* data, size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}
int FileOps::Fallocate(int fd, int mode, off_t offset, off_t length) {
  return ::fallocate(fd, mode, offset, length);
}
// Linking a descriptor by itself needs a privilege; its /proc name does not.
int FileOps::LinkUnnamed(int fd, int new_dir_fd, const char* new_name) {
  if (::linkat(fd, "", new_dir_fd, new_name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return -1;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), new_dir_fd, new_name,
                  AT_SYMLINK_FOLLOW);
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
int FileOps::Close(int fd) { return ::close(fd); }
std::vector<std::string> FileOps::ListDirectory(int dir_fd) {
  std::vector<std::string> names;
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

int RunErrorForErrno(int error, bool in_directory_part) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error && (in_directory_part || !row.directory_part_only)) {
      return row.run_error;
    }
  }
  return kPathFileAccessError;
}

ChannelTable::ChannelTable() : ChannelTable(RealFileOps()) {}

ChannelTable::ChannelTable(FileOps& ops) : ops_(ops), random_(Seed()) {}

ChannelTable::~ChannelTable() { AbandonAllChannels(); }

bool ChannelTable::open(int channel) const {
  return channels_.count(channel) != 0;
}

void ChannelTable::OpenForOutput(std::string_view name, int number) {
  ParsedName parsed = ParseName(name);
  if (number < kFirstChannel || number > kLastChannel) {
    throw RunError(kBadFileNameOrNumber);
  }
  if (open(number)) throw RunError(kFileAlreadyOpen);
  if (parsed.device) throw RunError(kDeviceUnavailable);
  for (const auto& [other, channel] : channels_) {
    if (channel.full_path == parsed.full_path) {
      throw RunError(kFileAlreadyOpen);
    }
  }
  Channel channel;
  channel.full_path = std::move(parsed.full_path);
  OpenTarget(parsed.disk_path, channel);
  try {
    channels_.emplace(number, std::move(channel));
  } catch (const std::bad_alloc&) {
    Fail(channel, kOutOfMemory);
  }
}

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
  SweepIn(channel.dir_fd, channel.target_name);
  ChooseWay(channel, info, exists);
}

// A directory we may search but not list still takes new files and renames.
int ChannelTable::OpenDirectory(int at_fd, const std::string& path) {
  int fd =
      ops_.OpenAt(at_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0 && errno == EACCES) {
    fd = ops_.OpenAt(at_fd, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  }
  return fd;
}

// Replaces a symlink target by the file it points to, so that the link
// itself survives the replacement. A link that neither we nor root own is
// someone else's word for where to write: it counts only when the file
// (or, for a new file, the directory) it leads to is that someone's too.
// Otherwise a user who may write the game's directory could make a run as
// root overwrite any file on the system.
void ChannelTable::FollowLinks(Channel& channel, struct stat& info,
                               bool& exists) {
  const uid_t self = geteuid();
  std::vector<uid_t> untrusted;
  for (int hops = 0;; ++hops) {
    const std::string& base = channel.target_name;
    if (base.empty() || base == "." || base == "..") {
      Fail(channel, RunErrorForErrno(EISDIR, false));
    }
    if (ops_.FstatAt(channel.dir_fd, base.c_str(), &info,
                     AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) Fail(channel, RunErrorForErrno(errno, false));
      exists = false;
      break;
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
    const ssize_t size =
        ops_.ReadLinkAt(channel.dir_fd, base.c_str(), link.data(), link.size());
    if (size < 0) Fail(channel, RunErrorForErrno(errno, false));
    if (static_cast<std::size_t>(size) == link.size()) {
      Fail(channel, RunErrorForErrno(ENAMETOOLONG, false));
    }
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
  uid_t owner = info.st_uid;
  if (!exists) {
    struct stat dir {};
    if (ops_.FstatAt(channel.dir_fd, "", &dir, AT_EMPTY_PATH) != 0) {
      Fail(channel, RunErrorForErrno(errno, false));
    }
    owner = dir.st_uid;
  }
  for (const uid_t link_owner : untrusted) {
    if (link_owner != owner) Fail(channel, kPathFileAccessError);
  }
}

// Root may write a file through a hard link that a user of the directory
// planted; such a file must belong to whoever may write the directory.
void ChannelTable::CheckHardLinks(Channel& channel, const struct stat& info) {
  if (geteuid() != 0 || info.st_nlink <= 1) return;
  struct stat dir {};
  if (ops_.FstatAt(channel.dir_fd, "", &dir, AT_EMPTY_PATH) != 0) {
    Fail(channel, RunErrorForErrno(errno, false));
  }
  const bool shared = (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (dir.st_uid == 0 && !shared) return;
  if (shared || info.st_uid != dir.st_uid) Fail(channel, kPathFileAccessError);
}

// A lone regular file is replaced through a temporary file. A file with
// other links, a device or a FIFO, or a file in a directory that refuses
// new files, is written in place at the close.
void ChannelTable::ChooseWay(Channel& channel, const struct stat& info,
                             bool exists) {
  int error = 0;
  if (!exists) {
    if (!CreateTemp(channel, error)) {
      Fail(channel, RunErrorForErrno(error, false));
    }
    return;
  }
  channel.regular = S_ISREG(info.st_mode);
  if (channel.regular) CheckHardLinks(channel, info);
  // Opened even when it will be replaced: a file we may not write is refused
  // now, as it would be in place. Non-blocking, so a FIFO cannot hang us.
  const int target_fd =
      ops_.OpenAt(channel.dir_fd, channel.target_name.c_str(),
                  O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (target_fd < 0) Fail(channel, RunErrorForErrno(errno, false));
  if (ops_.ClearNonBlocking(target_fd) != 0) {
    error = errno;
    ops_.Close(target_fd);
    Fail(channel, RunErrorForErrno(error, false));
  }
  if (channel.regular && info.st_nlink == 1) {
    if (CreateTemp(channel, error)) {
      // Owner and mode must come along; failing that, the old file stays.
      if (!AdoptMetadata(channel, info)) error = errno;
      ops_.Close(target_fd);
      if (error != 0) Fail(channel, RunErrorForErrno(error, false));
      return;
    }
    if (error != EACCES && error != EPERM) {
      ops_.Close(target_fd);
      Fail(channel, RunErrorForErrno(error, false));
    }
  }
  channel.fd = target_fd;
  channel.in_place = true;
}

// An unnamed file in the target's directory, so that nothing of it shows
// until the close names it; the rename then stays in one directory.
bool ChannelTable::CreateTemp(Channel& channel, int& error) {
  const int fd = ops_.OpenAt(channel.dir_fd, ".",
                             O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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

// ".NAME.XXXXXX" beside the target, where unnamed files cannot be made.
bool ChannelTable::CreateNamedTemp(Channel& channel, int& error) {
  const std::string stem = TempStem(channel.target_name);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = stem;
    for (std::size_t i = 0; i < kTempSuffixLength; ++i) {
      name += kTempLetters[random_() % kTempLetters.size()];
    }
    const int fd =
        ops_.OpenAt(channel.dir_fd, name.c_str(),
                    O_CREAT | O_EXCL | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = errno;
      return false;
    }
    channel.fd = fd;
    channel.temp_name = std::move(name);
    if (ops_.ClearNonBlocking(fd) != 0) {
      error = errno;
      DropTemp(channel);
      return false;
    }
    return true;
  }
  error = EEXIST;
  return false;
}

// Names the unnamed file beside the target, just before the rename; 0 or
// the error.
int ChannelTable::NameTemp(Channel& channel) {
  const std::string stem = TempStem(channel.target_name);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = stem;
    for (std::size_t i = 0; i < kTempSuffixLength; ++i) {
      name += kTempLetters[random_() % kTempLetters.size()];
    }
    if (ops_.LinkUnnamed(channel.fd, channel.dir_fd, name.c_str()) == 0) {
      channel.temp_name = std::move(name);
      channel.unnamed = false;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void ChannelTable::DropTemp(Channel& channel) noexcept {
  if (channel.fd >= 0) ops_.Close(channel.fd);
  if (!channel.temp_name.empty()) {
    ops_.UnlinkAt(channel.dir_fd, channel.temp_name.c_str());
  }
  channel.fd = -1;
  channel.unnamed = false;
  channel.temp_name.clear();
}

// A run killed between naming its temporary file and the rename leaves the
// name behind. Only our own plain files of the right shape go.
void ChannelTable::SweepIn(int dir_fd, const std::string& name) noexcept {
  try {
    const std::string stem = TempStem(name);
    const uid_t self = geteuid();
    for (const std::string& entry : ops_.ListDirectory(dir_fd)) {
      if (!IsTempOf(entry, stem)) continue;
      struct stat info {};
      if (ops_.FstatAt(dir_fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
              0 &&
          S_ISREG(info.st_mode) && info.st_uid == self && info.st_nlink == 1) {
        ops_.UnlinkAt(dir_fd, entry.c_str());
      }
    }
  } catch (const std::bad_alloc&) {
    // Leftovers stay for a later run; nothing is lost by that.
  }
}

void ChannelTable::SweepLeftovers(std::string_view name) noexcept {
  const int dir_fd = ops_.OpenAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY |
                                                    O_CLOEXEC, 0);
  if (dir_fd < 0) return;
  try {
    SweepIn(dir_fd, std::string(name));
  } catch (const std::bad_alloc&) {
    // As in SweepIn: the leftovers wait for a later run.
  }
  ops_.Close(dir_fd);
}

// The replacement keeps the old file's owner, group and permission bits.
// The owner first: a change of owner clears the set-id bits.
bool ChannelTable::AdoptMetadata(Channel& channel, const struct stat& info) {
  struct stat now {};
  if (ops_.FstatAt(channel.fd, "", &now, AT_EMPTY_PATH) != 0) return false;
  const bool owner_differs =
      now.st_uid != info.st_uid || now.st_gid != info.st_gid;
  if (owner_differs && ops_.Fchown(channel.fd, info.st_uid, info.st_gid) != 0) {
    return false;
  }
  const mode_t bits = info.st_mode & 07777;
  if (owner_differs || (now.st_mode & 07777) != bits) {
    if (ops_.Fchmod(channel.fd, bits) != 0) return false;
  }
  return true;
}

void ChannelTable::WriteLine(int number, std::string_view text) {
  const auto found = channels_.find(number);
  if (found == channels_.end()) throw RunError(kBadFileNameOrNumber);
  Put(number, found->second, text);
  Put(number, found->second, "\r\n");
}

// A full buffer goes out only when one more byte arrives.
void ChannelTable::Put(int number, Channel& channel, std::string_view bytes) {
  while (!bytes.empty()) {
    if (channel.count == kBufferSize) FlushBlock(number, channel);
    const std::size_t size =
        std::min(bytes.size(), kBufferSize - channel.count);
    std::memcpy(channel.buffer.data() + channel.count, bytes.data(), size);
    channel.count += size;
    bytes.remove_prefix(size);
  }
}

// A failed block loses the channel: the target stays as it was.
void ChannelTable::FlushBlock(int number, Channel& channel) {
  int run_error = 0;
  if (channel.in_place) {
    try {
      channel.held.append(channel.buffer.data(), channel.count);
    } catch (const std::bad_alloc&) {
      run_error = kOutOfMemory;
    }
  } else {
    const int error =
        WriteAll(channel.fd, channel.buffer.data(), channel.count);
    if (error != 0) run_error = RunErrorForErrno(error, false);
  }
  channel.count = 0;
  if (run_error == 0) return;
  Discard(channel);
  channels_.erase(number);
  throw RunError(run_error);
}

void ChannelTable::CloseChannel(int number) {
  const auto found = channels_.find(number);
  if (found == channels_.end()) return;
  Channel channel = std::move(found->second);
  channels_.erase(found);
  if (channel.in_place) {
    CommitInPlace(channel);
  } else {
    CommitReplacement(channel);
  }
}

// Data, then the file, then its name: a crash at any point leaves either
// the old file or the whole new one.
void ChannelTable::CommitReplacement(Channel& channel) {
  int error = WriteAll(channel.fd, channel.buffer.data(), channel.count);
  if (error == 0 && ops_.Fsync(channel.fd) != 0) error = errno;
  if (error == 0 && channel.unnamed) error = NameTemp(channel);
  if (error != 0) Fail(channel, RunErrorForErrno(error, false));
  const int fd = std::exchange(channel.fd, -1);
  if (ops_.Close(fd) != 0 && errno != EINTR) {
    Fail(channel, RunErrorForErrno(errno, false));
  }
  if (ops_.RenameAt(channel.dir_fd, channel.temp_name.c_str(), channel.dir_fd,
                    channel.target_name.c_str()) != 0) {
    Fail(channel, RunErrorForErrno(errno, false));
  }
  channel.temp_name.clear();
  // The new file is in place now; a directory that cannot be synced only
  // leaves the rename to the file system's own schedule.
  ops_.Fsync(channel.dir_fd);
  Discard(channel);
}

// In place, the old content goes only once the new one is sure to fit:
// its space is reserved first, so a full disk, a quota or a file-size limit
// shows with the old file intact. The one window left is an I/O error or a
// kill between the write and the cut of a longer old file's tail.
void ChannelTable::CommitInPlace(Channel& channel) {
  std::string content;
  try {
    content = std::move(channel.held);
    content.append(channel.buffer.data(), channel.count);
  } catch (const std::bad_alloc&) {
    Fail(channel, kOutOfMemory);
  }
  int error = 0;
  if (!channel.regular) {
    error = WriteAll(channel.fd, content.data(), content.size());
  } else {
    error = ReserveInPlace(channel, content);
    if (error == 0) error = PwriteAll(channel.fd, content, 0);
    const auto size = static_cast<off_t>(content.size());
    if (error == 0 && channel.old_size > size &&
        ops_.Ftruncate(channel.fd, size) != 0) {
      error = errno;
    }
    if (error != 0) Fail(channel, RunErrorForErrno(error, false));
    // The new content stands now, as after a rename: a failed sync or
    // close cannot take it back, so it does not fail the close.
    ops_.Fsync(channel.fd);
  }
  if (error != 0) Fail(channel, RunErrorForErrno(error, false));
  Discard(channel);
}

// Makes room for `content` without touching a byte of the old file; 0 or
// the error. Where the file system cannot reserve, the part past the old
// end goes first, and is cut off again if it does not fit.
int ChannelTable::ReserveInPlace(Channel& channel, const std::string& content) {
  struct stat info {};
  if (ops_.FstatAt(channel.fd, "", &info, AT_EMPTY_PATH) != 0) return errno;
  channel.old_size = info.st_size;
  const auto size = static_cast<off_t>(content.size());
  const off_t limit = FileSizeLimit();
  if (limit >= 0 && size > limit) return EFBIG;
  if (size == 0) return 0;
  if (ops_.Fallocate(channel.fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  if (size <= channel.old_size) return 0;
  const std::string_view tail =
      std::string_view(content).substr(static_cast<std::size_t>(channel.old_size));
  const int error = PwriteAll(channel.fd, tail, channel.old_size);
  if (error != 0) ops_.Ftruncate(channel.fd, channel.old_size);
  return error;
}

void ChannelTable::CloseAllChannels() {
  while (!channels_.empty()) CloseChannel(channels_.begin()->first);
}

void ChannelTable::AbandonAllChannels() noexcept {
  for (auto& [number, channel] : channels_) Discard(channel);
  channels_.clear();
}

// Writes everything at `offset`, a short write at a time; 0 or the error.
int ChannelTable::PwriteAll(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t written = ops_.Pwrite(fd, data.data(), data.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return kShortWrite;
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return 0;
}

// Writes everything, a short write at a time; 0 or the error.
int ChannelTable::WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ops_.Write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return kShortWrite;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

void ChannelTable::Fail(Channel& channel, int run_error) {
  Discard(channel);
  throw RunError(run_error);
}

void ChannelTable::Discard(Channel& channel) noexcept {
  DropTemp(channel);
  if (channel.dir_fd >= 0) ops_.Close(channel.dir_fd);
  channel.dir_fd = -1;
}

void IgnoreFileSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace boral
