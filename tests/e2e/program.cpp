/*
 * Shared machinery for the end-to-end tests: byte-exact file helpers, a run of the program with
 * standard input and output on files and no terminal, and the ProgramTest fixture. SetUp makes a
 * fresh scratch directory for each test, and TearDown ends any session and deletes the directory,
 * so every test starts with no files. Start and StartOn launch the program in a PtySession inside
 * that directory and wait for the menu. TypeAndWait, MenuShown, AnswerKeyPrompt and
 * ExpectCleanExit then drive and check that one session through session_.
 */
#include "tests/e2e/program.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace boral::e2e {

// A missing or unreadable file gives an empty string, because nothing checks whether the stream
// opened.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat info;
  // lstat is used, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> OtherFiles(const std::string& directory,
                                    std::vector<std::string> known) {
  std::vector<std::string> others;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return others;
  // The fixed names are added so callers list only the files they expect: the two directory
  // entries, plus the in and out files RunRedirected leaves behind.
  known.push_back(".");
  known.push_back("..");
  known.push_back("out");
  known.push_back("in");
  // Names come back in readdir order. Callers compare against an empty vector, so the order only
  // shows in a failure message.
  while (dirent* entry = readdir(dir)) {
    if (std::find(known.begin(), known.end(), entry->d_name) == known.end()) {
      others.push_back(entry->d_name);
    }
  }
  closedir(dir);
  return others;
}

bool EndsWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped so that PtySession can still collect its status later, and
    // WNOHANG makes each check return at once; the loop looks again every 10 ms until the
    // deadline.
    if (waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

pid_t SpawnRedirected(const std::string& directory, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  // Standard error goes to the null device, so the out file holds standard output alone.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts in the scratch directory, where it reads and writes its files.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session: no controlling terminal, as under a provisioning tool.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(BORAL_SETUP_BINARY), nullptr};
  pid_t pid = -1;
  // Any failure to spawn is reported to the caller as -1.
  if (posix_spawn(&pid, BORAL_SETUP_BINARY, &actions, &attributes, argv,
                  environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

RedirectedRun RunRedirected(const std::string& directory,
                            std::string_view input) {
  const std::string in_path = directory + "/in";
  const std::string out_path = directory + "/out";
  WriteFileBytes(in_path, input);
  // O_CLOEXEC keeps these descriptors out of other children; dup2 in the spawn gives the program
  // its own copies on 0 and 1, and those copies do not have the flag.
  const int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int out =
      open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  RedirectedRun run;
  const pid_t pid =
      in >= 0 && out >= 0 ? SpawnRedirected(directory, in, out) : -1;
  // The parent's copies are closed right after spawning, since the child holds its own.
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  int status = 0;
  // status stays empty if the spawn or the wait failed. A death by signal is stored negated, so
  // SIGKILL is stored as -9.
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // The output file is read in every case, so a failed run returns whatever the file holds.
  run.output = ReadFileBytes(out_path);
  return run;
}

void ProgramTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is honoured. mkdtemp replaces the six X characters in place, which is why it is given
  // pattern.data().
  std::string pattern = std::string(tmp ? tmp : "/tmp") + "/boral-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ProgramTest::TearDown() {
  // The session is destroyed first, so the child is killed and reaped before its directory is
  // removed.
  session_.reset();
  const std::string command = "rm -rf '" + dir_ + "'";
  [[maybe_unused]] int ignored = std::system(command.c_str());
}

PtySession& ProgramTest::Start(std::vector<std::string> env,
                               std::vector<std::string> argv) {
  PtySession::Options options;
  options.argv = std::move(argv);
  options.env = std::move(env);
  return StartOn(std::move(options));
}

PtySession& ProgramTest::StartOn(PtySession::Options options) {
  // An empty argv means the program under test. The working directory is always the scratch one,
  // replacing any cwd set in options.
  if (options.argv.empty()) options.argv = {BORAL_SETUP_BINARY};
  options.cwd = dir_;
  session_ = std::make_unique<PtySession>(options);
  // EXPECT is used rather than ASSERT, so a missing menu is reported with the screen and the
  // session is still returned to the test.
  EXPECT_TRUE(MenuShown()) << session_->ScreenDump();
  return *session_;
}

bool ProgramTest::MenuShown() {
  return session_->WaitFor([&] {
    // The menu counts as shown only when the empty question's cursor sits visible at row 15 column
    // 10; a typed answer moves the cursor, so it does not count.
    return session_->RowUtf8(15).starts_with("  Select:") &&
           session_->Cursor() == std::pair(15, 10) && session_->CursorVisible();
  });
}

void ProgramTest::TypeAndWait(std::string_view keys, int row, int column,
                              std::u32string_view text) {
  session_->Send(keys);
  EXPECT_TRUE(session_->WaitForText(row, column, text))
      << "waiting for " << ToUtf8(text) << "\n"
      << session_->ScreenDump();
}

void ProgramTest::AnswerKeyPrompt(std::string_view key) {
  // Up to 20 tries of 500 ms each, about ten seconds in all. It returns quietly if the program
  // never ends, which leaves the caller's exit check to fail.
  for (int attempt = 0; attempt < 20; ++attempt) {
    session_->Send(key);
    if (session_->WaitForExit(std::chrono::milliseconds(500))) return;
  }
}

void ProgramTest::ExpectCleanExit() {
  const std::optional<int> status = session_->WaitForExit();
  ASSERT_TRUE(status) << session_->ScreenDump();
  EXPECT_EQ(*status, 0);
  // Only the four flag words are compared; control characters and speeds are not.
  const termios now = session_->ChildTermios();
  const termios& before = session_->InitialTermios();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cflag, before.c_cflag);
  EXPECT_TRUE(session_->CursorVisible());
}

}  // namespace boral::e2e
