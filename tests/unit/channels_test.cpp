#include "files/channels.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "errors/run_error.h"

namespace boral {
namespace {

constexpr std::string_view kRecord =
    "Nobody                   0                      00-00-0000";
static_assert(kRecord.size() == 58);

constexpr uid_t kNobody = 65534;

// Longer than anything the tests write, so that a missing truncation shows.
std::string OldBytes() { return std::string(1000, 'o') + "\r\n"; }

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::set<std::string> Listing(const std::string& dir = ".") {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The RunError number that `step` raises, or 0.
int ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunError& error) {
    return error.number();
  }
  return 0;
}

std::string Lines(std::string_view text, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) (bytes += text) += "\r\n";
  return bytes;
}

// Runs `body` in a forked child and gives its exit code, or -1 (with a
// test failure) if a signal ended it.
int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  ADD_FAILURE() << "child ended by signal " << WTERMSIG(status);
  return -1;
}

// Each test runs in a fresh scratch directory of its own.
class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    old_cwd_ = cwd;
    std::free(cwd);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "channels_test.XXXXXX")
            .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    ASSERT_EQ(chdir(scratch_.c_str()), 0);
    open_fds_ = OpenFds();
  }
  void TearDown() override {
    EXPECT_EQ(OpenFds(), open_fds_) << "a descriptor was left open";
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  static std::size_t OpenFds() {
    std::size_t count = 0;
    for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1;
    return count;
  }

  std::string old_cwd_;
  std::string scratch_;
  std::size_t open_fds_ = 0;
};

TEST_F(ChannelsTest, WritesEachLineAsItsBytesAndCrLf) {
  const std::string long_line(300, 'L');
  const std::string raw("\x1a\r\n\0\x7f\xff\t \"q\"", 11);
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ten score records", std::vector<std::string>(10, std::string(kRecord)),
       Lines(kRecord, 10)},
      {"five empty lines", std::vector<std::string>(5), "\r\n\r\n\r\n\r\n\r\n"},
      {"a 300-byte line", {long_line}, long_line + "\r\n"},
      {"bytes as they stand", {raw}, raw + "\r\n"},
      {"no line", {}, ""},
  };
  for (const Case& each : cases) {
    for (const bool existed : {false, true}) {
      SCOPED_TRACE(std::string(each.label) + (existed ? ", over a file" : ""));
      if (existed) WriteFile("FENNSCOR.DAT", std::string(1000, 'o'));
      ChannelTable table;
      table.OpenForOutput("FENNSCOR.DAT", 1);
      for (const std::string& line : each.lines) table.WriteLine(1, line);
      table.CloseChannel(1);
      EXPECT_EQ(ReadFile("FENNSCOR.DAT"), each.expected);
      EXPECT_EQ(Listing(), std::set<std::string>{"FENNSCOR.DAT"});
      ASSERT_EQ(unlink("FENNSCOR.DAT"), 0);
    }
  }
  EXPECT_EQ(Lines(kRecord, 10).size(), 600u);
}

TEST_F(ChannelsTest, ExistingFileUnchangedUntilTheClose) {
  const std::string old_bytes(1000, 'o');
  WriteFile("FENNSCOR.DAT", old_bytes);
  ChannelTable table;
  table.OpenForOutput("FENNSCOR.DAT", 1);
  for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
  // A block has gone out by now, yet not into the target, and no other
  // name shows in the directory.
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), old_bytes);
  EXPECT_EQ(Listing(), std::set<std::string>{"FENNSCOR.DAT"});
  table.CloseChannel(1);
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), Lines(kRecord, 10));
  EXPECT_EQ(Listing(), std::set<std::string>{"FENNSCOR.DAT"});
}

TEST_F(ChannelsTest, AbandonLeavesEveryTargetAsItWas) {
  WriteFile("ALLTIME.DAT", OldBytes());
  {
    ChannelTable table;
    table.OpenForOutput("FENNSCOR.DAT", 1);
    table.OpenForOutput("ALLTIME.DAT", 2);
    for (int i = 0; i < 10; ++i) {
      table.WriteLine(1, kRecord);
      table.WriteLine(2, kRecord);
    }
    table.AbandonAllChannels();
    EXPECT_FALSE(table.open(1));
    EXPECT_FALSE(table.open(2));
    table.AbandonAllChannels();
    table.CloseAllChannels();
  }
  EXPECT_EQ(ReadFile("ALLTIME.DAT"), OldBytes());
  EXPECT_EQ(Listing(), std::set<std::string>{"ALLTIME.DAT"});

  {  // The table's end abandons too.
    ChannelTable table;
    table.OpenForOutput("FENNSCOR.DAT", 1);
    table.OpenForOutput("ALLTIME.DAT", 2);
    table.WriteLine(2, kRecord);
  }
  EXPECT_EQ(ReadFile("ALLTIME.DAT"), OldBytes());
  EXPECT_EQ(Listing(), std::set<std::string>{"ALLTIME.DAT"});
}

// Channel 1 holds A.DAT; each case opens (name, channel) beside it.
TEST_F(ChannelsTest, OpenChecksInTheirOrder) {
  struct Case {
    std::string name;
    int channel;
    int expected;
  };
  std::vector<Case> cases = {
      {"", 2, 52},
      {"", 0, 52},  // the name comes first
      {"LPT1:", 2, 68},
      {"lpt1:", 2, 68},
      {"Cons:X.TXT", 2, 68},
      {"COM1:*", 2, 68},  // a device word is never checked further
      {"PIPE:", 0, 52},   // the channel before the device
      {"KYBD:", 1, 55},
      {"C:B.DAT", 2, 68},
      {"c:B.DAT", 0, 68},   // no drives: refused before the channel
      {"C:B*.DAT", 2, 68},  // the drive before the characters
      {"B*.DAT", 0, 64},    // the characters before the channel
      {"COM3:", 2, 64},     // no device word: a plain colon
      {std::string("B\0.DAT", 6), 2, 64},
      {"B.DAT", 0, 52},
      {"B.DAT", 256, 52},
      {"B.DAT", -1, 52},
      {"B.DAT", 1, 55},
      {"a.dat", 2, 55},  // compared upper-cased
      {"./A.DAT", 2, 55},
      {"SUB/../A.DAT", 2, 55},
      {"SUB\\..\\a.DAT", 2, 55},
      {scratch_ + "/A.DAT", 2, 55},
      {"B.DAT", 2, 0},
      {"B.DAT", 255, 0},
      {"LPT1", 2, 0},
      {"LPT1.TXT", 2, 0},
  };
  for (char bad : std::string("*?\"+,:;<=>[]|\x01\x1f")) {
    cases.push_back({std::string("BX") + bad + ".DAT", 2, 64});
  }
  for (const Case& each : cases) {
    SCOPED_TRACE("name \"" + each.name + "\" channel " +
                 std::to_string(each.channel));
    ChannelTable table;
    table.OpenForOutput("A.DAT", 1);
    table.WriteLine(1, "first");
    const std::set<std::string> before = Listing();
    EXPECT_EQ(ErrorOf([&] { table.OpenForOutput(each.name, each.channel); }),
              each.expected);
    EXPECT_TRUE(table.open(1));
    if (each.expected != 0) {
      EXPECT_EQ(Listing(), before);  // touches no file
      if (each.channel != 1) {
        EXPECT_FALSE(table.open(each.channel));
      }
      table.CloseChannel(1);
      EXPECT_EQ(ReadFile("A.DAT"), "first\r\n");
    }
    table.AbandonAllChannels();
    std::error_code ignored;
    std::filesystem::remove("A.DAT", ignored);
  }
}

TEST_F(ChannelsTest, ChannelsThatAreNotOpen) {
  ChannelTable table;
  for (int channel : {0, 3, 256}) {
    EXPECT_EQ(ErrorOf([&] { table.WriteLine(channel, "x"); }), 52);
    EXPECT_EQ(ErrorOf([&] { table.CloseChannel(channel); }), 0);
  }
  table.OpenForOutput("A.DAT", 1);
  table.WriteLine(1, "one");
  table.CloseChannel(1);
  EXPECT_EQ(ErrorOf([&] { table.CloseChannel(1); }), 0);
  EXPECT_EQ(ErrorOf([&] { table.WriteLine(1, "late"); }), 52);
  EXPECT_EQ(ReadFile("A.DAT"), "one\r\n");
  // The number is free again, and so is the name.
  table.OpenForOutput("B.DAT", 1);
  table.OpenForOutput("A.DAT", 2);
  table.WriteLine(1, "two");
  table.WriteLine(2, "three");
  table.CloseAllChannels();
  EXPECT_EQ(ReadFile("A.DAT"), "three\r\n");
  EXPECT_EQ(ReadFile("B.DAT"), "two\r\n");
  EXPECT_EQ(Listing(), (std::set<std::string>{"A.DAT", "B.DAT"}));
}

enum class Call {
  kDirOpen,
  kTargetOpen,
  kTempCreate,
  kWrite,
  kFsync,
  kTruncate,
  kReserve,
  kMetadata,
  kLink,
  kRename,
  kClose
};

// Real system calls, logged, with one call made to fail on request.
class ScriptedOps : public FileOps {
 public:
  // Fails the call after `skip` more of the same kind.
  void FailNext(Call call, int error, int skip = 0) {
    fail_ = call;
    errno_ = error;
    skip_ = skip;
    armed_ = true;
  }
  std::vector<std::size_t> Writes() const {
    std::vector<std::size_t> sizes;
    for (const auto& [call, size] : calls) {
      if (call == Call::kWrite) sizes.push_back(size);
    }
    return sizes;
  }
  std::vector<Call> CallsSince(std::size_t start) const {
    std::vector<Call> since;
    for (std::size_t i = start; i < calls.size(); ++i) {
      since.push_back(calls[i].first);
    }
    return since;
  }

  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) override {
    const bool temp =
        (flags & O_TMPFILE) == O_TMPFILE || (flags & O_EXCL) != 0;
    const Call call = temp                  ? Call::kTempCreate
                      : (flags & O_DIRECTORY) ? Call::kDirOpen
                                              : Call::kTargetOpen;
    if (Fails(call, 0)) return -1;
    return FileOps::OpenAt(dir_fd, path, flags, mode);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    if (Fails(Call::kWrite, size)) return errno == 0 ? 0 : -1;
    return FileOps::Write(fd, data, std::min(size, max_write));
  }
  ssize_t Pwrite(int fd, const void* data, size_t size,
                 off_t offset) override {
    if (Fails(Call::kWrite, size)) return errno == 0 ? 0 : -1;
    return FileOps::Pwrite(fd, data, std::min(size, max_write), offset);
  }
  int Fallocate(int fd, int mode, off_t offset, off_t length) override {
    if (Fails(Call::kReserve, 0)) return -1;
    return FileOps::Fallocate(fd, mode, offset, length);
  }
  int LinkUnnamed(int fd, int dir_fd, const char* name) override {
    if (Fails(Call::kLink, 0)) return -1;
    return FileOps::LinkUnnamed(fd, dir_fd, name);
  }
  int Fchown(int fd, uid_t owner, gid_t group) override {
    if (Fails(Call::kMetadata, 0)) return -1;
    return FileOps::Fchown(fd, owner, group);
  }
  int Fchmod(int fd, mode_t mode) override {
    if (Fails(Call::kMetadata, 0)) return -1;
    return FileOps::Fchmod(fd, mode);
  }
  int Fsync(int fd) override {
    return Fails(Call::kFsync, 0) ? -1 : FileOps::Fsync(fd);
  }
  int Ftruncate(int fd, off_t length) override {
    return Fails(Call::kTruncate, 0) ? -1 : FileOps::Ftruncate(fd, length);
  }
  int RenameAt(int old_dir_fd, const char* old_name, int new_dir_fd,
               const char* new_name) override {
    if (Fails(Call::kRename, 0)) return -1;
    return FileOps::RenameAt(old_dir_fd, old_name, new_dir_fd, new_name);
  }
  int Close(int fd) override {
    calls.emplace_back(Call::kClose, 0);
    return FileOps::Close(fd);
  }

  std::vector<std::pair<Call, std::size_t>> calls;
  std::size_t max_write = SIZE_MAX;

 private:
  bool Fails(Call call, std::size_t size) {
    calls.emplace_back(call, size);
    if (!armed_ || call != fail_) return false;
    if (skip_-- > 0) return false;
    armed_ = false;
    errno = errno_;
    return true;
  }

  Call fail_ = Call::kWrite;
  int errno_ = 0;
  int skip_ = 0;
  bool armed_ = false;
};

TEST_F(ChannelsTest, HandsWholeBlocksToTheFile) {
  ScriptedOps ops;
  ChannelTable table(ops);
  table.OpenForOutput("FENNSCOR.DAT", 1);
  for (int i = 0; i < 8; ++i) table.WriteLine(1, kRecord);
  EXPECT_TRUE(ops.Writes().empty());
  table.WriteLine(1, kRecord);  // its 33rd byte is the 513th
  EXPECT_EQ(ops.Writes(), std::vector<std::size_t>{512});
  table.WriteLine(1, kRecord);
  EXPECT_EQ(ops.Writes(), std::vector<std::size_t>{512});
  const std::size_t close_start = ops.calls.size();
  table.CloseChannel(1);
  EXPECT_EQ(ops.Writes(), (std::vector<std::size_t>{512, 88}));
  // Data, sync, a name, close, rename, then the directory's sync.
  EXPECT_EQ(ops.CallsSince(close_start),
            (std::vector<Call>{Call::kWrite, Call::kFsync, Call::kLink,
                               Call::kClose, Call::kRename, Call::kFsync,
                               Call::kClose}));
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), Lines(kRecord, 10));

  struct Case {
    std::size_t length;
    std::vector<std::size_t> while_writing;
    std::vector<std::size_t> in_all;
  };
  const Case cases[] = {
      {510, {}, {512}},
      {1100, {512, 512}, {512, 512, 78}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.length);
    ops.calls.clear();
    const std::string line(each.length, 'x');
    table.OpenForOutput("LONG.DAT", 1);
    table.WriteLine(1, line);
    EXPECT_EQ(ops.Writes(), each.while_writing);
    table.CloseChannel(1);
    EXPECT_EQ(ops.Writes(), each.in_all);
    EXPECT_EQ(ReadFile("LONG.DAT"), line + "\r\n");
  }
}

TEST_F(ChannelsTest, ShortWritesAreContinued) {
  ScriptedOps ops;
  ops.max_write = 100;
  ChannelTable table(ops);
  table.OpenForOutput("FENNSCOR.DAT", 1);
  for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
  table.CloseChannel(1);
  EXPECT_EQ(ops.Writes(),
            (std::vector<std::size_t>{512, 412, 312, 212, 112, 12, 88}));
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), Lines(kRecord, 10));
}

// Every failure leaves the target as it was, no temporary file and no
// channel. The target exists in the cases whose third field says so.
TEST_F(ChannelsTest, SystemErrorsMapToRunErrors) {
  struct Case {
    Call call;
    int error;
    bool target_exists;
    int expected;
  };
  const Case cases[] = {
      {Call::kDirOpen, ENOENT, false, 76},
      {Call::kDirOpen, ENOTDIR, true, 76},
      {Call::kDirOpen, ELOOP, false, 76},
      {Call::kTempCreate, ENOENT, false, 75},  // not in the directory part
      {Call::kTempCreate, ENOTDIR, false, 75},
      {Call::kTempCreate, ELOOP, false, 76},
      {Call::kTempCreate, EACCES, false, 75},
      {Call::kTempCreate, EPERM, false, 75},
      {Call::kTargetOpen, EISDIR, true, 75},
      {Call::kTempCreate, EROFS, false, 70},
      {Call::kTempCreate, EBUSY, false, 70},
      {Call::kTempCreate, EMFILE, true, 67},
      {Call::kTempCreate, ENFILE, false, 67},
      {Call::kTempCreate, ENOSPC, true, 61},
      {Call::kTempCreate, EDQUOT, false, 61},
      {Call::kTempCreate, ENAMETOOLONG, false, 64},
      {Call::kTempCreate, ENXIO, false, 68},
      {Call::kTempCreate, ENODEV, false, 68},
      {Call::kTempCreate, EIO, false, 57},
      {Call::kTempCreate, EOVERFLOW, false, 75},  // unmapped
      {Call::kTempCreate, ENOMEM, false, 7},
      {Call::kTargetOpen, ENOMEM, true, 7},
      {Call::kLink, ENOSPC, true, 61},
      {Call::kLink, EIO, false, 57},
      {Call::kTargetOpen, ETXTBSY, true, 70},
      {Call::kTargetOpen, EACCES, true, 75},
      {Call::kWrite, EFBIG, true, 61},
      {Call::kWrite, ENOSPC, false, 61},
      {Call::kWrite, EDQUOT, true, 61},
      {Call::kWrite, 0, true, 61},  // wrote nothing
      {Call::kWrite, EIO, true, 57},
      {Call::kFsync, EIO, true, 57},
      {Call::kRename, EBUSY, true, 70},
      {Call::kRename, EXDEV, true, 75},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(each.call)
                                    << " errno " << each.error);
    if (each.target_exists) WriteFile("ALLTIME.DAT", OldBytes());
    const std::set<std::string> before = Listing();
    ScriptedOps ops;
    ChannelTable table(ops);
    ops.FailNext(each.call, each.error);
    EXPECT_EQ(ErrorOf([&] {
                table.OpenForOutput("ALLTIME.DAT", 2);
                table.WriteLine(2, kRecord);
                table.CloseChannel(2);
              }),
              each.expected);
    EXPECT_FALSE(table.open(2));
    EXPECT_EQ(Listing(), before);
    if (each.target_exists) {
      EXPECT_EQ(ReadFile("ALLTIME.DAT"), OldBytes());
      ASSERT_EQ(unlink("ALLTIME.DAT"), 0);
    }
  }
}

TEST_F(ChannelsTest, AFailedBlockReleasesTheChannel) {
  WriteFile("FENNSCOR.DAT", OldBytes());
  ScriptedOps ops;
  ChannelTable table(ops);
  table.OpenForOutput("FENNSCOR.DAT", 1);
  for (int i = 0; i < 8; ++i) table.WriteLine(1, kRecord);
  ops.FailNext(Call::kWrite, ENOSPC);
  EXPECT_EQ(ErrorOf([&] { table.WriteLine(1, kRecord); }), 61);
  EXPECT_FALSE(table.open(1));
  EXPECT_EQ(ErrorOf([&] { table.WriteLine(1, kRecord); }), 52);
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), OldBytes());
  EXPECT_EQ(Listing(), std::set<std::string>{"FENNSCOR.DAT"});
}

TEST_F(ChannelsTest, CloseAllCommitsTheRestAfterAFailure) {
  WriteFile("A.DAT", "old a\r\n");
  ScriptedOps ops;
  ChannelTable table(ops);
  for (int channel : {3, 1, 2}) {
    table.OpenForOutput(std::string(1, char('A' + channel - 1)) + ".DAT",
                        channel);
    table.WriteLine(channel, "line " + std::to_string(channel));
  }
  ops.FailNext(Call::kRename, EIO);
  EXPECT_EQ(ErrorOf([&] { table.CloseAllChannels(); }), 57);
  EXPECT_FALSE(table.open(1));
  EXPECT_EQ(ReadFile("A.DAT"), "old a\r\n");
  EXPECT_EQ(ErrorOf([&] { table.CloseAllChannels(); }), 0);
  EXPECT_FALSE(table.open(2));
  EXPECT_FALSE(table.open(3));
  EXPECT_EQ(ReadFile("B.DAT"), "line 2\r\n");
  EXPECT_EQ(ReadFile("C.DAT"), "line 3\r\n");
  EXPECT_EQ(Listing(), (std::set<std::string>{"A.DAT", "B.DAT", "C.DAT"}));
  EXPECT_EQ(ErrorOf([&] { table.CloseAllChannels(); }), 0);
}

TEST_F(ChannelsTest, ReplacementKeepsPermissionBits) {
  WriteFile("BORAL.CFG", OldBytes());
  ASSERT_EQ(chmod("BORAL.CFG", 0604), 0);
  ChannelTable table;
  table.OpenForOutput("BORAL.CFG", 1);
  table.WriteLine(1, "new");
  table.CloseChannel(1);
  EXPECT_EQ(ReadFile("BORAL.CFG"), "new\r\n");
  EXPECT_EQ(StatOf("BORAL.CFG").st_mode & 07777, 0604u);
}

TEST_F(ChannelsTest, ReplacementAsRootKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  WriteFile("FENNSCOR.DAT", OldBytes());
  ASSERT_EQ(chown("FENNSCOR.DAT", kNobody, kNobody), 0);
  ASSERT_EQ(chmod("FENNSCOR.DAT", 0660), 0);
  ChannelTable table;
  table.OpenForOutput("FENNSCOR.DAT", 1);
  table.WriteLine(1, kRecord);
  table.CloseChannel(1);
  const struct stat info = StatOf("FENNSCOR.DAT");
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), Lines(kRecord, 1));
}

TEST_F(ChannelsTest, SymlinkStaysAndItsFileIsReplaced) {
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  WriteFile("REAL.DAT", OldBytes());
  WriteFile("SUB/DEEP.DAT", OldBytes());
  struct Case {
    const char* link;
    const char* points_to;
    const char* file;  // the file that gets the lines
  };
  const Case cases[] = {
      {"NEAR.LNK", "REAL.DAT", "REAL.DAT"},
      {"DEEP.LNK", "SUB/DEEP.DAT", "SUB/DEEP.DAT"},
      {"CHAIN.LNK", "NEAR.LNK", "REAL.DAT"},
      {"SUB/UP.LNK", "../REAL.DAT", "REAL.DAT"},
      {"DANGLING.LNK", "SUB/NEW.DAT", "SUB/NEW.DAT"},
  };
  for (const Case& each : cases) {
    ASSERT_EQ(symlink(each.points_to, each.link), 0) << each.link;
  }
  for (const Case& each : cases) {
    SCOPED_TRACE(each.link);
    ChannelTable table;
    table.OpenForOutput(each.link, 1);
    table.WriteLine(1, each.link);
    table.CloseChannel(1);
    EXPECT_TRUE(S_ISLNK(StatOf(each.link).st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(each.link).string(),
              each.points_to);
    EXPECT_EQ(ReadFile(each.file), std::string(each.link) + "\r\n");
  }
  EXPECT_EQ(Listing("SUB"),
            (std::set<std::string>{"DEEP.DAT", "NEW.DAT", "UP.LNK"}));
  EXPECT_EQ(Listing(),
            (std::set<std::string>{"CHAIN.LNK", "DANGLING.LNK", "DEEP.LNK",
                                   "NEAR.LNK", "REAL.DAT", "SUB"}));
}

TEST_F(ChannelsTest, HardLinkedTargetStaysLinked) {
  WriteFile("A.DAT", OldBytes());
  ASSERT_EQ(link("A.DAT", "B.DAT"), 0);
  const ino_t inode = StatOf("A.DAT").st_ino;
  ChannelTable table;
  table.OpenForOutput("A.DAT", 1);
  for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
  EXPECT_EQ(ReadFile("A.DAT"), OldBytes());
  table.AbandonAllChannels();
  EXPECT_EQ(ReadFile("B.DAT"), OldBytes());

  table.OpenForOutput("A.DAT", 1);
  for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
  EXPECT_EQ(ReadFile("A.DAT"), OldBytes());
  table.CloseChannel(1);
  EXPECT_EQ(ReadFile("B.DAT"), Lines(kRecord, 10));
  EXPECT_EQ(StatOf("A.DAT").st_ino, inode);
  EXPECT_EQ(StatOf("A.DAT").st_nlink, 2u);
  EXPECT_EQ(Listing(), (std::set<std::string>{"A.DAT", "B.DAT"}));
}

// A directory that refuses new files while the file itself may be written:
// the lines wait for the close and go in place.
TEST_F(ChannelsTest, WritesInPlaceWhenNoTemporaryFileCanBeMade) {
  WriteFile("BORAL.CFG", OldBytes());
  const ino_t inode = StatOf("BORAL.CFG").st_ino;
  ScriptedOps ops;
  ChannelTable table(ops);
  ops.FailNext(Call::kTempCreate, EACCES);
  table.OpenForOutput("BORAL.CFG", 1);
  for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
  EXPECT_TRUE(ops.Writes().empty());
  EXPECT_EQ(ReadFile("BORAL.CFG"), OldBytes());
  table.CloseChannel(1);
  EXPECT_EQ(ReadFile("BORAL.CFG"), Lines(kRecord, 10));
  EXPECT_EQ(StatOf("BORAL.CFG").st_ino, inode);
  EXPECT_EQ(Listing(), std::set<std::string>{"BORAL.CFG"});
}

TEST_F(ChannelsTest, NamesTheDiskRefuses) {
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  WriteFile("FILE.TXT", OldBytes());
  const std::pair<std::string, int> cases[] = {
      {"NODIR/X.DAT", 76}, {"FILE.TXT/X.DAT", 76}, {"SUB", 75},
      {"SUB/", 75},        {"SUB/..", 75},         {std::string(300, 'N'), 64},
  };
  const std::set<std::string> before = Listing();
  ChannelTable table;
  for (const auto& each : cases) {
    SCOPED_TRACE(each.first);
    EXPECT_EQ(ErrorOf([&] { table.OpenForOutput(each.first, 1); }),
              each.second);
    EXPECT_FALSE(table.open(1));
  }
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(Listing("SUB"), std::set<std::string>{});
}

// Anything but a regular file under the name is refused before it is
// opened for writing: a FIFO, with a reader or without, neither blocks nor
// gets a byte; a socket and a device the same. The alarm turns a hang into
// a failure.
TEST_F(ChannelsTest, NonRegularFilesAreRefusedUntouched) {
  ASSERT_EQ(mkfifo("PIPE.DAT", 0644), 0);
  const int no_reader = RunInChild([] {
    alarm(10);
    ChannelTable table;
    return ErrorOf([&] { table.OpenForOutput("PIPE.DAT", 1); });
  });
  EXPECT_EQ(no_reader, 75);
  const int with_reader = RunInChild([] {
    alarm(10);
    const int reader = open("PIPE.DAT", O_RDONLY | O_NONBLOCK);
    if (reader < 0) return 250;
    ChannelTable table;
    const int code = ErrorOf([&] { table.OpenForOutput("PIPE.DAT", 1); });
    char byte = 0;
    const bool nothing_came = read(reader, &byte, 1) <= 0;
    close(reader);
    return nothing_came ? code : 251;
  });
  ASSERT_NE(with_reader, 250) << "could not open the reader";
  EXPECT_EQ(with_reader, 75);

  const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "SOCKET.DAT");
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address),
                 sizeof address),
            0);
  ASSERT_EQ(symlink("/dev/null", "NULL.DAT"), 0);
  const std::set<std::string> before = Listing();
  for (const char* name : {"SOCKET.DAT", "NULL.DAT", "PIPE.DAT"}) {
    SCOPED_TRACE(name);
    ChannelTable table;
    EXPECT_EQ(ErrorOf([&] { table.OpenForOutput(name, 1); }), 75);
  }
  close(socket_fd);
  EXPECT_EQ(Listing(), before);
}

// A file-size limit cuts the temporary file: "Disk full", old file intact.
TEST_F(ChannelsTest, FileSizeLimitIsDiskFull) {
  struct Case {
    rlim_t limit;
    bool at_close;
  };
  const Case cases[] = {{100, false}, {520, true}};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.limit);
    WriteFile("FENNSCOR.DAT", OldBytes());
    const int code = RunInChild([&] {
      IgnoreFileSignals();
      const rlimit limit{each.limit, each.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 250;
      ChannelTable table;
      table.OpenForOutput("FENNSCOR.DAT", 1);
      const int while_writing = ErrorOf([&] {
        for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
      });
      if (while_writing != 0) return while_writing;
      return 128 | ErrorOf([&] { table.CloseChannel(1); });
    });
    ASSERT_NE(code, 250) << "setrlimit failed";
    EXPECT_EQ(code, each.at_close ? 128 | 61 : 61);
    EXPECT_EQ(ReadFile("FENNSCOR.DAT"), OldBytes());
    EXPECT_EQ(Listing(), std::set<std::string>{"FENNSCOR.DAT"});
  }
}

constexpr int kCannotDrop = 250;
constexpr int kNotEnforced = 251;

// Root ignores permission bits, so the child becomes nobody first.
int AsUnprivileged(const std::function<int()>& body) {
  return RunInChild([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                           setuid(kNobody) != 0)) {
      return kCannotDrop;
    }
    if (access("RO", W_OK) == 0) return kNotEnforced;
    return body();
  });
}

TEST_F(ChannelsTest, DirectoryAndFilePermissionsAsAnUnprivilegedUser) {
  ASSERT_EQ(chmod(".", 0755), 0);
  ASSERT_EQ(mkdir("RO", 0755), 0);
  ASSERT_EQ(mkdir("RW", 0777), 0);
  WriteFile("RO/MINE.DAT", OldBytes());
  WriteFile("RW/LOCKED.DAT", OldBytes());
  ASSERT_EQ(chmod("RW/LOCKED.DAT", 0444), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown("RO/MINE.DAT", kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod("RO", 0555), 0);
  const ino_t inode = StatOf("RO/MINE.DAT").st_ino;
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"RO/NEW.DAT", 75},     // may not add a file
      {"RW/LOCKED.DAT", 75},  // may not write the file, though it could go
      {"NODIR/X.DAT", 76},
      {"RO/MINE.DAT", 0},  // in place: the directory is closed, the file not
  };
  std::vector<int> codes;
  for (const Case& each : cases) {
    codes.push_back(AsUnprivileged([&] {
      ChannelTable table;
      return ErrorOf([&] {
        table.OpenForOutput(each.name, 1);
        table.WriteLine(1, kRecord);
        table.CloseChannel(1);
      });
    }));
  }
  const std::set<std::string> in_ro = Listing("RO");
  ASSERT_EQ(chmod("RO", 0755), 0);  // so that the scratch can go
  if (codes[0] == kCannotDrop) GTEST_SKIP() << "cannot become user nobody";
  if (codes[0] == kNotEnforced) GTEST_SKIP() << "permission bits not enforced";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i], cases[i].expected) << cases[i].name;
  }
  EXPECT_EQ(in_ro, std::set<std::string>{"MINE.DAT"});
  EXPECT_EQ(Listing("RW"), std::set<std::string>{"LOCKED.DAT"});
  EXPECT_EQ(ReadFile("RW/LOCKED.DAT"), OldBytes());
  EXPECT_EQ(ReadFile("RO/MINE.DAT"), Lines(kRecord, 1));
  EXPECT_EQ(StatOf("RO/MINE.DAT").st_ino, inode);
}

// A failure after the rename cannot take the new file back: the close
// stands. A failure to carry owner or mode over is an error, not a reason to
// write in place.
TEST_F(ChannelsTest, CloseIsAllOrNothing) {
  struct Case {
    const char* label;
    Call call;
    int skip;
    int error;
    int expected;  // 0: the new file is in place
  };
  const Case cases[] = {
      {"directory sync after the rename", Call::kFsync, 1, EIO, 0},
      {"mode of the temporary file", Call::kMetadata, 0, EPERM, 75},
      {"mode, an I/O error", Call::kMetadata, 0, EIO, 57},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.label);
    WriteFile("BORAL.CFG", OldBytes());
    ASSERT_EQ(chmod("BORAL.CFG", 0640), 0);
    const ino_t inode = StatOf("BORAL.CFG").st_ino;
    ScriptedOps ops;
    ChannelTable table(ops);
    ops.FailNext(each.call, each.error, each.skip);
    EXPECT_EQ(ErrorOf([&] {
                table.OpenForOutput("BORAL.CFG", 1);
                table.WriteLine(1, "new");
                table.CloseChannel(1);
              }),
              each.expected);
    EXPECT_EQ(ReadFile("BORAL.CFG"), each.expected ? OldBytes() : "new\r\n");
    EXPECT_EQ(StatOf("BORAL.CFG").st_ino == inode, each.expected != 0);
    EXPECT_EQ(Listing(), std::set<std::string>{"BORAL.CFG"});
  }
}

// In place (a hard-linked target), the new content's room is made before
// the old content changes: refusals leave the old file whole, whether it
// is shorter or longer than the new one.
TEST_F(ChannelsTest, InPlaceNeverTearsOnASpaceError) {
  const std::string shorter = "old\r\n";
  struct Case {
    const char* label;
    std::string old_bytes;
    rlim_t limit;
    Call call;
    int error;
    int expected;
  };
  const Case cases[] = {
      {"limit, old shorter", shorter, 512, Call::kClose, 0, 61},
      {"limit, old longer", OldBytes(), 512, Call::kClose, 0, 61},
      {"fits, old longer", OldBytes(), 4096, Call::kClose, 0, 0},
      {"fits, old shorter", shorter, 4096, Call::kClose, 0, 0},
      {"no room", shorter, RLIM_INFINITY, Call::kReserve, ENOSPC, 61},
      {"quota", OldBytes(), RLIM_INFINITY, Call::kReserve, EDQUOT, 61},
      {"cannot reserve, tail refused", shorter, RLIM_INFINITY, Call::kReserve,
       EOPNOTSUPP, 61},
      {"cannot reserve, old longer", OldBytes(), RLIM_INFINITY,
       Call::kReserve, EOPNOTSUPP, 0},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.label);
    WriteFile("FENNSCOR.DAT", each.old_bytes);
    ASSERT_EQ(link("FENNSCOR.DAT", "OTHER.LNK"), 0);
    const int code = RunInChild([&] {
      IgnoreFileSignals();
      const rlimit limit{each.limit, each.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 250;
      ScriptedOps ops;
      ChannelTable table(ops);
      table.OpenForOutput("FENNSCOR.DAT", 1);
      for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
      ops.FailNext(each.call, each.error);
      // After the reservation fails, the tail's write is refused too.
      if (each.error == EOPNOTSUPP && each.expected) {
        ops.FailNext(Call::kReserve, EOPNOTSUPP);
        ops.max_write = 0;
      }
      return ErrorOf([&] { table.CloseChannel(1); });
    });
    ASSERT_NE(code, 250) << "setrlimit failed";
    EXPECT_EQ(code, each.expected);
    EXPECT_EQ(ReadFile("OTHER.LNK"),
              each.expected ? each.old_bytes : Lines(kRecord, 10));
    EXPECT_EQ(Listing(), (std::set<std::string>{"FENNSCOR.DAT", "OTHER.LNK"}));
    ASSERT_EQ(unlink("OTHER.LNK"), 0);
    ASSERT_EQ(unlink("FENNSCOR.DAT"), 0);
  }
}

// Root in a game directory that an unprivileged user owns. Links that the
// user planted are followed only to the user's own files; root's own links
// and the user's links to the user's files keep working.
TEST_F(ChannelsTest, LinksAreTrustedAsFarAsTheirOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant links as nobody";
  ASSERT_EQ(mkdir("GAME", 0755), 0);
  ASSERT_EQ(mkdir("ROOT", 0700), 0);
  ASSERT_EQ(chown("GAME", kNobody, kNobody), 0);
  WriteFile("ROOT/SECRET", OldBytes());
  ASSERT_EQ(chmod("ROOT/SECRET", 0600), 0);
  WriteFile("GAME/OWN.DAT", OldBytes());
  ASSERT_EQ(chown("GAME/OWN.DAT", kNobody, kNobody), 0);
  const std::string secret = scratch_ + "/ROOT/SECRET";
  struct Case {
    const char* name;     // in GAME
    std::string link_to;  // empty: a hard link to ROOT/SECRET
    uid_t link_owner;
    int expected;
    const char* written;  // the file that gets the lines, or null
  };
  const Case cases[] = {
      {"PLANTED.DAT", secret, kNobody, 75, nullptr},
      {"CHAIN.DAT", "PLANTED.DAT", 0, 75, nullptr},
      {"DANGLING.DAT", scratch_ + "/ROOT/NEW", kNobody, 75, nullptr},
      {"HARD.DAT", "", kNobody, 75, nullptr},
      {"MINE.DAT", "OWN.DAT", kNobody, 0, "GAME/OWN.DAT"},
      {"ROOTS.DAT", secret, 0, 0, "ROOT/SECRET"},
  };
  for (const Case& each : cases) {
    const std::string path = std::string("GAME/") + each.name;
    if (each.link_to.empty()) {
      ASSERT_EQ(link("ROOT/SECRET", path.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(each.link_to.c_str(), path.c_str()), 0);
      ASSERT_EQ(lchown(path.c_str(), each.link_owner, each.link_owner), 0);
    }
  }
  ASSERT_EQ(chdir("GAME"), 0);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    ChannelTable table;
    EXPECT_EQ(ErrorOf([&] {
                table.OpenForOutput(each.name, 1);
                table.WriteLine(1, each.name);
                table.CloseChannel(1);
              }),
              each.expected);
    const std::string target =
        each.written ? scratch_ + "/" + each.written : secret;
    if (each.written) {
      EXPECT_EQ(ReadFile(target), std::string(each.name) + "\r\n");
      // ROOTS.DAT came last and rewrote the secret: nothing before did.
      ASSERT_EQ(unlink(each.name), 0);
    } else {
      EXPECT_EQ(ReadFile(secret), OldBytes());
      EXPECT_EQ(StatOf(secret).st_uid, 0u);
    }
  }
  EXPECT_EQ(StatOf(scratch_ + "/GAME/OWN.DAT").st_uid, kNobody);
  EXPECT_EQ(StatOf(secret).st_mode & 07777, 0600u);
  EXPECT_EQ(Listing(scratch_ + "/ROOT"), std::set<std::string>{"SECRET"});
  ASSERT_EQ(chdir(scratch_.c_str()), 0);
}

// A run killed between naming its file and the rename leaves the name; the
// next run removes it, and nothing else.
TEST_F(ChannelsTest, LeftoversOfAKilledRunAreSwept) {
  const std::string kept[] = {"FENNSCOR.DAT", ".FENNSCOR.DAT.abc12",
                              ".FENNSCOR.DAT.abc12!", ".ALLTIME.DAT.abc123"};
  for (const std::string& name : kept) WriteFile(name, "keep");
  WriteFile(".FENNSCOR.DAT.x1Y2z3", "leftover");
  // Whatever its owner: a run as root leaves its name owned by the target's
  // owner. A name that is a link to a file elsewhere goes; the file stays.
  WriteFile(".FENNSCOR.DAT.NOBODY", "leftover");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(".FENNSCOR.DAT.NOBODY", kNobody, kNobody), 0);
  }
  ASSERT_EQ(mkdir("ELSEWHERE", 0755), 0);
  WriteFile("ELSEWHERE/FILE", "elsewhere");
  ASSERT_EQ(link("ELSEWHERE/FILE", ".FENNSCOR.DAT.Linked"), 0);
  ASSERT_EQ(symlink("ELSEWHERE/FILE", ".FENNSCOR.DAT.Symlnk"), 0);
  ChannelTable table;
  table.SweepLeftovers("FENNSCOR.DAT");
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert("ELSEWHERE");
  EXPECT_EQ(Listing(), expected);
  EXPECT_EQ(ReadFile("ELSEWHERE/FILE"), "elsewhere");
  EXPECT_EQ(StatOf("ELSEWHERE/FILE").st_nlink, 1u);
  // The open of a file sweeps its own directory too.
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  WriteFile("SUB/.X.DAT.Q1w2E3", "leftover");
  table.OpenForOutput("SUB/X.DAT", 1);
  table.AbandonAllChannels();
  EXPECT_EQ(Listing("SUB"), std::set<std::string>{});
}

}  // namespace
}  // namespace boral
