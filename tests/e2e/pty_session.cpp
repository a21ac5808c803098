/*
 * Runs a program on a pseudo-terminal and feeds a libvterm screen with everything it writes, so
 * tests can read cells, colours, the cursor and terminal settings as a user would see them. The
 * constructor builds the emulator, and Spawn forks the child onto the slave; from then on the
 * session only reads the master, nonblocking. Bytes from the child pass through ReadAvailable into
 * output_ and the emulator. Bytes for the child, both typed keys and the emulator's answers to
 * queries, collect in to_child_ and leave through FlushToChild. Every wait runs through WaitFor
 * and PumpOnce, which poll the master and a pidfd and reap the child once it ends.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace boral::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// VGA palette by PC colour number, as 0xRRGGBB.
constexpr std::array<uint32_t, 16> kVgaRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Variables the child inherits from the test run; everything else is set.
constexpr std::array<const char*, 10> kInherited = {
    "PATH",          "HOME",
    "TMPDIR",        "ASAN_OPTIONS",
    "UBSAN_OPTIONS", "LSAN_OPTIONS",
    "TSAN_OPTIONS",  "LLVM_PROFILE_FILE",
    "GCOV_PREFIX",   "GCOV_PREFIX_STRIP"};

// Caps one read burst so that a program that never stops writing cannot
// keep a wait from checking its condition.
constexpr size_t kMaxBurst = size_t{1} << 20;

// Throws with the current errno. Callers that make other calls between the failure and this throw
// save and restore errno first, as Spawn does.
[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The ANSI index and the PC number differ by swapping bits 0 and 2; the same
// swap maps both ways.
int PcFromAnsiIndex(int index) {
  // Worked examples: ANSI 1 becomes PC 4 and ANSI 4 becomes PC 1; ANSI 3 (bits 0 and 1) becomes 6;
  // ANSI 9 (1001b) keeps 8 and gains 4, giving 12.
  return (index & ~5) | ((index & 1) << 2) | ((index & 4) >> 2);
}

int PcFromRgb(const VTermColor& color) {
  const uint32_t rgb = (uint32_t{color.rgb.red} << 16) |
                       (uint32_t{color.rgb.green} << 8) | color.rgb.blue;
  // A colour outside the 16 palette entries gives -1, so a test comparing it with any PC number
  // fails.
  const auto* found = std::find(kVgaRgb.begin(), kVgaRgb.end(), rgb);
  return found == kVgaRgb.end() ? -1
                                : static_cast<int>(found - kVgaRgb.begin());
}

int PcColour(VTermColor color, bool is_fg, VTermScreen* screen) {
  // Default colours count as 7 on 0.
  if (is_fg && VTERM_COLOR_IS_DEFAULT_FG(&color)) return 7;
  if (!is_fg && VTERM_COLOR_IS_DEFAULT_BG(&color)) return 0;
  if (VTERM_COLOR_IS_INDEXED(&color)) {
    // Indices 0 to 15 are remapped directly. Higher indices are converted to RGB and must match a
    // palette entry exactly.
    if (color.indexed.idx < 16) return PcFromAnsiIndex(color.indexed.idx);
    vterm_screen_convert_color_to_rgb(screen, &color);
  }
  return PcFromRgb(color);
}

std::string VariableName(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

std::vector<std::string> ChildEnvironment(
    const std::vector<std::string>& changes) {
  // The environment is built from these two rather than copied from the test, so the program sees
  // the same terminal type and locale on every machine.
  std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8"};
  for (const char* name : kInherited) {
    if (const char* value = getenv(name)) {
      env.push_back(std::string(name) + "=" + value);
    }
  }
  // Each change removes every entry with its name, and a change holding no '=' adds nothing back.
  // For example, {"TERM"} runs with no TERM at all, while {"TERM=vt100"} replaces it.
  for (const std::string& change : changes) {
    const std::string name = VariableName(change);
    std::erase_if(env, [&](const std::string& entry) {
      return VariableName(entry) == name;
    });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The pointers point into strings, which must stay alive and unchanged until exec. The list ends
// with the nullptr that execvpe needs.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Only write is called, so the message can be given from the forked child before exec.
void WriteMessage(const char* a, const char* b) {
  // Best effort: the message shows on the pty, where the test dumps it.
  if (write(STDERR_FILENO, a, strlen(a)) < 0) return;
  if (write(STDERR_FILENO, b, strlen(b)) < 0) return;
  if (write(STDERR_FILENO, "\r\n", 2) < 0) return;
}

// After fork: async-signal-safe calls only.
[[noreturn]] void ChildMain(int slave_fd, int stdout_fd, const char* cwd,
                            char* const* argv, char* const* envp) {
  // The signal mask and dispositions inherited from the test process are reset, so the program
  // starts with default handling, such as ending on SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  // login_tty starts a new session with the slave as its controlling terminal and on descriptors 0
  // to 2. The child therefore leads its own process group, which the destructor kills through
  // -pid_.
  if (login_tty(slave_fd) != 0) _exit(126);
  // With stdout_to_file, standard output is then replaced by the file, while input and standard
  // error stay on the terminal.
  if (stdout_fd >= 0 && dup2(stdout_fd, STDOUT_FILENO) < 0) _exit(126);
  // An empty cwd leaves the child in the test's own working directory.
  if (*cwd != '\0' && chdir(cwd) != 0) {
    WriteMessage("cannot enter ", cwd);
    // 127 marks a missing directory or program and 126 a terminal that could not be set up, so the
    // two can be told apart in the exit status.
    _exit(127);
  }
  execvpe(argv[0], argv, envp);
  WriteMessage("cannot run ", argv[0]);
  _exit(127);
}

int DecodedStatus(int status) {
  // A death by signal comes out negative, so SIGTERM gives -15; a normal exit gives its code, 0 to
  // 255.
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

struct PtySession::Callbacks {
  // With hold_answers_ set, answers wait in held_answers_ until ReleaseAnswers, which lets a test
  // see how the program copes with a terminal that is slow to reply.
  static void Output(const char* bytes, size_t len, void* user) {
    // Answers to queries (DA1, DSR, DECRQSS...) go back as from a terminal.
    auto* session = static_cast<PtySession*>(user);
    (session->hold_answers_ ? session->held_answers_ : session->to_child_)
        .append(bytes, len);
  }
  // Only three properties are tracked and the rest are dropped; returning 1 tells libvterm the
  // property was taken.
  static int TermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* session = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      session->cursor_visible_ = val->boolean != 0;
    } else if (prop == VTERM_PROP_CURSORBLINK) {
      session->cursor_blink_ = val->boolean != 0;
    } else if (prop == VTERM_PROP_CURSORSHAPE) {
      session->cursor_shape_ = val->number;
    }
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
  // Counts lines scrolled off the top, so a screen drawn without scrolling keeps ScrolledLines at
  // 0.
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<PtySession*>(user)->scrolled_lines_;
    return 1;
  }
  static constexpr VTermScreenCallbacks kScreen = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &TermProp,
      .bell = &Bell,
      .resize = nullptr,
      .sb_pushline = &PushLine,
      .sb_popline = nullptr,
  };
};

PtySession::PtySession(Options options)
    : rows_(options.rows),
      cols_(options.cols),
      hold_answers_(options.hold_answers),
      kitty_keyboard_(options.kitty_keyboard) {
  if (options.argv.empty()) throw std::invalid_argument("no program to run");
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Callbacks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  // The session is the user pointer, which is how the static callbacks reach its fields.
  vterm_screen_set_callbacks(screen_, &Callbacks::kScreen, this);
  // The alternate screen is enabled so that output switching to it is drawn rather than ignored.
  vterm_screen_enable_altscreen(screen_, 1);
  // A hard reset blanks the screen with default colours before the first byte arrives.
  vterm_screen_reset(screen_, 1);
  // A throwing constructor runs no destructor, so the catch frees the pty and the emulator itself.
  try {
    Spawn(options);
  } catch (...) {
    if (master_fd_ >= 0) close(master_fd_);
    vterm_free(vt_);
    throw;
  }
}

PtySession::~PtySession() {
  // Only a child not yet reaped is killed. The wait that follows, retried on EINTR, collects it so
  // that it does not remain a zombie.
  if (!exit_status_ && pid_ > 0) {
    // The child leads its own session: take its helpers down with it.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pid_fd_ >= 0) close(pid_fd_);
  if (master_fd_ >= 0) close(master_fd_);
  vterm_free(vt_);
}

// Opens the pair with the child's size and a UTF-8 terminal's settings (the
// kernel's defaults plus IUTF8); returns the slave.
int PtySession::OpenPty() {
  // The size is set as the pair is opened, before the child starts, so the child's first query
  // already sees rows_ by cols_.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(cols_);
  int slave_fd = -1;
  if (openpty(&master_fd_, &slave_fd, nullptr, nullptr, &size) != 0) {
    ThrowErrno("openpty");
  }
  // Close-on-exec keeps these two descriptors out of the program; the copies login_tty makes on 0
  // to 2 do not carry the flag.
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_fd, F_SETFD, FD_CLOEXEC);
  std::array<char, 256> name{};
  // The name is kept so that ChildTermios and tests can open the slave again later. If ttyname_r
  // fails, the name stays empty.
  if (ttyname_r(slave_fd, name.data(), name.size()) == 0) {
    slave_name_ = name.data();
  }
  // initial_termios_ is also the reference that ExpectCleanExit compares the final settings with.
  tcgetattr(slave_fd, &initial_termios_);
  initial_termios_.c_iflag |= IUTF8;
  tcsetattr(slave_fd, TCSANOW, &initial_termios_);
  return slave_fd;
}

void PtySession::Spawn(const Options& options) {
  const int slave_fd = OpenPty();
  int stdout_fd = -1;
  if (options.stdout_to_file) {
    stdout_fd = open(options.stdout_path.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stdout_fd < 0) {
      const int open_errno = errno;
      close(slave_fd);
      errno = open_errno;
      ThrowErrno("open " + options.stdout_path);
    }
  }
  // Copies are taken because CStrings needs writable strings, and the pointers must stay valid in
  // the child until exec.
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = ChildEnvironment(options.env);
  std::vector<char*> argv_c = CStrings(argv);
  std::vector<char*> env_c = CStrings(env);

  pid_ = fork();
  if (pid_ == 0) {
    ChildMain(slave_fd, stdout_fd, options.cwd.c_str(), argv_c.data(),
              env_c.data());
  }
  // errno is saved before close, so a fork failure is reported with its own cause.
  const int fork_errno = errno;
  // The parent closes its slave so that, once the child and its descendants close theirs, reading
  // the master fails with EIO, which marks the end of the output.
  close(slave_fd);
  if (stdout_fd >= 0) close(stdout_fd);
  if (pid_ < 0) {
    errno = fork_errno;
    ThrowErrno("fork");
  }
  // If pidfd_open fails, pid_fd_ is -1, and PumpOnce falls back to checking for the exit every 20
  // ms.
  pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // Nonblocking, so reads and writes return EAGAIN instead of stalling a wait.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
}

void PtySession::ReadAvailable() {
  std::array<char, 65536> buffer;
  size_t burst = 0;
  // A burst ends at EAGAIN, at the end of output, or after about 1 MiB, so a child that never
  // stops writing still lets the caller check its condition.
  while (!master_eof_ && burst < kMaxBurst) {
    const ssize_t n = read(master_fd_, buffer.data(), buffer.size());
    if (n > 0) {
      const auto count = static_cast<size_t>(n);
      output_.append(buffer.data(), count);
      // The flags' answer goes before the emulator's to what follows it.
      if (kitty_keyboard_) FollowKeyboardFlags();
      vterm_input_write(vt_, buffer.data(), count);
      burst += count;
    } else if (n == 0 || errno == EIO) {
      master_eof_ = true;  // every slave descriptor is closed
    } else if (errno == EAGAIN) {
      break;
    } else if (errno != EINTR) {
      ThrowErrno("read pty");
    }
  }
  // Answers the emulator produced while parsing are sent right away.
  FlushToChild();
}

// CSI ? u asks, CSI > f u pushes, CSI < n u pops n (default 1). A
// sequence cut at the end of what came so far is looked at again later.
void PtySession::FollowKeyboardFlags() {
  while (true) {
    // kitty_scan_ marks how far the search has gone, so each byte of output_ is scanned once
    // across bursts.
    const std::size_t at = output_.find("\x1b[", kitty_scan_);
    if (at == std::string::npos) {
      // A lone ESC at the very end may begin a sequence, so the next scan starts on it.
      kitty_scan_ = output_.empty() || output_.back() != '\x1b'
                        ? output_.size()
                        : output_.size() - 1;
      return;
    }
    std::size_t end = at + 2;
    while (end < output_.size() &&
           (std::isdigit(static_cast<unsigned char>(output_[end])) ||
            std::strchr("?<>=;", output_[end]) != nullptr)) {
      ++end;
    }
    // The sequence is still unfinished: scanning resumes at its ESC when more bytes arrive.
    if (end == output_.size()) {
      kitty_scan_ = at;
      return;
    }
    kitty_scan_ = end + 1;
    // Any other final byte, or one with no parameter characters before it, is not a keyboard-flags
    // sequence and is skipped.
    if (output_[end] != 'u' || end == at + 2) continue;
    const char marker = output_[at + 2];
    const std::string digits = output_.substr(at + 3, end - at - 3);
    // With no digits the value is -1. So "\x1b[>1u" pushes 1, "\x1b[<u" pops one entry, and
    // "\x1b[<3u" pops up to three.
    const int value = digits.empty() ? -1 : std::atoi(digits.c_str());
    if (marker == '?') {
      // The reply goes straight into to_child_, without passing through hold_answers_.
      to_child_ += "\x1b[?" + std::to_string(KeyboardFlags()) + "u";
    } else if (marker == '>') {
      keyboard_flags_.push_back(std::max(value, 0));
      ++keyboard_flag_pushes_;
    } else if (marker == '<') {
      for (int n = std::max(value, 1); n > 0 && !keyboard_flags_.empty(); --n) {
        keyboard_flags_.pop_back();
      }
    }
  }
}

namespace {

std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

}  // namespace

std::uint64_t PtySession::ChildBytesRead() const {
  const std::string io = ProcFile(pid_, "io");
  const std::size_t at = io.find("rchar: ");
  // rchar counts the bytes the child's reads returned, so a test can tell whether the child
  // consumed its input. It is 0 when the field is absent, for instance when the file could not be
  // read.
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

bool PtySession::ChildSleeping() const { return ProcessState(pid_) == 'S'; }

char ProcessState(pid_t pid) {
  // The state follows the command's name, which may hold anything.
  const std::string stat = ProcFile(pid, "stat");
  // rfind finds the last ')', so a command name holding ')' still parses. The state is two
  // characters after it, past the separating space.
  const std::size_t after_name = stat.rfind(')');
  return after_name != std::string::npos && stat.size() > after_name + 2
             ? stat[after_name + 2]
             : '\0';
}

void PtySession::ReleaseAnswers() {
  hold_answers_ = false;
  // Held answers go after anything already queued, so their order is kept.
  to_child_ += std::exchange(held_answers_, {});
  FlushToChild();
}

void PtySession::FlushToChild() {
  while (!to_child_.empty()) {
    if (master_eof_) {
      to_child_.clear();  // nobody left to read it
      return;
    }
    const ssize_t n = write(master_fd_, to_child_.data(), to_child_.size());
    if (n > 0) {
      to_child_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      // The pty's buffer is full. The rest stays queued, and PumpOnce asks for POLLOUT until it
      // goes out.
      return;
    } else if (n < 0 && errno == EIO) {
      master_eof_ = true;
    } else if (n < 0 && errno != EINTR) {
      ThrowErrno("write pty");
    }
  }
}

void PtySession::TryReap() {
  if (exit_status_) return;
  int status = 0;
  pid_t done = 0;
  do {
    done = waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  // A child that has not ended yet, or a failed wait, leaves the status empty.
  if (done != pid_) return;
  exit_status_ = DecodedStatus(status);
  // What the child wrote before it ended is already in the pty: take it all.
  ReadAvailable();
}

// One poll round on the master and the child's exit; false when there is
// nothing left to wait for.
bool PtySession::PumpOnce(Clock::time_point deadline) {
  std::array<pollfd, 2> fds{};
  nfds_t count = 0;
  const bool watch_master = !master_eof_;
  if (watch_master) {
    // POLLOUT is asked for only while there is something to send, since otherwise poll would wake
    // at once on every round.
    fds[count++] = {
        master_fd_,
        static_cast<short>(POLLIN | (to_child_.empty() ? 0 : POLLOUT)), 0};
  }
  const bool watch_exit = !exit_status_;
  if (watch_exit && pid_fd_ >= 0) fds[count++] = {pid_fd_, POLLIN, 0};
  // The master is closed and the child is reaped, so nothing more can change.
  if (count == 0 && !watch_exit) return false;

  auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  wait = std::max(wait, std::chrono::milliseconds(0));
  // Without a pidfd the exit is only seen by asking now and then.
  if (watch_exit && pid_fd_ < 0) {
    wait = std::min(wait, std::chrono::milliseconds(20));
  }
  const int ready = poll(fds.data(), count, static_cast<int>(wait.count()));
  // EINTR only ends the round early.
  if (ready < 0 && errno != EINTR) ThrowErrno("poll");
  // fds[0] is the master whenever it is watched. Any event on it, POLLHUP included, leads to a
  // read, and that read detects the end.
  if (watch_master && fds[0].revents != 0) ReadAvailable();
  // Checked every round, even when the pidfd did not fire, because the WNOHANG wait returns at
  // once.
  if (watch_exit) TryReap();
  return true;
}

void PtySession::Send(std::string_view bytes) {
  to_child_.append(bytes);
  FlushToChild();
  // Send returns only once every byte is in the pty. It pumps output meanwhile, so a child blocked
  // on writing can go on to read, and it throws after kDefaultTimeout.
  const auto deadline = Clock::now() + kDefaultTimeout;
  while (!to_child_.empty()) {
    if (Clock::now() >= deadline) {
      throw std::runtime_error("the program does not read its input");
    }
    // The master is closed and the child is gone, so nothing else can take the bytes.
    if (!PumpOnce(deadline)) break;
    FlushToChild();
  }
}

bool PtySession::WaitFor(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The condition may hang on more than output (a file, the child's state,
  // its terminal settings): look again at least every few milliseconds.
  constexpr std::chrono::milliseconds kRecheck{10};
  while (!pred()) {
    const auto now = Clock::now();
    // Each round waits at most 10 ms, so conditions that do not depend on output are checked
    // again. At the deadline, or when nothing is left to wait for, the condition's last value is
    // the answer.
    if (now >= deadline || !PumpOnce(std::min(deadline, now + kRecheck))) {
      return pred();
    }
  }
  return true;
}

bool PtySession::WaitForText(int row, int col, std::u32string_view text,
                             std::chrono::milliseconds timeout) {
  return WaitFor(
      [&] {
        const std::u32string line = RowText(row);
        // col is 1-based. A start past the row's end fails, and text running past the end compares
        // only the part that fits, which is then too short to match.
        const auto start = static_cast<size_t>(col - 1);
        return start <= line.size() &&
               std::u32string_view(line).substr(start, text.size()) == text;
      },
      timeout);
}

bool PtySession::WaitForScreenText(std::u32string_view text,
                                   std::chrono::milliseconds timeout) {
  return WaitFor(
      [&] {
        // The search looks within single rows, so text split across two rows is not found.
        for (int row = 1; row <= rows_; ++row) {
          if (RowText(row).find(text) != std::u32string::npos) return true;
        }
        return false;
      },
      timeout);
}

bool PtySession::WaitForOutput(std::string_view bytes,
                               std::chrono::milliseconds timeout) {
  return WaitFor([&] { return output_.find(bytes) != std::string::npos; },
                 timeout);
}

std::optional<int> PtySession::WaitForExit(std::chrono::milliseconds timeout) {
  // The status comes back if the child ended within the timeout, and an empty optional otherwise.
  WaitFor([&] { return exit_status_.has_value(); }, timeout);
  return exit_status_;
}

CellView PtySession::Cell(int row, int col) const {
  // Coordinates are 1-based, and any position off the screen throws std::out_of_range rather than
  // reading as a blank.
  if (row < 1 || row > rows_ || col < 1 || col > cols_) {
    throw std::out_of_range("cell " + std::to_string(row) + "," +
                            std::to_string(col) + " is off the screen");
  }
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  CellView view;
  // libvterm marks the right half of a wide character with 0xFFFFFFFF.
  for (uint32_t ch : cell.chars) {
    if (ch == 0 || ch == 0xFFFFFFFF) break;
    view.text.push_back(static_cast<char32_t>(ch));
  }
  // An empty cell reads as a blank, so rows compare equal to strings of spaces.
  if (view.text.empty()) view.text.push_back(U' ');
  view.fg = PcColour(cell.fg, true, screen_);
  view.bg = PcColour(cell.bg, false, screen_);
  view.blink = cell.attrs.blink != 0;
  view.bold = cell.attrs.bold != 0;
  view.reverse = cell.attrs.reverse != 0;
  return view;
}

std::u32string PtySession::RowText(int row) const {
  std::u32string line;
  // Only the first code point of each cell is kept, so a row always holds exactly cols_
  // characters.
  for (int col = 1; col <= cols_; ++col) line.push_back(Cell(row, col).text[0]);
  return line;
}

std::string PtySession::RowUtf8(int row) const { return ToUtf8(RowText(row)); }

std::pair<int, int> PtySession::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  // libvterm's 0-based position is made 1-based.
  return {pos.row + 1, pos.col + 1};
}

std::string PtySession::ScreenDump() const {
  std::string dump;
  for (int row = 1; row <= rows_; ++row) {
    // Single-digit row numbers are padded so the bars line up.
    if (row < 10) dump += ' ';
    dump += std::to_string(row) + "|" + RowUtf8(row) + "|\n";
  }
  return dump;
}

void PtySession::Resize(int rows, int cols) {
  // Output drawn for the old size is read at the old size.
  if (!master_eof_) ReadAvailable();
  rows_ = rows;
  cols_ = cols;
  // The emulator takes the new size before the ioctl. The SIGWINCH the ioctl sends makes the child
  // redraw, and that redraw is then read at the new size.
  vterm_set_size(vt_, rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(master_fd_, TIOCSWINSZ, &size) != 0) ThrowErrno("TIOCSWINSZ");
}

termios PtySession::ChildTermios() const {
  termios settings{};
  const int fd =
      open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Linux answers for the slave on the master too, should the name fail.
  const int result = tcgetattr(fd >= 0 ? fd : master_fd_, &settings);
  if (fd >= 0) close(fd);
  if (result != 0) ThrowErrno("tcgetattr");
  return settings;
}

std::string ToUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    const auto u = static_cast<uint32_t>(c);
    // Example: U+00E9 is below 0x800, so it becomes two bytes. 0xE9 >> 6 is 3, giving 0xC3, and
    // 0xE9 & 0x3F is 0x29, giving 0xA9.
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::u32string FromUtf8(std::string_view text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    // extra is the number of continuation bytes that follow; 9 marks a byte that cannot start a
    // sequence.
    const size_t extra = lead < 0x80   ? 0
                         : lead < 0xC0 ? 9  // stray continuation byte
                         : lead < 0xE0 ? 1
                         : lead < 0xF0 ? 2
                         : lead < 0xF8 ? 3
                                       : 9;
    if (extra == 9) {
      out += U'\uFFFD';
      continue;
    }
    // The mask keeps the lead byte's payload bits: for extra 1 it is 0x1F (five bits), for 2 it is
    // 0x0F, and for 3 it is 0x07.
    uint32_t code = extra == 0 ? lead : lead & (0x3Fu >> extra);
    size_t taken = 0;
    while (taken < extra && i < text.size() &&
           (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      code = (code << 6) | (static_cast<unsigned char>(text[i++]) & 0x3Fu);
      ++taken;
    }
    // A sequence cut short gives one U+FFFD, and the byte that stopped it is read again as a new
    // lead.
    out += taken == extra ? static_cast<char32_t>(code) : U'\uFFFD';
  }
  return out;
}

}  // namespace boral::e2e
