// The channel table: names and their checks, the errno mapping, the
// buffers that gather lines into blocks, and the close that hands a channel
// to its way of writing (replace.cpp).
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
#include <optional>
#include <utility>
#include <vector>

#include "errors/run_error.h"
#include "files/internal.h"

namespace boral {
namespace files {

// Splits at the last '/' only. Example: "a/b/c.txt" gives "a/b" and "c.txt". "/x" keeps the root
// as "/" rather than an empty dir. "x/" gives an empty base.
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

}  // namespace files

using namespace files;

namespace {

// A row with directory_part_only set matches only when the caller says the error came from the
// directory part of the name.
struct ErrnoRow {
  int error;
  ErrorNumber run_error;
  bool directory_part_only;
};

// The first matching row wins. kShortWrite sits among real errno values and differs from every
// errno listed. Any error with no matching row becomes Path/File access error.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, ErrorNumber::kPathNotFound, true},
    {ENOTDIR, ErrorNumber::kPathNotFound, true},
    {ELOOP, ErrorNumber::kPathNotFound, false},
    {EACCES, ErrorNumber::kPathFileAccessError, false},
    {EPERM, ErrorNumber::kPathFileAccessError, false},
    {EISDIR, ErrorNumber::kPathFileAccessError, false},
    {EROFS, ErrorNumber::kPermissionDenied, false},
    {ETXTBSY, ErrorNumber::kPermissionDenied, false},
    {EBUSY, ErrorNumber::kPermissionDenied, false},
    {EMFILE, ErrorNumber::kTooManyFiles, false},
    {ENFILE, ErrorNumber::kTooManyFiles, false},
    {ENOSPC, ErrorNumber::kDiskFull, false},
    {EDQUOT, ErrorNumber::kDiskFull, false},
    {EFBIG, ErrorNumber::kDiskFull, false},
    {kShortWrite, ErrorNumber::kDiskFull, false},
    {ENAMETOOLONG, ErrorNumber::kBadFileName, false},
    {ENXIO, ErrorNumber::kDeviceUnavailable, false},
    {ENODEV, ErrorNumber::kDeviceUnavailable, false},
    {EIO, ErrorNumber::kDeviceIoError, false},
    {ENOMEM, ErrorNumber::kOutOfMemory, false},
};

// "KYBD:" and its like name devices, which this program cannot write.
constexpr std::string_view kDeviceWords[] = {
    "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};

constexpr std::string_view kBadBytes = "*?\"+,:;<=>[]|";

// Upper-cases ASCII only, whatever the locale; every byte outside a-z passes through unchanged.
char ToUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Needs ':' at index 4, so a name matches only when it begins with one of the four-letter words
// and a colon, in any case. "lpt1:out" is a device. The size check makes name[0..3] readable.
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

// A letter followed by ':' at the start, such as "c:SAVE", is refused as a drive.
bool HasDrivePrefix(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  const char letter = ToUpper(name[0]);
  return letter >= 'A' && letter <= 'Z';
}

// Control bytes below 0x20 and every listed punctuation byte reject the name. '/' and '\\' pass,
// since they separate directories.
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
  // name[0] can be read because ParseName rejects an empty name first. A leading separator means
  // the path is absolute; otherwise the current directory is put in front.
  std::string joined;
  if (!IsSeparator(name[0])) {
    char* found = nullptr;
    // getcwd with a null buffer allocates its result, which unique_ptr frees.
    do {
      found = getcwd(nullptr, 0);
    } while (found == nullptr && errno == EINTR);
    std::unique_ptr<char, decltype(&std::free)> cwd(found, &std::free);
    if (!cwd) throw RunError(ErrorNumber::kPathNotFound);
    joined = cwd.get();
    joined += '/';
  }
  joined += name;
  std::vector<std::string> parts;
  std::string part;
  // The loop runs one step past the end so that the last part is handled like the others. Empty
  // parts from doubled separators are skipped. Example: "/g/./A/../b" keeps G, then A, drops A at
  // "..", keeps B, and gives "/G/B".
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
  // When every part was removed, the name is the root, spelled "/".
  return full.empty() ? "/" : full;
}

struct ParsedName {
  bool device = false;
  std::string full_path;
  std::string disk_path;  // as given, backslashes made slashes
};

// The name checks, in their order: empty, device word, drive, characters.
ParsedName ParseName(std::string_view name) {
  if (name.empty()) throw RunError(ErrorNumber::kBadFileNameOrNumber);
  ParsedName parsed;
  // A device returns without paths. OpenForOutput refuses it only after checking the channel
  // number, so a bad number is reported first.
  if (IsDeviceName(name)) {
    parsed.device = true;
    return parsed;
  }
  // There are no drives here.
  if (HasDrivePrefix(name)) throw RunError(ErrorNumber::kDeviceUnavailable);
  if (HasBadByte(name)) throw RunError(ErrorNumber::kBadFileName);
  // full_path serves only to compare open channels; disk_path is what OpenTarget receives.
  parsed.full_path = ResolveFullPath(name);
  parsed.disk_path = name;
  std::replace(parsed.disk_path.begin(), parsed.disk_path.end(), '\\', '/');
  return parsed;
}

// One FileOps making the real calls, shared by every table built without its own.
FileOps& RealFileOps() {
  static FileOps real;
  return real;
}

// Mixes the process id with the nanoseconds, so that runs started together draw different
// temporary-name suffixes.
unsigned Seed() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(now.tv_nsec);
}

}  // namespace

// Example: ENOENT with in_directory_part false skips its only row and falls to Path/File access
// error.
ErrorNumber RunErrorForErrno(int error, bool in_directory_part) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error && (in_directory_part || !row.directory_part_only)) {
      return row.run_error;
    }
  }
  return ErrorNumber::kPathFileAccessError;
}

ChannelTable::ChannelTable() : ChannelTable(RealFileOps()) {}

ChannelTable::ChannelTable(SignalNote& note)
    : ChannelTable(RealFileOps(), &note) {}

// ops_ is a reference, so ops must outlive the table. A null note makes LockInPlace refuse a
// locked file instead of waiting.
ChannelTable::ChannelTable(FileOps& ops, SignalNote* note)
    : ops_(ops), note_(note), random_(Seed()) {}

// Abandons and never commits, so a table destroyed while an error unwinds leaves every target as
// it was.
ChannelTable::~ChannelTable() { AbandonAllChannels(); }

bool ChannelTable::open(int channel) const {
  return channels_.count(channel) != 0;
}

// The order of the checks decides which error a bad call reports: the name, the channel range, the
// channel in use, a device, then another channel on the same file.
void ChannelTable::OpenForOutput(std::string_view name, int number) {
  ParsedName parsed = ParseName(name);
  if (number < kFirstChannel || number > kLastChannel) {
    throw RunError(ErrorNumber::kBadFileNameOrNumber);
  }
  if (open(number)) throw RunError(ErrorNumber::kFileAlreadyOpen);
  if (parsed.device) throw RunError(ErrorNumber::kDeviceUnavailable);
  // Compares resolved, upper-cased paths, so "save.dat" and "./SAVE.DAT" count as the same file.
  for (const auto& [other, channel] : channels_) {
    if (channel.full_path == parsed.full_path) {
      throw RunError(ErrorNumber::kFileAlreadyOpen);
    }
  }
  Channel channel;
  channel.full_path = std::move(parsed.full_path);
  OpenTarget(parsed.disk_path, channel);
  // If the insertion runs out of memory, Fail releases what OpenTarget opened before reporting.
  try {
    channels_.emplace(number, std::move(channel));
  } catch (const std::bad_alloc&) {
    Fail(channel, ErrorNumber::kOutOfMemory);
  }
}

void ChannelTable::WriteLine(int number, std::string_view text) {
  const auto found = channels_.find(number);
  if (found == channels_.end())
    throw RunError(ErrorNumber::kBadFileNameOrNumber);
  // The text and its CR LF share one buffer, so a line may straddle two blocks. A failed flush
  // inside the first Put throws, and the CR LF is then never written.
  Put(number, found->second, text);
  Put(number, found->second, "\r\n");
}

// A full buffer goes out only when one more byte arrives.
void ChannelTable::Put(int number, Channel& channel, std::string_view bytes) {
  // Example: with 500 bytes buffered and 20 arriving, 12 fill the buffer. The next pass flushes
  // it, and the last 8 start a new block.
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
  std::optional<ErrorNumber> run_error;
  // In place, blocks pile up in held until CommitInPlace. Otherwise they go straight to the
  // temporary file.
  if (channel.in_place) {
    try {
      channel.held.append(channel.buffer.data(), channel.count);
    } catch (const std::bad_alloc&) {
      run_error = ErrorNumber::kOutOfMemory;
    }
  } else {
    const int error =
        WriteAll(channel.fd, {channel.buffer.data(), channel.count});
    if (error != 0) run_error = RunErrorForErrno(error, false);
  }
  // The buffer is emptied before any throw, even when the write failed.
  channel.count = 0;
  if (!run_error) return;
  Discard(channel);
  // The erase destroys the Channel that `channel` refers to, so nothing may touch it after this
  // line.
  channels_.erase(number);
  throw RunError(*run_error);
}

void ChannelTable::CloseChannel(int number) {
  const auto found = channels_.find(number);
  if (found == channels_.end()) return;
  // The channel is moved out and erased before the commit, so a commit that throws leaves it
  // already gone. This is what lets CloseAllChannels finish the rest on a later call.
  Channel channel = std::move(found->second);
  channels_.erase(found);
  if (channel.in_place) {
    CommitInPlace(channel);
  } else {
    CommitReplacement(channel);
  }
}

void ChannelTable::CloseAllChannels() {
  while (!channels_.empty()) CloseChannel(channels_.begin()->first);
}

void ChannelTable::AbandonAllChannels() noexcept {
  // Discard is noexcept and only closes or unlinks, so clear() always runs.
  for (auto& [number, channel] : channels_) Discard(channel);
  channels_.clear();
}

// Declared [[noreturn]]: each caller's path ends in this throw, after the channel's descriptors
// are released.
void ChannelTable::Fail(Channel& channel, ErrorNumber run_error) {
  Discard(channel);
  throw RunError(run_error);
}

void ChannelTable::Discard(Channel& channel) noexcept {
  DropTemp(channel);
  // Each descriptor is set to -1 after it is closed, so a second Discard of the same channel
  // closes nothing twice.
  if (channel.target_fd >= 0) ops_.Close(channel.target_fd);
  channel.target_fd = -1;
  if (channel.dir_fd >= 0) ops_.Close(channel.dir_fd);
  channel.dir_fd = -1;
}

void IgnoreFileSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // With SIGXFSZ ignored, an over-limit write fails with EFBIG, which the errno table maps to Disk
  // full.
  sigaction(SIGXFSZ, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace boral
