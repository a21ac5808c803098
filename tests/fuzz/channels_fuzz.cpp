// Fuzzes the output channels against a file system that fails. The input
// lays out a scratch directory, then drives opens, lines, closes and
// abandons while arming faults at chosen system calls. After every step:
//
// - every file holds its old bytes, or, when a close of a channel on it
//   ended in this step, exactly the bytes written to that channel;
// - a hard link's other name and a symbolic link stay what they were;
// - with no channel open, no other name is in the directory and the
//   process has the descriptors it had before;
// - nothing but a RunError escapes.
//
// Input: six bytes of layout, then steps of one opcode byte and its
// arguments; see Layout and RunStep.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/run_error.h"
#include "files/channels.h"
#include "tests/support/intercepted_ops.h"

namespace {

using boral::ChannelTable;
using boral::RunError;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "channels invariant broken: %s\n", what.c_str());
  std::abort();
}

void Check(bool ok, const std::string& what) {
  if (!ok) Broken(what);
}

// With CHANNELS_FUZZ_TRACE set, each step is told on standard error, so
// that a crashing input can be read.
void Trace(const std::string& line) {
  static const bool tracing = std::getenv("CHANNELS_FUZZ_TRACE") != nullptr;
  if (tracing) std::fprintf(stderr, "%s\n", line.c_str());
}

// Reads the input; past its end every value is 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  unsigned Byte() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned Below(unsigned limit) { return Byte() % limit; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Stands for a write that takes only part of what it is given.
constexpr int kShortWrite = -1;
constexpr int kFaults[] = {ENOSPC, EDQUOT, EFBIG, EIO,        EACCES,
                           EPERM,  EROFS,  EINTR, kShortWrite};

// Fails the calls it is told to fail. Every call goes through Inject,
// which counts the call and says whether, and how, it fails; a write can
// also be cut short, and a failed removal is noted.
class FaultyOps : public boral::testing::InterceptedOps {
 public:
  // The call `ahead` calls from now fails with `error`.
  void Arm(unsigned ahead, int error) {
    armed_[calls_ + ahead] = error;
    Trace("  fail call " + std::to_string(calls_ + ahead) + " with " +
          (error == kShortWrite ? "a short write" : strerrorname_np(error)));
  }
  // Whether a removal was made to fail.
  bool unlink_failed() const { return unlink_failed_; }

  ssize_t Write(int fd, const void* data, size_t size) override {
    if (const int error = WriteFault("Write", size)) {
      return Failed<ssize_t>(error);
    }
    return FileOps::Write(fd, data, size);
  }
  ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) override {
    if (const int error = WriteFault("Pwrite", size)) {
      return Failed<ssize_t>(error);
    }
    return FileOps::Pwrite(fd, data, size, offset);
  }
  int UnlinkAt(int dir_fd, const char* name) override {
    int error = 0;
    if (Inject("UnlinkAt", error) && error != kShortWrite) {
      unlink_failed_ = true;
      return Failed<int>(error);
    }
    return FileOps::UnlinkAt(dir_fd, name);
  }
  // Linux releases the descriptor even when close reports an error.
  int Close(int fd) override {
    int error = 0;
    const bool fails = Inject("Close", error) && error != kShortWrite;
    const int result = FileOps::Close(fd);
    return fails ? Failed<int>(error) : result;
  }

 private:
  bool Inject(const char* call, int& error) {
    const auto found = armed_.find(calls_++);
    if (found == armed_.end()) return false;
    Trace("  call " + std::to_string(calls_ - 1) + " (" + call + ") fails");
    error = found->second;
    armed_.erase(found);
    return true;
  }
  template <typename Result>
  static Result Failed(int error) {
    errno = error;
    return -1;
  }
  // The error a write fails with, or 0; a short write halves `size`.
  int WriteFault(const char* call, size_t& size) {
    int error = 0;
    if (!Inject(call, error)) return 0;
    if (error != kShortWrite) return error;
    size = std::max<size_t>(1, size / 2);
    return 0;
  }
  // A short write means nothing to a call that is not a write.
  int Intercept(const char* call) override {
    int error = 0;
    return Inject(call, error) && error != kShortWrite ? error : 0;
  }

  unsigned calls_ = 0;
  std::map<unsigned, int> armed_;
  bool unlink_failed_ = false;
};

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
  if (!out.good()) Broken("cannot set up " + path);
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::set<std::string> OpenDescriptors() { return Listing("/proc/self/fd"); }

// The names the channels open, and the files behind them. "L.DAT" is a
// symbolic link or absent; "B.LNK" is the second name of a hard-linked
// "B.DAT".
constexpr std::string_view kNames[] = {"A.DAT", "B.DAT", "L.DAT"};
constexpr std::size_t kOldSizes[] = {0, 100, 600, 1500};

struct Layout {
  bool a_exists;
  int b_kind;  // absent, lone, hard-linked
  int l_kind;  // absent, to A.DAT, to B.DAT, to D/T.DAT, dangling to X.DAT
  bool t_exists;
  std::size_t old_size;
  bool read_only_dir;

  explicit Layout(Input& input)
      : a_exists(input.Below(2)),
        b_kind(static_cast<int>(input.Below(3))),
        l_kind(static_cast<int>(input.Below(5))),
        t_exists(input.Below(2)),
        old_size(kOldSizes[input.Below(std::size(kOldSizes))]),
        read_only_dir(input.Below(2)) {}
};

// The file each name leads to, as a path in the scratch directory.
std::string FileBehind(std::string_view name, const Layout& layout) {
  if (name != "L.DAT") return std::string(name);
  static const char* const kTargets[] = {"L.DAT", "A.DAT", "B.DAT", "D/T.DAT",
                                         "X.DAT"};
  return kTargets[layout.l_kind];
}

struct OpenChannel {
  std::string file;  // FileBehind its name
  // What the channel holds: more than one when a failed line may or may
  // not have been kept.
  std::vector<std::string> contents{std::string()};
};

class Run {
 public:
  Run(const std::string& dir, const Layout& layout)
      : dir_(dir), layout_(layout), descriptors_(OpenDescriptors()) {}

  void SetUp() {
    Check(mkdir((dir_ + "/D").c_str(), 0755) == 0, "mkdir D");
    for (const char* file : {"A.DAT", "B.DAT", "D/T.DAT", "X.DAT"}) {
      files_[file] = std::nullopt;
    }
    if (layout_.l_kind == 0) files_["L.DAT"] = std::nullopt;
    auto old = [&](char fill) { return std::string(layout_.old_size, fill); };
    if (layout_.a_exists) Create("A.DAT", old('a'));
    if (layout_.b_kind != 0) Create("B.DAT", old('b'));
    if (layout_.b_kind == 2) {
      Check(link(Path("B.DAT").c_str(), Path("B.LNK").c_str()) == 0, "link");
    }
    if (layout_.t_exists) Create("D/T.DAT", old('t'));
    if (layout_.l_kind != 0) {
      const std::string target = FileBehind("L.DAT", layout_);
      Check(symlink(target.c_str(), Path("L.DAT").c_str()) == 0, "symlink");
    }
    known_ = Listing(dir_);
    known_sub_ = Listing(dir_ + "/D");
    known_.insert({"A.DAT", "B.DAT", "L.DAT", "X.DAT"});
    known_sub_.insert("T.DAT");
    if (layout_.read_only_dir) chmod(dir_.c_str(), 0555);
    static const char* const kLinks[] = {"absent", "-> A.DAT", "-> B.DAT",
                                         "-> D/T.DAT", "-> X.DAT (absent)"};
    static const char* const kB[] = {"absent", "lone", "hard-linked to B.LNK"};
    Trace(std::string("layout: A.DAT ") +
          (layout_.a_exists ? "present" : "absent") + ", B.DAT " +
          kB[layout_.b_kind] + ", L.DAT " + kLinks[layout_.l_kind] +
          ", D/T.DAT " + (layout_.t_exists ? "present" : "absent") +
          ", old files " + std::to_string(layout_.old_size) + " bytes" +
          (layout_.read_only_dir ? ", directory read-only" : ""));
  }

  // One step; false at the end of the input.
  bool RunStep(ChannelTable& table, FaultyOps& ops, Input& input) {
    if (input.empty()) return false;
    const unsigned op = input.Below(6);
    const int channel = 1 + static_cast<int>(input.Below(2));
    std::map<std::string, std::vector<std::string>> may_hold;
    try {
      switch (op) {
        case 0: {
          // Read in order: the order of a call's arguments is the
          // compiler's choice, and a fixed input must mean one thing.
          const unsigned ahead = input.Below(24);
          ops.Arm(ahead, kFaults[input.Below(std::size(kFaults))]);
          break;
        }
        case 1:
          Open(table, channel, kNames[input.Below(std::size(kNames))]);
          break;
        case 2:
          WriteLine(table, channel, input);
          break;
        case 3:
          Trace("close #" + std::to_string(channel));
          Committing({channel}, may_hold);
          table.CloseChannel(channel);
          break;
        case 4:
          Trace("close all");
          Committing({1, 2}, may_hold);
          table.CloseAllChannels();
          break;
        default:
          Trace("abandon all");
          table.AbandonAllChannels();
          break;
      }
    } catch (const RunError& error) {
      Trace("  run-time error " +
            std::to_string(static_cast<int>(error.number())));
      // Checked below by what is on disk and which channels are left.
    } catch (const std::exception& error) {
      Broken(std::string("escaped: ") + error.what());
    } catch (...) {
      Broken("escaped: something not an exception");
    }
    Settle(table);
    CheckFiles(may_hold);
    if (open_.empty()) CheckNothingLeft(ops);
    return true;
  }

  // After the table is gone: every file as it was after the last step.
  void Finish(const FaultyOps& ops) {
    CheckFiles({});
    CheckNothingLeft(ops);
  }

  void CheckNothingLeft(const FaultyOps& ops) const {
    Check(OpenDescriptors() == descriptors_, "a descriptor was left open");
    // A temporary file that the file system was made to refuse to remove is
    // not the program's to answer for.
    if (ops.unlink_failed()) return;
    for (const std::string& name : Listing(dir_)) {
      Check(known_.count(name) != 0, "left behind: " + name);
    }
    for (const std::string& name : Listing(dir_ + "/D")) {
      Check(known_sub_.count(name) != 0, "left behind: D/" + name);
    }
  }

 private:
  std::string Path(const std::string& file) const { return dir_ + "/" + file; }

  void Create(const std::string& file, const std::string& bytes) {
    WriteFile(Path(file), bytes);
    files_[file] = bytes;
  }

  void Open(ChannelTable& table, int channel, std::string_view name) {
    Trace("open #" + std::to_string(channel) + " " + std::string(name));
    const bool was_open = open_.count(channel) != 0;
    if (!was_open) opening_ = {channel, std::string(name)};
    table.OpenForOutput(Path(std::string(name)), channel);
  }

  void WriteLine(ChannelTable& table, int channel, Input& input) {
    const std::size_t length = input.Byte() * 3;
    const std::string text(length, static_cast<char>('A' + input.Below(26)));
    Trace("line of " + std::to_string(length) + " bytes to #" +
          std::to_string(channel));
    const auto found = open_.find(channel);
    std::vector<std::string> before;
    if (found != open_.end()) before = found->second.contents;
    try {
      table.WriteLine(channel, text);
    } catch (const RunError&) {
      // If the channel survives, the line may be in it or not.
      if (found != open_.end()) {
        for (const std::string& content : before) {
          found->second.contents.push_back(content + text + "\r\n");
        }
      }
      throw;
    }
    if (found == open_.end()) return;
    for (std::string& content : found->second.contents) {
      content += text + "\r\n";
    }
  }

  // A close may end with its file old or new: note both for the check.
  void Committing(std::initializer_list<int> channels,
                  std::map<std::string, std::vector<std::string>>& may_hold) {
    for (int channel : channels) {
      const auto found = open_.find(channel);
      if (found == open_.end()) continue;
      auto& held = may_hold[found->second.file];
      held.insert(held.end(), found->second.contents.begin(),
                  found->second.contents.end());
    }
  }

  // Brings the model's open channels in line with the table's.
  void Settle(const ChannelTable& table) {
    if (opening_ && table.open(opening_->first)) {
      open_[opening_->first] = {FileBehind(opening_->second, layout_)};
    }
    opening_.reset();
    for (auto it = open_.begin(); it != open_.end();) {
      if (table.open(it->first)) {
        ++it;
        continue;
      }
      it = open_.erase(it);
    }
  }

  // Every file is as the model says, or, where a close ended in this step,
  // one of what the closed channels held; the model then takes what is
  // there.
  void CheckFiles(
      const std::map<std::string, std::vector<std::string>>& may_hold) {
    for (auto& [file, expected] : files_) {
      const std::optional<std::string> actual = ReadFile(Path(file));
      if (actual == expected) continue;
      const auto held = may_hold.find(file);
      const bool committed = actual && held != may_hold.end() &&
                             std::find(held->second.begin(), held->second.end(),
                                       *actual) != held->second.end();
      if (!committed) {
        Broken(file + " holds " + Describe(actual) + ", expected " +
               Describe(expected) + (held != may_hold.end() ? " or new" : ""));
      }
      expected = actual;
    }
    if (layout_.b_kind == 2) {
      Check(ReadFile(Path("B.LNK")) == files_["B.DAT"],
            "B.LNK is no longer the same file as B.DAT");
    }
    if (layout_.l_kind != 0) {
      struct stat info {};
      Check(lstat(Path("L.DAT").c_str(), &info) == 0 && S_ISLNK(info.st_mode),
            "L.DAT is no longer a symbolic link");
    }
  }

  static std::string Describe(const std::optional<std::string>& bytes) {
    if (!bytes) return "nothing";
    std::string text = std::to_string(bytes->size()) + " bytes";
    if (!bytes->empty()) {
      text += " starting '";
      text += (*bytes)[0];
      text += "'";
    }
    return text;
  }

  std::string dir_;
  Layout layout_;
  std::map<std::string, std::optional<std::string>> files_;
  std::map<int, OpenChannel> open_;
  std::optional<std::pair<int, std::string>> opening_;
  std::set<std::string> known_;
  std::set<std::string> known_sub_;
  std::set<std::string> descriptors_;
};

// A rename over a file on a journalling disk forces its data out; in
// memory a run costs a tenth as much.
std::string ScratchParent() {
  if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path().string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Input input(data, size);
  const Layout layout(input);

  std::string dir = ScratchParent() + "/channels_fuzz.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) Broken("mkdtemp failed");
  {
    Run run(dir, layout);
    run.SetUp();
    FaultyOps ops;
    {
      ChannelTable table(ops);
      while (run.RunStep(table, ops, input)) {
      }
    }
    // The table's end abandons whatever is left.
    run.Finish(ops);
  }

  chmod(dir.c_str(), 0755);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
