// Sequential text output on numbered file channels (1 to 255).
//
// Each line is written as its bytes plus CR LF. A channel buffers 512 bytes
// and hands whole blocks to its file. A file is never changed before its
// channel closes successfully: the lines go to an unnamed file in the
// target's directory (a named ".NAME.XXXXXX" one where the file system has
// no unnamed files), which the close names and renames over the target; it
// carries the old file's owner, group, mode, ACL and extended attributes,
// or the save fails. Only where a rename cannot keep the target's links
// (hard links) or the directory refuses new files are the lines held until
// the close and written in place, under a lock, with the old content kept
// in memory and put back if any step fails. Abandoning a channel leaves the
// target exactly as it was.
//
// The target is judged by the file that is opened, never by its name: it
// must be a regular file, and links are trusted only as far as their
// owners: a symbolic link is followed when the effective user or root owns
// it, or when the file it leads to belongs to the link's owner; as root, a
// hard-linked file in a directory that someone else may write must belong
// to that someone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/run_error.h"
#include "system/ready.h"

namespace boral {

// The few system calls the channels make, one virtual function each, so
// that tests can count them, slow them or make them fail. The base class
// makes the real calls; each returns what the call returns and leaves errno
// set. The channels retry every call that EINTR interrupts.
struct FileOps {
  virtual ~FileOps() = default;
  virtual int OpenAt(int dir_fd, const char* path, int flags, mode_t mode);
  virtual int FstatAt(int dir_fd, const char* path, struct stat* info,
                      int flags);
  virtual ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer,
                             size_t size);
  virtual int ClearNonBlocking(int fd);
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual ssize_t Pread(int fd, void* data, size_t size, off_t offset);
  virtual ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset);
  virtual int Fallocate(int fd, int mode, off_t offset, off_t length);
  // Gives an unnamed file (O_TMPFILE) the name `new_name`.
  virtual int LinkUnnamed(int fd, int new_dir_fd, const char* new_name);
  virtual int Fsync(int fd);
  virtual int Ftruncate(int fd, off_t length);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fchown(int fd, uid_t owner, gid_t group);
  virtual int RenameAt(int old_dir_fd, const char* old_name, int new_dir_fd,
                       const char* new_name);
  virtual int UnlinkAt(int dir_fd, const char* name);
  // The extended attributes of an open file (ACLs among them).
  virtual ssize_t ListXattr(int fd, char* list, size_t size);
  virtual ssize_t GetXattr(int fd, const char* name, void* value, size_t size);
  virtual int SetXattr(int fd, const char* name, const void* value,
                       size_t size);
  virtual int RemoveXattr(int fd, const char* name);
  // Tries once for an exclusive lock of the whole file, held by the open
  // file description (F_OFD_SETLK); EAGAIN or EACCES while another holds it.
  virtual int TryLock(int fd);
  // The pause between two tries of the lock, through the program's one
  // wait on `note`: kEnding when a signal that ends the run has come.
  virtual Ready WaitBeforeRetry(SignalNote& note);
  // The names in a directory, for the sweep of leftovers; empty on error.
  virtual std::vector<std::string> ListDirectory(int dir_fd);
  virtual int Close(int fd);
};

// The run-time error for a failed system call. ENOENT and ENOTDIR mean
// "Path not found" only when they come from the directory part of a name.
ErrorNumber RunErrorForErrno(int error, bool in_directory_part);

class ChannelTable {
 public:
  static constexpr int kFirstChannel = 1;
  static constexpr int kLastChannel = 255;
  static constexpr std::size_t kBufferSize = 512;

  // Without a note, a wait for another run's lock cannot see an ending:
  // the program's own table has one.
  ChannelTable();
  explicit ChannelTable(SignalNote& note);
  explicit ChannelTable(FileOps& ops, SignalNote* note = nullptr);
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;
  // Abandons whatever is still open.
  ~ChannelTable();

  void OpenForOutput(std::string_view name, int channel);
  void WriteLine(int channel, std::string_view text);
  // Commits: the target then holds exactly the lines written. A channel
  // that is not open is left alone.
  void CloseChannel(int channel);
  // The normal end: commits every open channel. A failure is raised after
  // its channel is released; calling again closes the rest.
  void CloseAllChannels();
  // Every other ending: discards every open channel; targets stay as they
  // were and no temporary file is left.
  void AbandonAllChannels() noexcept;
  // Removes the temporary files of `names` that an earlier run, killed in
  // the middle of its close, left in the current directory, which is
  // listed once for all of them.
  void SweepLeftovers(std::span<const std::string_view> names) noexcept;
  void SweepLeftovers(std::string_view name) noexcept {
    SweepLeftovers(std::span(&name, 1));
  }
  bool open(int channel) const;

 private:
  struct Channel {
    std::string full_path;    // resolved and upper-cased, for comparison
    int dir_fd = -1;          // the directory that holds the target
    std::string target_name;  // the target's name in that directory
    std::string temp_name;    // a named temporary file, until the rename
    int fd = -1;              // the temporary file, or the target in place
    int target_fd = -1;       // while opening: the target, as found
    bool unnamed = false;     // fd is an O_TMPFILE file without a name yet
    bool in_place = false;
    std::array<char, kBufferSize> buffer{};
    std::size_t count = 0;
    std::string held;  // in place: the blocks kept until the close
  };

  // Opening the target (target.cpp).
  void OpenTarget(const std::string& disk_path, Channel& channel);
  void FollowLinks(Channel& channel, struct stat& info, bool& exists);
  void CheckHardLinks(Channel& channel, const struct stat& info);
  struct stat DirectoryInfo(Channel& channel);
  int OpenForWriting(Channel& channel, struct stat& info, bool& readable);
  void ChooseWay(Channel& channel, const struct stat& found, bool exists);
  int OpenDirectory(int at_fd, const std::string& path);

  // The replacement of a file (replace.cpp).
  bool CreateTemp(Channel& channel, int& error);
  bool CreateNamedTemp(Channel& channel, int& error);
  int NameTemp(Channel& channel);
  template <typename Make>
  int UnderFreshTempName(Channel& channel, Make make);
  void SweepIn(int dir_fd, std::span<const std::string_view> names) noexcept;
  void DropTemp(Channel& channel) noexcept;
  int AdoptMetadata(Channel& channel, int old_fd, const struct stat& info);
  int CopyAttributes(int old_fd, int new_fd);
  void CommitReplacement(Channel& channel);
  void CommitInPlace(Channel& channel);
  void LockInPlace(Channel& channel);
  int ReadOld(int fd, std::string& old);
  int WriteInPlace(int fd, const std::string& content, off_t old_size);
  int WriteAll(int fd, std::string_view data,
               std::optional<off_t> offset = std::nullopt);

  // The table (channels.cpp).
  void Put(int number, Channel& channel, std::string_view bytes);
  void FlushBlock(int number, Channel& channel);
  [[noreturn]] void Fail(Channel& channel, ErrorNumber run_error);
  void Discard(Channel& channel) noexcept;

  FileOps& ops_;
  SignalNote* note_;
  std::map<int, Channel> channels_;
  std::minstd_rand random_;
};

// Makes SIGXFSZ and SIGPIPE harmless: a file-size limit then shows as a
// full disk and a closed output as a failed write. Called once at start-up.
void IgnoreFileSignals();

}  // namespace boral
