/*
 * Exercises ChannelTable's output channels against the real file system, each test in a scratch
 * directory of its own. Tests drive OpenForOutput, WriteLine, CloseChannel, CloseAllChannels,
 * AbandonAllChannels and SweepLeftovers, then check the bytes, listings, inodes, modes, owners and
 * extended attributes left on disk. FileOps subclasses, passed to the table's constructor, log
 * calls and fail chosen ones, swap names during an open, slow writes down or count lock waits.
 * Tests that set limits, change user or must die part-way run in a forked child and report through
 * its exit status. The fixture also checks that no descriptor stays open after a test.
 */
#include "files/channels.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors/run_error.h"
#include "tests/support/intercepted_ops.h"

namespace boral {
namespace {

// Each line on disk is this record plus CR LF, 60 bytes, so ten lines make 600 bytes and the ninth
// line is the first to pass a 512-byte block.
constexpr std::string_view kRecord =
    "Nobody                   0                      00-00-0000";
static_assert(kRecord.size() == 58);

// The uid and gid that files are given away to and that the unprivileged child drops to; chown,
// lchown and setuid take the number without looking up a name.
constexpr uid_t kNobody = 65534;

// Longer than anything the tests write, so that a missing truncation shows.
std::string OldBytes() { return std::string(1000, 'o') + "\r\n"; }

// nullopt when the file cannot be opened, so comparing a missing file with expected bytes fails
// rather than matching an empty string.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// trunc replaces any file of that name whole. The ASSERT in a void helper returns only from the
// helper, so the calling test goes on.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A set, so comparisons ignore the order directory_iterator gives. Names starting with a dot are
// listed, which is how a leftover temporary name would show.
std::set<std::string> Listing(const std::string& dir = ".") {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// lstat describes a symbolic link itself rather than its target, which the symlink test needs for
// S_ISLNK.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// A run-time error's number as the tests carry it, in tables and as the
// exit status of a child: 0 for none.
constexpr int Number(ErrorNumber number) { return static_cast<int>(number); }

// The RunError number that `step` raises, or 0.
int ErrorOf(const std::function<void()>& step) {
  // Only RunError is caught; EndRequested and any other exception pass on to the test, which fails
  // or checks them with EXPECT_THROW.
  try {
    step();
  } catch (const RunError& error) {
    return Number(error.number());
  }
  return 0;
}

// Each copy of text is followed by CR LF, the form of every line on disk; Lines(kRecord, 10) is 10
// × 60 = 600 bytes.
std::string Lines(std::string_view text, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) (bytes += text) += "\r\n";
  return bytes;
}

// Runs `body` in a forked child and gives its exit code, or -1 (with a
// test failure) if a signal ended it.
int RunInChild(const std::function<int()>& body) {
  // The child starts in the scratch directory too, and ends with _exit, so no atexit handler or
  // test-framework teardown runs in it. Only the low 8 bits of the exit status survive, so bodies
  // return values under 256, such as 128 | 61.
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  // waitpid reaps the child, so no zombie stays, and it gives the status examined below.
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // -1 is never an exit status, so it cannot be mistaken for a body's result.
  ADD_FAILURE() << "child ended by signal " << WTERMSIG(status);
  return -1;
}

// Each test runs in a fresh scratch directory of its own.
class ChannelsTest : public ::testing::Test {
 protected:
  // The working directory is saved to be restored in TearDown. Tests use relative names, which
  // resolve in the scratch directory after the chdir below.
  void SetUp() override {
    // A null buffer makes getcwd allocate one of fitting size, freed once copied.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    old_cwd_ = cwd;
    std::free(cwd);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "channels_test.XXXXXX")
            .string();
    // mkdtemp replaces XXXXXX in place and makes the directory with mode 0700; tests that act as
    // another user widen it first.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    ASSERT_EQ(chdir(scratch_.c_str()), 0);
    // The number of open descriptors before the test, compared in TearDown so that any descriptor
    // the table leaves open fails the test.
    open_fds_ = OpenFds();
  }
  // The chdir back comes before remove_all. A failed removal is ignored and leaves the scratch
  // behind, which is why tests make unwritable directories writable again.
  void TearDown() override {
    EXPECT_EQ(OpenFds(), open_fds_) << "a descriptor was left open";
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  // Counts the descriptors from 0 to 1023 for which F_GETFD succeeds; one numbered above 1023 goes
  // unseen.
  static std::size_t OpenFds() {
    std::size_t count = 0;
    for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1;
    return count;
  }

  std::string old_cwd_;
  std::string scratch_;
  std::size_t open_fds_ = 0;
};

// Each case runs twice: once under a new name and once over an existing 1000-byte file with no
// line end, so any old byte left behind or appended to shows in the comparison.
TEST_F(ChannelsTest, WritesEachLineAsItsBytesAndCrLf) {
  const std::string long_line(300, 'L');
  // The length, 11, is given because the literal holds a NUL that would otherwise end the string;
  // Ctrl-Z, CR LF, NUL, DEL and 0xFF must reach the file exactly as given.
  const std::string raw("\x1a\r\n\0\x7f\xff\t \"q\"", 11);
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    std::string expected;
  };
  // "no line" expects an empty file that still exists after the close, as the listing check below
  // proves.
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
      // Only the target is listed, so no temporary name stays behind after the close.
      EXPECT_EQ(Listing(), std::set<std::string>{"FENNSCOR.DAT"});
      ASSERT_EQ(unlink("FENNSCOR.DAT"), 0);
    }
  }
  // A check of the helper itself: 10 records of 58 bytes, each plus CR LF.
  EXPECT_EQ(Lines(kRecord, 10).size(), 600u);
}

// Ten records make 600 bytes, past the 512 at which a block is handed out, so this shows that a
// written block lands in a file other than the target.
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

// Channel 2's target exists and channel 1's does not; after abandoning, neither the new
// FENNSCOR.DAT nor any temporary name may show.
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
    // A second abandon and a close-all on a table with nothing open must do nothing and raise
    // nothing.
    table.AbandonAllChannels();
    table.CloseAllChannels();
  }
  EXPECT_EQ(ReadFile("ALLTIME.DAT"), OldBytes());
  EXPECT_EQ(Listing(), std::set<std::string>{"ALLTIME.DAT"});

  {  // The table's end abandons too.
    // The table goes out of scope with both channels still open and one of them holding a line.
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
    // The run-time error number the open must raise, or 0 when it must succeed.
    int expected;
  };
  // When both the name and the channel are bad, the error raised shows which check comes first.
  // Relative paths, backslash paths and the absolute path of A.DAT must all be taken as channel
  // 1's file.
  std::vector<Case> cases = {
      {"", 2, Number(ErrorNumber::kBadFileNameOrNumber)},
      {"", 0,
       Number(ErrorNumber::kBadFileNameOrNumber)},  // the name comes first
      {"LPT1:", 2, Number(ErrorNumber::kDeviceUnavailable)},
      {"lpt1:", 2, Number(ErrorNumber::kDeviceUnavailable)},
      {"Cons:X.TXT", 2, Number(ErrorNumber::kDeviceUnavailable)},
      {"COM1:*", 2,
       Number(ErrorNumber::kDeviceUnavailable)},  // a device word is never
                                                  // checked further
      {"PIPE:", 0,
       Number(ErrorNumber::kBadFileNameOrNumber)},  // the channel before the
                                                    // device
      {"KYBD:", 1, Number(ErrorNumber::kFileAlreadyOpen)},
      {"C:B.DAT", 2, Number(ErrorNumber::kDeviceUnavailable)},
      {"c:B.DAT", 0,
       Number(ErrorNumber::kDeviceUnavailable)},  // no drives: refused before
                                                  // the channel
      {"C:B*.DAT", 2,
       Number(ErrorNumber::kDeviceUnavailable)},  // the drive before the
                                                  // characters
      {"B*.DAT", 0,
       Number(ErrorNumber::kBadFileName)},  // the characters before the channel
      {"COM3:", 2,
       Number(ErrorNumber::kBadFileName)},  // no device word: a plain colon
      {std::string("B\0.DAT", 6), 2, Number(ErrorNumber::kBadFileName)},
      {"B.DAT", 0, Number(ErrorNumber::kBadFileNameOrNumber)},
      {"B.DAT", 256, Number(ErrorNumber::kBadFileNameOrNumber)},
      {"B.DAT", -1, Number(ErrorNumber::kBadFileNameOrNumber)},
      {"B.DAT", 1, Number(ErrorNumber::kFileAlreadyOpen)},
      {"a.dat", 2,
       Number(ErrorNumber::kFileAlreadyOpen)},  // compared upper-cased
      {"./A.DAT", 2, Number(ErrorNumber::kFileAlreadyOpen)},
      {"SUB/../A.DAT", 2, Number(ErrorNumber::kFileAlreadyOpen)},
      {"SUB\\..\\a.DAT", 2, Number(ErrorNumber::kFileAlreadyOpen)},
      {scratch_ + "/A.DAT", 2, Number(ErrorNumber::kFileAlreadyOpen)},
      {"B.DAT", 2, 0},
      {"B.DAT", 255, 0},
      {"LPT1", 2, 0},
      {"LPT1.TXT", 2, 0},
  };
  // The loop runs over the literal's 15 characters, not its terminating NUL. Each one goes into
  // BX?.DAT on a valid channel, so only that character can cause the error.
  for (char bad : std::string("*?\"+,:;<=>[]|\x01\x1f")) {
    cases.push_back({std::string("BX") + bad + ".DAT", 2,
                     Number(ErrorNumber::kBadFileName)});
  }
  for (const Case& each : cases) {
    SCOPED_TRACE("name \"" + each.name + "\" channel " +
                 std::to_string(each.channel));
    // A fresh table per case, with A.DAT open on channel 1 and holding a line, so a refused open
    // can be shown to leave channel 1 working.
    ChannelTable table;
    table.OpenForOutput("A.DAT", 1);
    table.WriteLine(1, "first");
    // The listing is taken after A.DAT's open, so the comparison covers only the open under test.
    const std::set<std::string> before = Listing();
    EXPECT_EQ(ErrorOf([&] { table.OpenForOutput(each.name, each.channel); }),
              each.expected);
    EXPECT_TRUE(table.open(1));
    if (each.expected != 0) {
      EXPECT_EQ(Listing(), before);  // touches no file
      // Channel 1 belongs to A.DAT and must stay open, so it is not checked here.
      if (each.channel != 1) {
        EXPECT_FALSE(table.open(each.channel));
      }
      // Closing channel 1 proves that A.DAT's pending line still commits after the refused open.
      table.CloseChannel(1);
      EXPECT_EQ(ReadFile("A.DAT"), "first\r\n");
    }
    // A case that succeeded leaves its own channel open; abandoning discards it. A.DAT exists only
    // if it was committed above, hence the removal that ignores errors.
    table.AbandonAllChannels();
    std::error_code ignored;
    std::filesystem::remove("A.DAT", ignored);
  }
}

// 0 and 256 are outside the channel numbers the open accepts, and 3 was never opened; a write to
// any of them raises the same error, while a close raises nothing.
TEST_F(ChannelsTest, ChannelsThatAreNotOpen) {
  ChannelTable table;
  for (int channel : {0, 3, 256}) {
    EXPECT_EQ(ErrorOf([&] { table.WriteLine(channel, "x"); }),
              Number(ErrorNumber::kBadFileNameOrNumber));
    EXPECT_EQ(ErrorOf([&] { table.CloseChannel(channel); }), 0);
  }
  table.OpenForOutput("A.DAT", 1);
  table.WriteLine(1, "one");
  table.CloseChannel(1);
  // A second close of a channel already closed raises nothing either.
  EXPECT_EQ(ErrorOf([&] { table.CloseChannel(1); }), 0);
  EXPECT_EQ(ErrorOf([&] { table.WriteLine(1, "late"); }),
            Number(ErrorNumber::kBadFileNameOrNumber));
  EXPECT_EQ(ReadFile("A.DAT"), "one\r\n");
  // The number is free again, and so is the name.
  table.OpenForOutput("B.DAT", 1);
  // A.DAT is opened again on another channel and replaced, so its old line "one" is gone.
  table.OpenForOutput("A.DAT", 2);
  table.WriteLine(1, "two");
  table.WriteLine(2, "three");
  table.CloseAllChannels();
  EXPECT_EQ(ReadFile("A.DAT"), "three\r\n");
  EXPECT_EQ(ReadFile("B.DAT"), "two\r\n");
  EXPECT_EQ(Listing(), (std::set<std::string>{"A.DAT", "B.DAT"}));
}

// Kinds of call that ScriptedOps logs and can fail. Several FileOps methods share a kind: Write
// and Pwrite are both kWrite, and Fchown and Fchmod are both kMetadata.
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
    // Only one failure is armed at a time; a later call replaces an earlier one.
    fail_ = call;
    errno_ = error;
    skip_ = skip;
    armed_ = true;
  }
  // Sizes asked for, not sizes written: with max_write at 100, a 512-byte request writes 100 bytes
  // and the next request asks for 412.
  std::vector<std::size_t> Writes() const {
    std::vector<std::size_t> sizes;
    for (const auto& [call, size] : calls) {
      if (call == Call::kWrite) sizes.push_back(size);
    }
    return sizes;
  }
  // Used with calls.size() taken before a step, to see only that step's calls.
  std::vector<Call> CallsSince(std::size_t start) const {
    std::vector<Call> since;
    for (std::size_t i = start; i < calls.size(); ++i) {
      since.push_back(calls[i].first);
    }
    return since;
  }

  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) override {
    // O_TMPFILE includes the O_DIRECTORY bit, so it is tested as a whole and first; otherwise an
    // unnamed temporary file would be logged as a directory open. O_EXCL marks a named temporary
    // file.
    const bool temp = (flags & O_TMPFILE) == O_TMPFILE || (flags & O_EXCL) != 0;
    const Call call = temp                    ? Call::kTempCreate
                      : (flags & O_DIRECTORY) ? Call::kDirOpen
                                              : Call::kTargetOpen;
    // The failure comes before the real call, so nothing is created.
    if (Fails(call, 0)) return -1;
    return FileOps::OpenAt(dir_fd, path, flags, mode);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    // An armed kWrite with error 0 returns 0, a write that took no byte, rather than -1; the table
    // must still fail, and the tests expect disk full.
    if (Fails(Call::kWrite, size)) return errno == 0 ? 0 : -1;
    // max_write caps each real write, producing the short writes that the table must continue.
    return FileOps::Write(fd, data, std::min(size, max_write));
  }
  ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) override {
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
  // Close is logged but never failed, so a FailNext(Call::kClose, ...) never fires;
  // InPlaceNeverTearsOnASpaceError uses that to inject nothing.
  int Close(int fd) override {
    calls.emplace_back(Call::kClose, 0);
    return FileOps::Close(fd);
  }

  // Each logged call with the size it asked for, 0 for calls that take none; tests clear it
  // between phases.
  std::vector<std::pair<Call, std::size_t>> calls;
  // SIZE_MAX means that writes are not capped.
  std::size_t max_write = SIZE_MAX;

 private:
  // The call is logged first, so a failed call shows in calls too. Once the failure fires it is
  // disarmed, so a retry of the same call is made for real.
  bool Fails(Call call, std::size_t size) {
    calls.emplace_back(call, size);
    if (!armed_ || call != fail_) return false;
    // skip_ drops on each matching call while armed. With skip 1, the first match sees 1 > 0 and
    // passes, leaving 0; the next sees 0 > 0 false and fails.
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

// After eight lines, 480 bytes are buffered; the ninth line's 33rd byte is the 513th, which hands
// out exactly one 512-byte block. The other 88 bytes wait for the close.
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
  // The size of the log before the close, so CallsSince shows only the commit.
  const std::size_t close_start = ops.calls.size();
  table.CloseChannel(1);
  EXPECT_EQ(ops.Writes(), (std::vector<std::size_t>{512, 88}));
  // Data, sync, a name, close, rename, then the directory's sync.
  EXPECT_EQ(
      ops.CallsSince(close_start),
      (std::vector<Call>{Call::kWrite, Call::kFsync, Call::kLink, Call::kClose,
                         Call::kRename, Call::kFsync, Call::kClose}));
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), Lines(kRecord, 10));

  struct Case {
    std::size_t length;
    std::vector<std::size_t> while_writing;
    std::vector<std::size_t> in_all;
  };
  // 510 bytes plus CR LF fill exactly one block without passing it, so nothing is written before
  // the close. 1100 bytes plus CR LF give two blocks while writing and 78 bytes at the close.
  const Case cases[] = {
      {510, {}, {512}},
      {1100, {512, 512}, {512, 512, 78}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.length);
    // Cleared so that Writes counts only this case; the table and ops are reused, since channel 1
    // is free after each close.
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

// With each write capped at 100 bytes, the first block is asked for as 512 bytes, then its
// remainders 412, 312, 212, 112 and 12; the close's 88 bytes fit in one write.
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
  // target_exists decides whether ALLTIME.DAT is written before the case; expected is the error
  // number that the whole open, write and close must raise.
  struct Case {
    Call call;
    int error;
    bool target_exists;
    int expected;
  };
  // Each case fails the first call of one kind with one errno. The same errno can map differently
  // by call, as ENOENT does for the directory open and for the temporary file's creation.
  const Case cases[] = {
      {Call::kDirOpen, ENOENT, false, Number(ErrorNumber::kPathNotFound)},
      {Call::kDirOpen, ENOTDIR, true, Number(ErrorNumber::kPathNotFound)},
      {Call::kDirOpen, ELOOP, false, Number(ErrorNumber::kPathNotFound)},
      {Call::kTempCreate, ENOENT, false,
       Number(ErrorNumber::kPathFileAccessError)},  // not in the directory part
      {Call::kTempCreate, ENOTDIR, false,
       Number(ErrorNumber::kPathFileAccessError)},
      {Call::kTempCreate, ELOOP, false, Number(ErrorNumber::kPathNotFound)},
      {Call::kTempCreate, EACCES, false,
       Number(ErrorNumber::kPathFileAccessError)},
      {Call::kTempCreate, EPERM, false,
       Number(ErrorNumber::kPathFileAccessError)},
      {Call::kTargetOpen, EISDIR, true,
       Number(ErrorNumber::kPathFileAccessError)},
      {Call::kTempCreate, EROFS, false, Number(ErrorNumber::kPermissionDenied)},
      {Call::kTempCreate, EBUSY, false, Number(ErrorNumber::kPermissionDenied)},
      {Call::kTempCreate, EMFILE, true, Number(ErrorNumber::kTooManyFiles)},
      {Call::kTempCreate, ENFILE, false, Number(ErrorNumber::kTooManyFiles)},
      {Call::kTempCreate, ENOSPC, true, Number(ErrorNumber::kDiskFull)},
      {Call::kTempCreate, EDQUOT, false, Number(ErrorNumber::kDiskFull)},
      {Call::kTempCreate, ENAMETOOLONG, false,
       Number(ErrorNumber::kBadFileName)},
      {Call::kTempCreate, ENXIO, false,
       Number(ErrorNumber::kDeviceUnavailable)},
      {Call::kTempCreate, ENODEV, false,
       Number(ErrorNumber::kDeviceUnavailable)},
      {Call::kTempCreate, EIO, false, Number(ErrorNumber::kDeviceIoError)},
      {Call::kTempCreate, EOVERFLOW, false,
       Number(ErrorNumber::kPathFileAccessError)},  // unmapped
      {Call::kTempCreate, ENOMEM, false, Number(ErrorNumber::kOutOfMemory)},
      {Call::kTargetOpen, ENOMEM, true, Number(ErrorNumber::kOutOfMemory)},
      {Call::kLink, ENOSPC, true, Number(ErrorNumber::kDiskFull)},
      {Call::kLink, EIO, false, Number(ErrorNumber::kDeviceIoError)},
      {Call::kTargetOpen, ETXTBSY, true,
       Number(ErrorNumber::kPermissionDenied)},
      {Call::kTargetOpen, EACCES, true,
       Number(ErrorNumber::kPathFileAccessError)},
      {Call::kWrite, EFBIG, true, Number(ErrorNumber::kDiskFull)},
      {Call::kWrite, ENOSPC, false, Number(ErrorNumber::kDiskFull)},
      {Call::kWrite, EDQUOT, true, Number(ErrorNumber::kDiskFull)},
      {Call::kWrite, 0, true, Number(ErrorNumber::kDiskFull)},  // wrote nothing
      {Call::kWrite, EIO, true, Number(ErrorNumber::kDeviceIoError)},
      {Call::kFsync, EIO, true, Number(ErrorNumber::kDeviceIoError)},
      {Call::kRename, EBUSY, true, Number(ErrorNumber::kPermissionDenied)},
      {Call::kRename, EXDEV, true, Number(ErrorNumber::kPathFileAccessError)},
  };
  // A fresh ScriptedOps and table per case, armed before the open so that a failure of the open
  // itself is caught as well.
  for (const Case& each : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << static_cast<int>(each.call)
                                      << " errno " << each.error);
    if (each.target_exists) WriteFile("ALLTIME.DAT", OldBytes());
    const std::set<std::string> before = Listing();
    ScriptedOps ops;
    ChannelTable table(ops);
    ops.FailNext(each.call, each.error);
    EXPECT_EQ(ErrorOf([&] {
                table.OpenForOutput("ALLTIME.DAT", 2);
                // One 60-byte line is under a block, so a kWrite failure can only come from the
                // close.
                table.WriteLine(2, kRecord);
                table.CloseChannel(2);
              }),
              each.expected);
    // Whatever step failed, channel 2 must be free afterwards.
    EXPECT_FALSE(table.open(2));
    EXPECT_EQ(Listing(), before);
    if (each.target_exists) {
      EXPECT_EQ(ReadFile("ALLTIME.DAT"), OldBytes());
      ASSERT_EQ(unlink("ALLTIME.DAT"), 0);
    }
  }
}

// Eight lines stay buffered; the ninth hands out the first block, which is the write made to fail.
TEST_F(ChannelsTest, AFailedBlockReleasesTheChannel) {
  WriteFile("FENNSCOR.DAT", OldBytes());
  ScriptedOps ops;
  ChannelTable table(ops);
  table.OpenForOutput("FENNSCOR.DAT", 1);
  for (int i = 0; i < 8; ++i) table.WriteLine(1, kRecord);
  ops.FailNext(Call::kWrite, ENOSPC);
  EXPECT_EQ(ErrorOf([&] { table.WriteLine(1, kRecord); }),
            Number(ErrorNumber::kDiskFull));
  // The failed write leaves the channel closed, so the next write raises the bad channel number
  // rather than a second disk-full error.
  EXPECT_FALSE(table.open(1));
  EXPECT_EQ(ErrorOf([&] { table.WriteLine(1, kRecord); }),
            Number(ErrorNumber::kBadFileNameOrNumber));
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), OldBytes());
  EXPECT_EQ(Listing(), std::set<std::string>{"FENNSCOR.DAT"});
}

// Channels are opened in the order 3, 1, 2, for C.DAT, A.DAT and B.DAT. Only the first rename
// fails and it is A.DAT's, so channel 1 is committed first although it was opened after channel 3.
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
  EXPECT_EQ(ErrorOf([&] { table.CloseAllChannels(); }),
            Number(ErrorNumber::kDeviceIoError));
  EXPECT_FALSE(table.open(1));
  EXPECT_EQ(ReadFile("A.DAT"), "old a\r\n");
  // The second close-all has nothing left to raise; by then B.DAT and C.DAT hold their lines and
  // no temporary name remains.
  EXPECT_EQ(ErrorOf([&] { table.CloseAllChannels(); }), 0);
  EXPECT_FALSE(table.open(2));
  EXPECT_FALSE(table.open(3));
  EXPECT_EQ(ReadFile("B.DAT"), "line 2\r\n");
  EXPECT_EQ(ReadFile("C.DAT"), "line 3\r\n");
  EXPECT_EQ(Listing(), (std::set<std::string>{"A.DAT", "B.DAT", "C.DAT"}));
  // A third close-all again does nothing.
  EXPECT_EQ(ErrorOf([&] { table.CloseAllChannels(); }), 0);
}

// 0604 is unlike any mode that a new file gets under a usual umask, so a replacement made with
// default bits would show.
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
  // Only root can give a file away; a file that root creates would belong to root, so keeping
  // nobody as owner shows the old owner and group were carried over.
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

// Each link is opened by its own name; the link must stay a link with the same text, and the file
// it resolves to gets the line.
TEST_F(ChannelsTest, SymlinkStaysAndItsFileIsReplaced) {
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  WriteFile("REAL.DAT", OldBytes());
  WriteFile("SUB/DEEP.DAT", OldBytes());
  struct Case {
    const char* link;
    const char* points_to;
    const char* file;  // the file that gets the lines
  };
  // CHAIN.LNK goes through NEAR.LNK; SUB/UP.LNK's ../ is resolved from SUB, the link's own
  // directory; DANGLING.LNK leads to SUB/NEW.DAT, which does not yet exist and is created.
  const Case cases[] = {
      {"NEAR.LNK", "REAL.DAT", "REAL.DAT"},
      {"DEEP.LNK", "SUB/DEEP.DAT", "SUB/DEEP.DAT"},
      {"CHAIN.LNK", "NEAR.LNK", "REAL.DAT"},
      {"SUB/UP.LNK", "../REAL.DAT", "REAL.DAT"},
      {"DANGLING.LNK", "SUB/NEW.DAT", "SUB/NEW.DAT"},
  };
  // All links exist before any save, so CHAIN.LNK's link is in place when it is opened.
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
  // SUB holds only the files and the link, with no temporary name.
  EXPECT_EQ(Listing("SUB"),
            (std::set<std::string>{"DEEP.DAT", "NEW.DAT", "UP.LNK"}));
  EXPECT_EQ(Listing(),
            (std::set<std::string>{"CHAIN.LNK", "DANGLING.LNK", "DEEP.LNK",
                                   "NEAR.LNK", "REAL.DAT", "SUB"}));
}

// B.DAT is a second name of the same inode; the abandoned save must leave both names showing the
// old bytes.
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

  // The committed save keeps the inode and both names, so B.DAT shows the new lines too.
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
  // The inode is taken before the save, to prove that the file is written where it is rather than
  // replaced.
  WriteFile("BORAL.CFG", OldBytes());
  const ino_t inode = StatOf("BORAL.CFG").st_ino;
  ScriptedOps ops;
  ChannelTable table(ops);
  // Only the temporary file's creation fails; the open goes on in place.
  ops.FailNext(Call::kTempCreate, EACCES);
  table.OpenForOutput("BORAL.CFG", 1);
  for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
  // 600 bytes are past a block, yet nothing is written before the close in this mode.
  EXPECT_TRUE(ops.Writes().empty());
  EXPECT_EQ(ReadFile("BORAL.CFG"), OldBytes());
  table.CloseChannel(1);
  EXPECT_EQ(ReadFile("BORAL.CFG"), Lines(kRecord, 10));
  EXPECT_EQ(StatOf("BORAL.CFG").st_ino, inode);
  EXPECT_EQ(Listing(), std::set<std::string>{"BORAL.CFG"});
}

// Channel 1 serves every case, since a refused open leaves it free.
TEST_F(ChannelsTest, NamesTheDiskRefuses) {
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  WriteFile("FILE.TXT", OldBytes());
  // FILE.TXT/X.DAT puts a regular file where a directory is needed; SUB, SUB/ and SUB/.. all name
  // a directory; the last is a single 300-byte name.
  const std::pair<std::string, int> cases[] = {
      {"NODIR/X.DAT", Number(ErrorNumber::kPathNotFound)},
      {"FILE.TXT/X.DAT", Number(ErrorNumber::kPathNotFound)},
      {"SUB", Number(ErrorNumber::kPathFileAccessError)},
      {"SUB/", Number(ErrorNumber::kPathFileAccessError)},
      {"SUB/..", Number(ErrorNumber::kPathFileAccessError)},
      {std::string(300, 'N'), Number(ErrorNumber::kBadFileName)},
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
  // SUB got no temporary file from the refused opens.
  EXPECT_EQ(Listing("SUB"), std::set<std::string>{});
}

// Anything but a regular file under the name is refused before it is
// opened for writing: a FIFO, with a reader or without, neither blocks nor
// gets a byte; a socket and a device the same. The alarm turns a hang into
// a failure.
TEST_F(ChannelsTest, NonRegularFilesAreRefusedUntouched) {
  // A FIFO in the scratch directory; opening one for writing with no reader would block.
  ASSERT_EQ(mkfifo("PIPE.DAT", 0644), 0);
  const int no_reader = RunInChild([] {
    // SIGALRM's default action ends the child after ten seconds, and RunInChild reports that as a
    // failure instead of the test hanging.
    alarm(10);
    ChannelTable table;
    return ErrorOf([&] { table.OpenForOutput("PIPE.DAT", 1); });
  });
  EXPECT_EQ(no_reader, Number(ErrorNumber::kPathFileAccessError));
  const int with_reader = RunInChild([] {
    alarm(10);
    // O_NONBLOCK lets the read end open with no writer present.
    const int reader = open("PIPE.DAT", O_RDONLY | O_NONBLOCK);
    if (reader < 0) return 250;
    ChannelTable table;
    const int code = ErrorOf([&] { table.OpenForOutput("PIPE.DAT", 1); });
    char byte = 0;
    // read gives 0 at end of file or -1 when nothing waits; either way no byte arrived.
    const bool nothing_came = read(reader, &byte, 1) <= 0;
    close(reader);
    // 250 and 251 lie outside the error numbers tested here, marking a failed set-up and a byte
    // that got through.
    return nothing_came ? code : 251;
  });
  ASSERT_NE(with_reader, 250) << "could not open the reader";
  EXPECT_EQ(with_reader, Number(ErrorNumber::kPathFileAccessError));

  // Binding a Unix socket to SOCKET.DAT creates a socket file under that name.
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "SOCKET.DAT");
  ASSERT_EQ(
      bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  // NULL.DAT is a link to a character device.
  ASSERT_EQ(symlink("/dev/null", "NULL.DAT"), 0);
  const std::set<std::string> before = Listing();
  // The FIFO is tried once more here in the parent, beside the socket and the device.
  for (const char* name : {"SOCKET.DAT", "NULL.DAT", "PIPE.DAT"}) {
    SCOPED_TRACE(name);
    ChannelTable table;
    EXPECT_EQ(ErrorOf([&] { table.OpenForOutput(name, 1); }),
              Number(ErrorNumber::kPathFileAccessError));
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
  // Limit 100: the first 512-byte block, handed out with the ninth line, passes it, so WriteLine
  // fails. Limit 520: that block fits, but the close's other 88 bytes would make 600, so
  // CloseChannel fails.
  const Case cases[] = {{100, false}, {520, true}};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.limit);
    WriteFile("FENNSCOR.DAT", OldBytes());
    // A child, so that RLIMIT_FSIZE does not stay on the test process.
    const int code = RunInChild([&] {
      // A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; this call
      // comes before the limit is set.
      IgnoreFileSignals();
      const rlimit limit{each.limit, each.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 250;
      ChannelTable table;
      table.OpenForOutput("FENNSCOR.DAT", 1);
      const int while_writing = ErrorOf([&] {
        for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
      });
      if (while_writing != 0) return while_writing;
      // 128 is ORed into an error from the close to tell it from one while writing; a close that
      // succeeds returns 128 alone.
      return 128 | ErrorOf([&] { table.CloseChannel(1); });
    });
    ASSERT_NE(code, 250) << "setrlimit failed";
    EXPECT_EQ(code, each.at_close ? 128 | 61 : 61);
    EXPECT_EQ(ReadFile("FENNSCOR.DAT"), OldBytes());
    EXPECT_EQ(Listing(), std::set<std::string>{"FENNSCOR.DAT"});
  }
}

// Exit codes outside the error numbers: a child that could not drop root, and one that may still
// write RO.
constexpr int kCannotDrop = 250;
constexpr int kNotEnforced = 251;

// Root ignores permission bits, so the child becomes nobody first.
int AsUnprivileged(const std::function<int()>& body) {
  return RunInChild([&] {
    // setgroups, then setgid, then setuid: once the uid is nobody, the process may no longer
    // change its groups or gid.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                           setuid(kNobody) != 0)) {
      return kCannotDrop;
    }
    // RO is mode 0555 by now, so being allowed to write it means that permission bits do not bind
    // this process and the results would prove nothing.
    if (access("RO", W_OK) == 0) return kNotEnforced;
    return body();
  });
}

TEST_F(ChannelsTest, DirectoryAndFilePermissionsAsAnUnprivilegedUser) {
  // mkdtemp made the scratch 0700; 0755 lets nobody reach RO and RW inside it.
  ASSERT_EQ(chmod(".", 0755), 0);
  ASSERT_EQ(mkdir("RO", 0755), 0);
  ASSERT_EQ(mkdir("RW", 0777), 0);
  WriteFile("RO/MINE.DAT", OldBytes());
  WriteFile("RW/LOCKED.DAT", OldBytes());
  ASSERT_EQ(chmod("RW/LOCKED.DAT", 0444), 0);
  // As root, MINE.DAT is given to nobody so the child may write the file; otherwise it already
  // belongs to the running user.
  if (geteuid() == 0) {
    ASSERT_EQ(chown("RO/MINE.DAT", kNobody, kNobody), 0);
  }
  // RO turns read-only after its file is written, so that file can be changed but no name can be
  // added.
  ASSERT_EQ(chmod("RO", 0555), 0);
  const ino_t inode = StatOf("RO/MINE.DAT").st_ino;
  struct Case {
    const char* name;
    int expected;
  };
  // MINE.DAT can succeed only in place, since no temporary file can be made in RO.
  const Case cases[] = {
      {"RO/NEW.DAT",
       Number(ErrorNumber::kPathFileAccessError)},  // may not add a file
      {"RW/LOCKED.DAT",
       Number(ErrorNumber::kPathFileAccessError)},  // may not write the file,
                                                    // though it could go
      {"NODIR/X.DAT", Number(ErrorNumber::kPathNotFound)},
      {"RO/MINE.DAT", 0},  // in place: the directory is closed, the file not
  };
  std::vector<int> codes;
  for (const Case& each : cases) {
    // Each case runs in a child of its own that drops privileges afresh.
    codes.push_back(AsUnprivileged([&] {
      ChannelTable table;
      return ErrorOf([&] {
        table.OpenForOutput(each.name, 1);
        table.WriteLine(1, kRecord);
        table.CloseChannel(1);
      });
    }));
  }
  // Listed before RO is made writable again.
  const std::set<std::string> in_ro = Listing("RO");
  ASSERT_EQ(chmod("RO", 0755), 0);  // so that the scratch can go
  // Every child makes the same checks before its body, so the first code tells whether any case
  // really ran.
  if (codes[0] == kCannotDrop) GTEST_SKIP() << "cannot become user nobody";
  if (codes[0] == kNotEnforced) GTEST_SKIP() << "permission bits not enforced";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i], cases[i].expected) << cases[i].name;
  }
  EXPECT_EQ(in_ro, std::set<std::string>{"MINE.DAT"});
  EXPECT_EQ(Listing("RW"), std::set<std::string>{"LOCKED.DAT"});
  EXPECT_EQ(ReadFile("RW/LOCKED.DAT"), OldBytes());
  EXPECT_EQ(ReadFile("RO/MINE.DAT"), Lines(kRecord, 1));
  // The same inode: MINE.DAT was written in place.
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
  // With skip 1, the first fsync, of the file's data, passes and the second, of the directory
  // after the rename, fails, yet the save stands. The metadata cases fail before the rename, so
  // the old file keeps its inode.
  const Case cases[] = {
      {"directory sync after the rename", Call::kFsync, 1, EIO, 0},
      {"mode of the temporary file", Call::kMetadata, 0, EPERM,
       Number(ErrorNumber::kPathFileAccessError)},
      {"mode, an I/O error", Call::kMetadata, 0, EIO,
       Number(ErrorNumber::kDeviceIoError)},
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
    // The inode is unchanged exactly when an error is expected: a failed save never replaced the
    // file, a successful one always did.
    EXPECT_EQ(StatOf("BORAL.CFG").st_ino == inode, each.expected != 0);
    EXPECT_EQ(Listing(), std::set<std::string>{"BORAL.CFG"});
  }
}

// In place (a hard-linked target), the new content's room is made before
// the old content changes: refusals leave the old file whole, whether it
// is shorter or longer than the new one.
TEST_F(ChannelsTest, InPlaceNeverTearsOnASpaceError) {
  // A 5-byte old file, against the 1002 bytes of OldBytes and the 600 new bytes.
  const std::string shorter = "old\r\n";
  struct Case {
    const char* label;
    std::string old_bytes;
    rlim_t limit;
    Call call;
    int error;
    int expected;
  };
  // ScriptedOps never fails kClose, so those cases inject nothing and leave the file-size limit
  // alone to act: 512 is below the 600 new bytes whatever the old length, 4096 is not.
  const Case cases[] = {
      {"limit, old shorter", shorter, 512, Call::kClose, 0,
       Number(ErrorNumber::kDiskFull)},
      {"limit, old longer", OldBytes(), 512, Call::kClose, 0,
       Number(ErrorNumber::kDiskFull)},
      {"fits, old longer", OldBytes(), 4096, Call::kClose, 0, 0},
      {"fits, old shorter", shorter, 4096, Call::kClose, 0, 0},
      {"no room", shorter, RLIM_INFINITY, Call::kReserve, ENOSPC,
       Number(ErrorNumber::kDiskFull)},
      {"quota", OldBytes(), RLIM_INFINITY, Call::kReserve, EDQUOT,
       Number(ErrorNumber::kDiskFull)},
      {"cannot reserve, tail refused", shorter, RLIM_INFINITY, Call::kReserve,
       EOPNOTSUPP, Number(ErrorNumber::kDiskFull)},
      {"cannot reserve, old longer", OldBytes(), RLIM_INFINITY, Call::kReserve,
       EOPNOTSUPP, 0},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.label);
    WriteFile("FENNSCOR.DAT", each.old_bytes);
    // The second name makes the save go in place, and OTHER.LNK shows the content without going
    // through the table's name.
    ASSERT_EQ(link("FENNSCOR.DAT", "OTHER.LNK"), 0);
    const int code = RunInChild([&] {
      IgnoreFileSignals();
      const rlimit limit{each.limit, each.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 250;
      ScriptedOps ops;
      ChannelTable table(ops);
      table.OpenForOutput("FENNSCOR.DAT", 1);
      for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
      // Armed after the lines are written, so the failure can only come at the close.
      ops.FailNext(each.call, each.error);
      // After the reservation fails, the tail's write is refused too.
      if (each.error == EOPNOTSUPP && each.expected) {
        // For "tail refused" every write also takes no byte (max_write 0), so the bytes past the
        // old 5 cannot go in once the reservation is refused; the repeated FailNext arms the same
        // failure.
        ops.FailNext(Call::kReserve, EOPNOTSUPP);
        ops.max_write = 0;
      }
      return ErrorOf([&] { table.CloseChannel(1); });
    });
    ASSERT_NE(code, 250) << "setrlimit failed";
    EXPECT_EQ(code, each.expected);
    // The old bytes whole when an error is raised, the ten records when not.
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
  // Root is needed to chown GAME and OWN.DAT and to lchown the links to nobody.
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
  // Refused: a link of nobody's to root's file, a root-owned link through it, a dangling link of
  // nobody's into ROOT, and a hard link to SECRET. Followed: nobody's link to nobody's file, and
  // root's own link to SECRET, last in the table.
  const Case cases[] = {
      {"PLANTED.DAT", secret, kNobody,
       Number(ErrorNumber::kPathFileAccessError), nullptr},
      {"CHAIN.DAT", "PLANTED.DAT", 0, Number(ErrorNumber::kPathFileAccessError),
       nullptr},
      {"DANGLING.DAT", scratch_ + "/ROOT/NEW", kNobody,
       Number(ErrorNumber::kPathFileAccessError), nullptr},
      {"HARD.DAT", "", kNobody, Number(ErrorNumber::kPathFileAccessError),
       nullptr},
      {"MINE.DAT", "OWN.DAT", kNobody, 0, "GAME/OWN.DAT"},
      {"ROOTS.DAT", secret, 0, 0, "ROOT/SECRET"},
  };
  for (const Case& each : cases) {
    const std::string path = std::string("GAME/") + each.name;
    if (each.link_to.empty()) {
      ASSERT_EQ(link("ROOT/SECRET", path.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(each.link_to.c_str(), path.c_str()), 0);
      // lchown changes the link itself, not its target; each case's link owner is what it varies.
      ASSERT_EQ(lchown(path.c_str(), each.link_owner, each.link_owner), 0);
    }
  }
  // Names are opened relative to GAME from here on.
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
    // When nothing should be written the check goes to SECRET, since every refused link leads to
    // it or into ROOT.
    const std::string target =
        each.written ? scratch_ + "/" + each.written : secret;
    if (each.written) {
      EXPECT_EQ(ReadFile(target), std::string(each.name) + "\r\n");
      // ROOTS.DAT came last and rewrote the secret: nothing before did.
      ASSERT_EQ(unlink(each.name), 0);
    } else {
      EXPECT_EQ(ReadFile(secret), OldBytes());
      // Still owned by root: the secret was not replaced by another owner's file.
      EXPECT_EQ(StatOf(secret).st_uid, 0u);
    }
  }
  // OWN.DAT keeps nobody as owner after root's save.
  EXPECT_EQ(StatOf(scratch_ + "/GAME/OWN.DAT").st_uid, kNobody);
  EXPECT_EQ(StatOf(secret).st_mode & 07777, 0600u);
  // No temporary file appeared in ROOT, nor the NEW that the dangling link named.
  EXPECT_EQ(Listing(scratch_ + "/ROOT"), std::set<std::string>{"SECRET"});
  ASSERT_EQ(chdir(scratch_.c_str()), 0);
}

// A run killed between naming its file and the rename leaves the name; the
// next run removes it, and nothing else.
TEST_F(ChannelsTest, LeftoversOfAKilledRunAreSwept) {
  // Kept: the target itself, a five-character suffix, a six-character suffix with a '!', and a
  // six-character suffix of another name. The swept names have six letters or digits after the
  // target's name and a dot.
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
  // A hard link: the sweep must remove only this name, leaving ELSEWHERE/FILE with a single link.
  ASSERT_EQ(link("ELSEWHERE/FILE", ".FENNSCOR.DAT.Linked"), 0);
  // A symbolic link is removed itself; the file it points to stays.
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
  // A leftover in SUB; opening SUB/X.DAT and abandoning must leave SUB empty.
  WriteFile("SUB/.X.DAT.Q1w2E3", "leftover");
  table.OpenForOutput("SUB/X.DAT", 1);
  table.AbandonAllChannels();
  EXPECT_EQ(Listing("SUB"), std::set<std::string>{});
}

// The start sweeps every game file's leftovers from one listing.
TEST_F(ChannelsTest, OneListingSweepsEveryName) {
  // Counts ListDirectory calls while passing them through.
  struct CountedListings : FileOps {
    int listings = 0;
    std::vector<std::string> ListDirectory(int dir_fd) override {
      ++listings;
      return FileOps::ListDirectory(dir_fd);
    }
  };
  // .OTHER.DAT.q1w2e3 stays because OTHER.DAT is not among the names swept; .BORAL.CFG.a1B2c has
  // only five characters after the dot.
  const std::set<std::string> kept = {"ALLTIME.DAT", ".OTHER.DAT.q1w2e3",
                                      ".BORAL.CFG.a1B2c"};
  for (const std::string& name : kept) WriteFile(name, "keep");
  for (const char* leftover :
       {".BORAL.CFG.a1B2c3", ".FENNSCOR.DAT.q1w2e3", ".ALLTIME.DAT.Zz9Yy8"}) {
    WriteFile(leftover, "leftover");
  }
  CountedListings ops;
  ChannelTable table(ops);
  const std::string_view names[] = {"BORAL.CFG", "FENNSCOR.DAT", "ALLTIME.DAT"};
  table.SweepLeftovers(names);
  // All three names are swept from a single listing of the directory.
  EXPECT_EQ(ops.listings, 1);
  EXPECT_EQ(Listing(), kept);
}

// A game directory that an unprivileged user owns, and a file of root's
// elsewhere, with a hard link to it that the user could have made (with
// fs.protected_hardlinks off) under a spare name.
class HostileDirectoryTest : public ChannelsTest {
 protected:
  // A skip here ends the test before its body; TearDown still runs.
  void SetUp() override {
    ChannelsTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(mkdir("GAME", 0755), 0);
    ASSERT_EQ(chown("GAME", kNobody, kNobody), 0);
    ASSERT_EQ(mkdir("ROOT", 0700), 0);
    WriteFile("ROOT/SECRET", OldBytes());
    ASSERT_EQ(chmod("ROOT/SECRET", 0600), 0);
    // The user's own score file in the user's directory, owned by nobody.
    WriteFile("GAME/FENNSCOR.DAT", "the user's old scores\r\n");
    ASSERT_EQ(chown("GAME/FENNSCOR.DAT", kNobody, kNobody), 0);
    // SPARE is a second name of root's SECRET, placed in the user's directory.
    ASSERT_EQ(link("ROOT/SECRET", "GAME/SPARE"), 0);
  }
  // Content, owner root and mode 0600 must all be as set up.
  void ExpectSecretUntouched() {
    EXPECT_EQ(ReadFile("ROOT/SECRET"), OldBytes());
    const struct stat info = StatOf("ROOT/SECRET");
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
};

// Renames the spare link over the target just before a chosen open of the
// target, as a user racing the run would.
class SwappingOps : public FileOps {
 public:
  // swap_before_open counts opens of the target from 1.
  explicit SwappingOps(int swap_before_open) : swap_before_(swap_before_open) {}
  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) override {
    // An open counts when it names FENNSCOR.DAT or reopens a descriptor through /proc/self/fd/.
    const bool target = std::string_view(path) == "FENNSCOR.DAT" ||
                        std::string_view(path).rfind("/proc/self/fd/", 0) == 0;
    if (target && ++opens_ == swap_before_) {
      // renameat puts SPARE under the name FENNSCOR.DAT in one step, so the name leads to root's
      // file from then on; for AT_FDCWD the test's directory descriptor stands in.
      EXPECT_EQ(renameat(dir_fd == AT_FDCWD ? game_fd : dir_fd, "SPARE",
                         dir_fd == AT_FDCWD ? game_fd : dir_fd, "FENNSCOR.DAT"),
                0);
    }
    // The open is made after the swap, on whatever the name now leads to.
    return FileOps::OpenAt(dir_fd, path, flags, mode);
  }
  int game_fd = -1;

 private:
  int swap_before_;
  int opens_ = 0;
};

// The swap before the first open: the file opened is root's, with two
// links in the user's directory, and is refused. The swap before the
// reopen for writing: the file found has lost its name, and is refused
// too. Either way root's file is untouched.
TEST_F(HostileDirectoryTest, ANameSwappedDuringTheOpenIsNeverWrittenThrough) {
  // 1 swaps before the first open of the target, 2 before the reopen.
  for (const int swap_before : {1, 2}) {
    SCOPED_TRACE(swap_before);
    ASSERT_EQ(chdir("GAME"), 0);
    // A descriptor for GAME, which the renames use when the table opens relative to the working
    // directory.
    const int game_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(game_fd, 0);
    {
      SwappingOps ops(swap_before);
      ops.game_fd = game_fd;
      ChannelTable table(ops);
      // Both swaps must be refused with the same error number.
      EXPECT_EQ(ErrorOf([&] {
                  table.OpenForOutput("FENNSCOR.DAT", 1);
                  table.WriteLine(1, kRecord);
                  table.CloseChannel(1);
                }),
                75);
    }
    close(game_fd);
    ASSERT_EQ(chdir(scratch_.c_str()), 0);
    ExpectSecretUntouched();
    // Two links remain: ROOT/SECRET and FENNSCOR.DAT, which SPARE became.
    EXPECT_EQ(StatOf("ROOT/SECRET").st_nlink, 2u);
    // SPARE went into FENNSCOR.DAT, and no temporary name remains.
    EXPECT_EQ(Listing("GAME"), std::set<std::string>{"FENNSCOR.DAT"});
    // Again, with a fresh file of the user's and the spare link.
    ASSERT_EQ(rename("GAME/FENNSCOR.DAT", "GAME/SPARE"), 0);
    // Before this, root's link went back to SPARE, so the next round starts as the first did.
    WriteFile("GAME/FENNSCOR.DAT", "the user's old scores\r\n");
    ASSERT_EQ(chown("GAME/FENNSCOR.DAT", kNobody, kNobody), 0);
  }
}

// A run killed at the rename, on the user's file: its temporary file has
// the user's owner by then. The next run removes it all the same.
TEST_F(HostileDirectoryTest, AKillAtTheRenameLeavesNothingAfterTheNextRun) {
  // With SPARE gone no swap can happen; only the interrupted save is tested.
  ASSERT_EQ(unlink("GAME/SPARE"), 0);
  ASSERT_EQ(chdir("GAME"), 0);
  struct KilledAtRename : FileOps {
    // _exit(9) ends the child at the rename, after the temporary file got its name and before it
    // took the target's.
    int RenameAt(int, const char*, int, const char*) override { _exit(9); }
  };
  EXPECT_EQ(RunInChild([] {
              KilledAtRename ops;
              ChannelTable table(ops);
              table.OpenForOutput("FENNSCOR.DAT", 1);
              table.WriteLine(1, "killed");
              table.CloseChannel(1);
              return 0;
            }),
            9);
  const std::set<std::string> left = Listing();
  // The target and the temporary name, both owned by nobody.
  ASSERT_EQ(left.size(), 2u) << "no name was left to sweep";
  for (const std::string& name : left) {
    EXPECT_EQ(StatOf(name).st_uid, kNobody) << name;
  }
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), "the user's old scores\r\n");
  ChannelTable table;
  // Sweeping and then saving must leave only the target, holding the new line.
  table.SweepLeftovers("FENNSCOR.DAT");
  table.OpenForOutput("FENNSCOR.DAT", 1);
  table.WriteLine(1, kRecord);
  table.CloseChannel(1);
  EXPECT_EQ(Listing(), std::set<std::string>{"FENNSCOR.DAT"});
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), Lines(kRecord, 1));
  ASSERT_EQ(chdir(scratch_.c_str()), 0);
}

// An access ACL as the kernel stores it: entries of tag, permissions, id.
std::string AclBytes(
    const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries) {
  // Each value is laid down little-endian in size bytes: put(2, 4) gives 02 00 00 00.
  std::string bytes;
  const auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xff);
  };
  put(2, 4);  // the format's version
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return bytes;
}
// Tag values of the entries in that format.
constexpr uint16_t kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10,
                   kOther = 0x20;
// The id of an entry that names no particular user or group.
constexpr uint32_t kNoId = 0xffffffff;

std::optional<std::string> XattrOf(const std::string& path, const char* name) {
  // At most 4096 bytes are read; a larger value makes getxattr fail with ERANGE and gives nullopt.
  std::string value(4096, '\0');
  const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// Mode 640 with a named user who may write (so the mask is rw-): the new
// file has the same ACL, the same group bits and the user's attribute. A
// default ACL of the directory that the old file did not have stays off.
TEST_F(ChannelsTest, AclAndAttributesSurviveTheReplacement) {
  // The mode 640 is set first, then the ACL, whose rw- mask sets the group bits, so the mode then
  // reads 0660.
  const std::string acl = AclBytes({{kUserObj, 6, kNoId},
                                    {kUser, 6, kNobody},
                                    {kGroupObj, 4, kNoId},
                                    {kMask, 6, kNoId},
                                    {kOther, 0, kNoId}});
  WriteFile("FENNSCOR.DAT", OldBytes());
  ASSERT_EQ(chmod("FENNSCOR.DAT", 0640), 0);
  // A file system without ACLs ends the test here.
  if (setxattr("FENNSCOR.DAT", "system.posix_acl_access", acl.data(),
               acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs on this file system: " << std::strerror(errno);
  }
  if (setxattr("FENNSCOR.DAT", "user.boral", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system: "
                 << std::strerror(errno);
  }
  WriteFile("ALLTIME.DAT", OldBytes());
  ASSERT_EQ(chmod("ALLTIME.DAT", 0640), 0);
  // A directory default of rwx for every entry; a file created in the directory would take it, so
  // ALLTIME.DAT's unchanged mode and absent access ACL show that its replacement did not.
  const std::string inherited = AclBytes({{kUserObj, 7, kNoId},
                                          {kUser, 7, kNobody},
                                          {kGroupObj, 7, kNoId},
                                          {kMask, 7, kNoId},
                                          {kOther, 7, kNoId}});
  ASSERT_EQ(setxattr(".", "system.posix_acl_default", inherited.data(),
                     inherited.size(), 0),
            0);
  const struct stat before = StatOf("FENNSCOR.DAT");
  EXPECT_EQ(before.st_mode & 07777, 0660u);  // the group bits show the mask
  ChannelTable table;
  table.OpenForOutput("FENNSCOR.DAT", 1);
  table.OpenForOutput("ALLTIME.DAT", 2);
  // FENNSCOR.DAT gets 600 bytes and ALLTIME.DAT 60.
  for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
  table.WriteLine(2, kRecord);
  table.CloseAllChannels();
  const struct stat after = StatOf("FENNSCOR.DAT");
  // A new inode: replaced, not written in place, yet carrying the same ACL bytes and user
  // attribute.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(XattrOf("FENNSCOR.DAT", "system.posix_acl_access"), acl);
  EXPECT_EQ(XattrOf("FENNSCOR.DAT", "user.boral"), "kept");
  EXPECT_EQ(ReadFile("FENNSCOR.DAT"), Lines(kRecord, 10));
  EXPECT_EQ(XattrOf("ALLTIME.DAT", "system.posix_acl_access"), std::nullopt);
  EXPECT_EQ(StatOf("ALLTIME.DAT").st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile("ALLTIME.DAT"), Lines(kRecord, 1));
}

// An attribute that cannot be set fails the save; the old file stays.
TEST_F(ChannelsTest, AnAttributeThatCannotComeAlongFailsTheSave) {
  WriteFile("BORAL.CFG", OldBytes());
  if (setxattr("BORAL.CFG", "user.boral", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  // Every SetXattr fails with ENOSPC; the error comes from the open itself, before any line is
  // written.
  struct RefusingOps : FileOps {
    int SetXattr(int, const char*, const void*, size_t) override {
      errno = ENOSPC;
      return -1;
    }
  } ops;
  ChannelTable table(ops);
  EXPECT_EQ(ErrorOf([&] { table.OpenForOutput("BORAL.CFG", 1); }),
            Number(ErrorNumber::kDiskFull));
  EXPECT_EQ(ReadFile("BORAL.CFG"), OldBytes());
  // No temporary file is left behind.
  EXPECT_EQ(Listing(), std::set<std::string>{"BORAL.CFG"});
}

// In place over a longer old file, a failure after the new bytes went in
// (the cut of the tail, the sync) puts the old bytes back: both names show
// the old content, or the new one when the call was only interrupted.
TEST_F(ChannelsTest, InPlaceAFailedStepPutsTheOldContentBack) {
  struct Case {
    const char* label;
    Call call;
    int error;
    int skip;
    int expected;
  };
  // With max_write at 100, the new 600 bytes take several writes; skip 1 lets the first through
  // and fails the second, after some new bytes went in. EINTR on the shortening is made again, so
  // that save succeeds.
  const Case cases[] = {
      {"shortening, no room", Call::kTruncate, ENOSPC, 0,
       Number(ErrorNumber::kDiskFull)},
      {"shortening, I/O error", Call::kTruncate, EIO, 0,
       Number(ErrorNumber::kDeviceIoError)},
      {"shortening, interrupted", Call::kTruncate, EINTR, 0, 0},
      {"sync, I/O error", Call::kFsync, EIO, 0,
       Number(ErrorNumber::kDeviceIoError)},
      {"second part of the write", Call::kWrite, EIO, 1,
       Number(ErrorNumber::kDeviceIoError)},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.label);
    WriteFile("FENNSCOR.DAT", OldBytes());
    // The second name makes the save go in place.
    ASSERT_EQ(link("FENNSCOR.DAT", "OTHER.LNK"), 0);
    ScriptedOps ops;
    ops.max_write = 100;
    ChannelTable table(ops);
    table.OpenForOutput("FENNSCOR.DAT", 1);
    // 600 new bytes over 1002 old: the last 402 bytes must be cut, which the kTruncate cases fail.
    for (int i = 0; i < 10; ++i) table.WriteLine(1, kRecord);
    ops.FailNext(each.call, each.error, each.skip);
    EXPECT_EQ(ErrorOf([&] { table.CloseChannel(1); }), each.expected);
    const std::string expected =
        each.expected ? OldBytes() : Lines(kRecord, 10);
    EXPECT_EQ(ReadFile("FENNSCOR.DAT"), expected);
    // Both names share one inode, so each must show the same bytes.
    EXPECT_EQ(ReadFile("OTHER.LNK"), expected);
    EXPECT_EQ(Listing(), (std::set<std::string>{"FENNSCOR.DAT", "OTHER.LNK"}));
    ASSERT_EQ(unlink("OTHER.LNK"), 0);
    ASSERT_EQ(unlink("FENNSCOR.DAT"), 0);
  }
}

TEST_F(ChannelsTest, InPlaceRefusesAFileTooBigToKeep) {
  // One byte past 1 MiB, with a second name so that it would be written in place; the open is
  // refused and the other name keeps every byte.
  WriteFile("BIG.DAT", std::string((1 << 20) + 1, 'b'));
  ASSERT_EQ(link("BIG.DAT", "OTHER.LNK"), 0);
  ChannelTable table;
  EXPECT_EQ(ErrorOf([&] { table.OpenForOutput("BIG.DAT", 1); }),
            Number(ErrorNumber::kPathFileAccessError));
  EXPECT_EQ(ReadFile("OTHER.LNK")->size(), (1u << 20) + 1);
}

// Real calls, except that the wait between two tries of the lock is
// counted and can stand for an ending.
class LockWaitOps : public FileOps {
 public:
  // Called between two tries of the lock; returns what on_wait gives, or kTimedOut, which lets the
  // lock be tried again.
  Ready WaitBeforeRetry(SignalNote&) override {
    ++waits;
    if (on_wait) return on_wait(waits);
    return Ready::kTimedOut;
  }
  int waits = 0;
  // Given the number of waits so far, counting this one, so it starts at 1.
  std::function<Ready(int)> on_wait;
};

int HoldLock(const char* path) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  // l_start and l_len at 0 lock the whole file, to its end whatever its length.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // An open-file-description lock conflicts with another open of the same file in the same
  // process, which a classic POSIX lock would not, so this test process can hold a lock the table
  // must wait for; closing fd releases it.
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);
  return fd;
}

// Another run's lock is waited out through the wait; an ending during the
// wait ends the save with the file as it was.
TEST_F(ChannelsTest, InPlaceWaitsForTheLockUntilAnEnding) {
  WriteFile("BORAL.CFG", OldBytes());
  ASSERT_EQ(link("BORAL.CFG", "OTHER.LNK"), 0);
  // The lock is held through OTHER.LNK, the same inode as BORAL.CFG.
  int holder = HoldLock("OTHER.LNK");
  {
    LockWaitOps ops;
    ops.on_wait = [&](int waits) {
      // On the third wait the holder is closed, freeing the lock; std::exchange leaves -1 behind
      // so it is not closed twice.
      if (waits == 3) close(std::exchange(holder, -1));
      return Ready::kTimedOut;
    };
    SignalNote note;
    // The note lets the table wait; without one, a held lock is refused outright.
    ChannelTable table(ops, &note);
    table.OpenForOutput("BORAL.CFG", 1);
    table.WriteLine(1, "new");
    table.CloseChannel(1);
    EXPECT_EQ(ops.waits, 3);
    EXPECT_EQ(ReadFile("OTHER.LNK"), "new\r\n");
  }
  WriteFile("BORAL.CFG", OldBytes());
  holder = HoldLock("OTHER.LNK");
  LockWaitOps ops;
  // The wait reports an ending at once, on the first try.
  ops.on_wait = [](int) { return Ready::kEnding; };
  SignalNote note;
  ChannelTable table(ops, &note);
  table.OpenForOutput("BORAL.CFG", 1);
  table.WriteLine(1, "new");
  // EndRequested is not a RunError; the channel is gone and the old bytes stand.
  EXPECT_THROW(table.CloseChannel(1), EndRequested);
  EXPECT_FALSE(table.open(1));
  close(holder);
  EXPECT_EQ(ops.waits, 1);
  EXPECT_EQ(ReadFile("OTHER.LNK"), OldBytes());
  EXPECT_EQ(Listing(), (std::set<std::string>{"BORAL.CFG", "OTHER.LNK"}));
}

// Without a note to wait through, another run's lock is a locked file.
TEST_F(ChannelsTest, WithNothingToWaitThroughAHeldLockIsPermissionDenied) {
  WriteFile("BORAL.CFG", OldBytes());
  ASSERT_EQ(link("BORAL.CFG", "OTHER.LNK"), 0);
  const int holder = HoldLock("OTHER.LNK");
  ChannelTable table;
  table.OpenForOutput("BORAL.CFG", 1);
  table.WriteLine(1, "new");
  // Only the close is refused; the open and the write need no lock.
  EXPECT_EQ(ErrorOf([&] { table.CloseChannel(1); }),
            Number(ErrorNumber::kPermissionDenied));
  close(holder);
  EXPECT_EQ(ReadFile("OTHER.LNK"), OldBytes());
}

// Writes a byte at a time, slowly, so that two saves would overlap.
class SlowOps : public FileOps {
 public:
  // Each Pwrite sleeps 50 microseconds and writes at most 16 bytes, so a 600-byte save takes
  // dozens of calls and two saves would interleave if nothing held them apart.
  ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) override {
    usleep(50);
    return FileOps::Pwrite(fd, data, std::min<size_t>(size, 16), offset);
  }
};

// Two runs save the same hard-linked file at once, each many times; a
// reader that waits for the writers' lock always finds one run's content
// whole, and so does the end.
TEST_F(ChannelsTest, TwoRunsInPlaceLeaveOneWholeFile) {
  WriteFile("BORAL.CFG", OldBytes());
  ASSERT_EQ(link("BORAL.CFG", "OTHER.LNK"), 0);
  const std::string first = Lines(kRecord, 10);
  // 40 lines of "x" plus CR LF make 120 bytes, against the first run's 600.
  const std::string second = Lines("x", 40);
  const auto save_many = [](const std::string& line, int count) {
    return [line, count] {
      SlowOps ops;
      SignalNote note;
      for (int round = 0; round < 15; ++round) {
        ChannelTable table(ops, &note);
        if (ErrorOf([&] {
              table.OpenForOutput("BORAL.CFG", 1);
              for (int i = 0; i < count; ++i) table.WriteLine(1, line);
              table.CloseChannel(1);
            }) != 0) {
          return 1;
        }
      }
      return 0;
    };
  };
  // Forks without waiting, so both writers run alongside the reader.
  const auto start = [](const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
  };
  const pid_t writers[] = {start(save_many(std::string(kRecord), 10)),
                           start(save_many("x", 40))};
  // A look may find the old content or either run's, never a mix.
  const std::set<std::string> whole = {OldBytes(), first, second};
  int looks = 0;
  int alive = 2;
  while (alive > 0) {
    const int fd = open("OTHER.LNK", O_RDONLY | O_CLOEXEC);
    struct flock whole_file {};
    whole_file.l_type = F_RDLCK;
    whole_file.l_whence = SEEK_SET;
    // F_OFD_SETLKW waits while a writer holds the lock; ReadFile reads through a second open while
    // this read lock is held, and closing fd releases it.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLKW, &whole_file), 0);
    const std::optional<std::string> seen = ReadFile("OTHER.LNK");
    close(fd);
    ASSERT_TRUE(seen);
    // count is 1 only when the bytes equal one whole content.
    EXPECT_TRUE(whole.count(*seen)) << seen->size() << " bytes, mixed";
    ++looks;
    alive = 0;
    for (const pid_t pid : writers) {
      siginfo_t info{};
      // WNOHANG returns at once and WNOWAIT leaves the child to be reaped by waitpid below; si_pid
      // stays 0 while the child has not exited, which counts it as alive.
      alive += waitid(P_PID, static_cast<id_t>(pid), &info,
                      WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    usleep(200);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::optional<std::string> end = ReadFile("BORAL.CFG");
  EXPECT_TRUE(end == first || end == second);
  EXPECT_EQ(ReadFile("OTHER.LNK"), end);
  // At least two looks, so the reader checked while the writers were still running.
  EXPECT_GT(looks, 1);
}

// Every call of every kind is interrupted once before it is made: each
// save still succeeds, and every kind was interrupted at least once.
class InterruptingOps : public testing::InterceptedOps {
 public:
  // Names of the calls interrupted at least once.
  std::set<std::string> interrupted;

 private:
  int Intercept(const char* call) override {
    // Counts per name: odd-numbered calls (the 1st, 3rd, …) fail with EINTR and even ones are
    // made, so each call succeeds on its second try.
    if (++count_[call] % 2 == 0) return 0;
    interrupted.insert(call);
    return EINTR;
  }
  std::map<std::string, int> count_;
};

TEST_F(ChannelsTest, InterruptedCallsAreMadeAgain) {
  WriteFile("FENNSCOR.DAT", OldBytes());  // replaced
  WriteFile("BORAL.CFG", OldBytes());     // in place, shortened
  ASSERT_EQ(link("BORAL.CFG", "OTHER.LNK"), 0);
  WriteFile("REAL.DAT", OldBytes());
  // ALLTIME.DAT is a link, so its save goes to REAL.DAT.
  ASSERT_EQ(symlink("REAL.DAT", "ALLTIME.DAT"), 0);
  // A leftover, so the sweep at the open calls UnlinkAt.
  WriteFile(".FENNSCOR.DAT.Q1w2E3", "leftover");
  // Whether the attribute could be set decides whether GetXattr and SetXattr are expected.
  const bool attributes =
      setxattr("FENNSCOR.DAT", "user.boral", "kept", 4, 0) == 0;
  // As root the target goes to nobody, so the replacement must call Fchown.
  if (geteuid() == 0) {
    ASSERT_EQ(chown("FENNSCOR.DAT", kNobody, kNobody), 0);
  }
  InterruptingOps ops;
  ChannelTable table(ops);
  EXPECT_EQ(ErrorOf([&] {
              table.OpenForOutput("FENNSCOR.DAT", 1);
              table.OpenForOutput("BORAL.CFG", 2);
              table.OpenForOutput("ALLTIME.DAT", 3);
              // NEW.DAT does not exist, adding a plain new file.
              table.OpenForOutput("NEW.DAT", 4);
              for (int channel = 1; channel <= 4; ++channel) {
                table.WriteLine(channel, kRecord);
              }
              table.CloseAllChannels();
            }),
            0);
  for (const char* name :
       {"FENNSCOR.DAT", "BORAL.CFG", "OTHER.LNK", "REAL.DAT", "NEW.DAT"}) {
    EXPECT_EQ(ReadFile(name), Lines(kRecord, 1)) << name;
  }
  EXPECT_EQ(Listing(),
            (std::set<std::string>{"ALLTIME.DAT", "BORAL.CFG", "FENNSCOR.DAT",
                                   "NEW.DAT", "OTHER.LNK", "REAL.DAT"}));
  // The calls expected to have been interrupted; Close, the listing and the lock's wait never go
  // through Intercept.
  std::set<std::string> expected = {
      "OpenAt",      "FstatAt",  "ReadLinkAt", "ClearNonBlocking",
      "Write",       "Pread",    "Pwrite",     "Fallocate",
      "LinkUnnamed", "Fsync",    "Ftruncate",  "Fchmod",
      "RenameAt",    "UnlinkAt", "ListXattr",  "TryLock"};
  if (geteuid() == 0) expected.insert("Fchown");
  if (attributes) {
    expected.insert({"GetXattr", "SetXattr"});
    EXPECT_EQ(XattrOf("FENNSCOR.DAT", "user.boral"), "kept");
  }
  for (const std::string& kind : expected) {
    EXPECT_TRUE(ops.interrupted.count(kind)) << kind << " never interrupted";
  }
}

}  // namespace
}  // namespace boral
