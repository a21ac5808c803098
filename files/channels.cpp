#include "files/channels.h"

#include <fcntl.h>
#include <signal.h>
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
    if (!cwd) throw RunError(kDeviceUnavailable);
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
// itself survives the replacement.
void ChannelTable::FollowLinks(Channel& channel, struct stat& info,
                               bool& exists) {
  for (int hops = 0;; ++hops) {
    const std::string& base = channel.target_name;
    if (base.empty() || base == "." || base == "..") {
      Fail(channel, RunErrorForErrno(EISDIR, false));
    }
    if (ops_.FstatAt(channel.dir_fd, base.c_str(), &info,
                     AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) Fail(channel, RunErrorForErrno(errno, false));
      exists = false;
      return;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return;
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
}

// A lone regular file is replaced through a temporary file. Anything else,
// or a file whose directory refuses new files or whose owner a new file
// could not keep, is written in place at the close.
void ChannelTable::ChooseWay(Channel& channel, const struct stat& info,
                             bool exists) {
  int error = 0;
  if (!exists) {
    if (!CreateTemp(channel, error)) {
      Fail(channel, RunErrorForErrno(error, false));
    }
    return;
  }
  // Opened even when it will be replaced: a file we may not write is refused
  // now, as it would be in place. Non-blocking, so a FIFO cannot hang us.
  channel.fd =
      ops_.OpenAt(channel.dir_fd, channel.target_name.c_str(),
                  O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (channel.fd < 0 || ops_.ClearNonBlocking(channel.fd) != 0) {
    Fail(channel, RunErrorForErrno(errno, false));
  }
  channel.regular = S_ISREG(info.st_mode);
  if (channel.regular && info.st_nlink == 1) {
    const int target_fd = channel.fd;
    channel.fd = -1;
    if (CreateTemp(channel, error)) {
      if (AdoptMetadata(channel, info)) {
        ops_.Close(target_fd);
        return;
      }
      DropTemp(channel);
    }
    channel.fd = target_fd;
    if (error != 0 && error != EACCES && error != EPERM && error != EROFS) {
      Fail(channel, RunErrorForErrno(error, false));
    }
  }
  channel.in_place = true;
}

// ".NAME.XXXXXX" beside the target, so that the rename stays in one
// directory and is atomic.
bool ChannelTable::CreateTemp(Channel& channel, int& error) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string stem(1, '.');
  stem += channel.target_name.substr(0, kTempStemLength);
  stem += '.';
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += kLetters[random_() % kLetters.size()];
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

void ChannelTable::DropTemp(Channel& channel) noexcept {
  if (channel.fd >= 0) ops_.Close(channel.fd);
  if (!channel.temp_name.empty()) {
    ops_.UnlinkAt(channel.dir_fd, channel.temp_name.c_str());
  }
  channel.fd = -1;
  channel.temp_name.clear();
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
  // Some file systems cannot sync a directory; the rename stands anyway.
  if (ops_.Fsync(channel.dir_fd) != 0 && errno != EINVAL && errno != EBADF) {
    Fail(channel, RunErrorForErrno(errno, false));
  }
  Discard(channel);
}

// Only a failure in here can cut the target short, and it is reported.
void ChannelTable::CommitInPlace(Channel& channel) {
  int error = 0;
  if (channel.regular && ops_.Ftruncate(channel.fd, 0) != 0) error = errno;
  if (error == 0) {
    error = WriteAll(channel.fd, channel.held.data(), channel.held.size());
  }
  if (error == 0) {
    error = WriteAll(channel.fd, channel.buffer.data(), channel.count);
  }
  if (error == 0 && channel.regular && ops_.Fsync(channel.fd) != 0) {
    error = errno;
  }
  if (error == 0 && ops_.Close(std::exchange(channel.fd, -1)) != 0 &&
      errno != EINTR) {
    error = errno;
  }
  if (error != 0) Fail(channel, RunErrorForErrno(error, false));
  Discard(channel);
}

void ChannelTable::CloseAllChannels() {
  while (!channels_.empty()) CloseChannel(channels_.begin()->first);
}

void ChannelTable::AbandonAllChannels() noexcept {
  for (auto& [number, channel] : channels_) Discard(channel);
  channels_.clear();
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
