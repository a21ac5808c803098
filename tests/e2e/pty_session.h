// Runs a program in a pseudo-terminal and shows what it drew through
// libvterm, a real terminal emulator, so that end-to-end tests can read the
// screen cell by cell, colours included.
#ifndef BORAL_TESTS_E2E_PTY_SESSION_H_
#define BORAL_TESTS_E2E_PTY_SESSION_H_

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace boral::e2e {

// Generous: the tests must pass on a loaded two-core machine.
inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};

// One screen cell. fg/bg are PC colour numbers 0-15 mapped back from what
// the terminal got (ANSI indexes 0-15, 256-colour indexes, or the 24-bit VGA
// palette); the default foreground reads as 7, the default background as 0,
// and a colour outside the sixteen as -1.
struct CellView {
  std::u32string text;  // U" " for an empty cell; base plus combining marks
  int fg = 7;
  int bg = 0;
  bool blink = false;
  bool bold = false;  // kept apart: bold + 30-37 is not folded into 8-15
  bool reverse = false;
};

class PtySession {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::string cwd;  // empty: the test's own
    int rows = 25;
    int cols = 80;
    // NAME=VALUE entries set, a bare NAME removes. The child starts from
    // TERM=xterm-256color, LANG=C.UTF-8 and a few inherited variables (PATH,
    // HOME, TMPDIR, sanitizer and coverage settings), nothing else, so that
    // the tester's own terminal cannot change what the program does.
    std::vector<std::string> env;
    // Standard output to a file; standard input and error stay on the pty,
    // which remains the controlling terminal (/dev/tty).
    bool stdout_to_file = false;
    std::string stdout_path;
    // Answer the kitty keyboard query (CSI ? u) as a terminal with the
    // protocol does, and keep its stack of pushed flags.
    bool kitty_keyboard = false;
    // A terminal slow to answer: its answers to queries wait for
    // ReleaseAnswers.
    bool hold_answers = false;
  };

  explicit PtySession(Options options);
  ~PtySession();  // kills the child's process group if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types bytes at the terminal, reading the program's output meanwhile so
  // that neither side can block the other. Bytes sent after the program
  // closed the terminal are dropped.
  void Send(std::string_view bytes);

  // Reads output into the emulator until pred() holds or the timeout passes;
  // returns pred() at the end.
  bool WaitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = kDefaultTimeout);
  bool WaitForText(int row, int col, std::u32string_view text,
                   std::chrono::milliseconds timeout = kDefaultTimeout);
  bool WaitForScreenText(std::u32string_view text,
                         std::chrono::milliseconds timeout = kDefaultTimeout);
  bool WaitForOutput(std::string_view bytes,  // anywhere in Output()
                     std::chrono::milliseconds timeout = kDefaultTimeout);
  // Exit status, or -signal; nullopt if still running at the timeout. Once
  // the child is reaped, everything it wrote has been read.
  std::optional<int> WaitForExit(
      std::chrono::milliseconds timeout = kDefaultTimeout);
  std::optional<int> ExitStatus() const { return exit_status_; }

  // Rows and columns are 1-based.
  CellView Cell(int row, int col) const;
  // Exactly cols() characters: the first code point of each cell, a blank
  // for an empty cell and for the right half of a wide character.
  std::u32string RowText(int row) const;
  std::string RowUtf8(int row) const;
  std::pair<int, int> Cursor() const;
  bool CursorVisible() const { return cursor_visible_; }
  // 1 block, 2 underline, 3 bar (libvterm's VTERM_PROP_CURSORSHAPE values).
  int CursorShape() const { return cursor_shape_; }
  bool CursorBlink() const { return cursor_blink_; }
  const std::string& Output() const { return output_; }
  std::string ScreenDump() const;  // one numbered line per row
  int bells() const { return bells_; }
  int ScrolledLines() const { return scrolled_lines_; }  // off the top
  // The kitty keyboard flags in force (0: none pushed), and how many times
  // flags were pushed.
  int KeyboardFlags() const {
    return keyboard_flags_.empty() ? 0 : keyboard_flags_.back();
  }
  int KeyboardFlagPushes() const { return keyboard_flag_pushes_; }
  // Bytes the child has read so far (all its reads), and whether it sleeps.
  // A child that has read what was typed and sleeps waits for more.
  std::uint64_t ChildBytesRead() const;
  bool ChildSleeping() const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  void Resize(int rows, int cols);
  // Sends the answers held back so far, and answers at once from now on.
  void ReleaseAnswers();
  termios ChildTermios() const;  // as the child sees its terminal now
  const termios& InitialTermios() const { return initial_termios_; }
  pid_t pid() const { return pid_; }
  // The terminal's own side, for a test that writes to it as another
  // process on the same terminal would.
  const std::string& slave_name() const { return slave_name_; }
  // The terminal's keyboard side, for a test that types from another
  // process without a pause.
  int master_fd() const { return master_fd_; }

 private:
  int OpenPty();
  void Spawn(const Options& options);
  bool PumpOnce(std::chrono::steady_clock::time_point deadline);
  void ReadAvailable();
  void FlushToChild();
  void TryReap();
  void FollowKeyboardFlags();

  struct Callbacks;  // libvterm's, defined beside the implementation

  int master_fd_ = -1;
  int pid_fd_ = -1;  // -1 where pidfd_open is missing: poll in slices
  pid_t pid_ = -1;
  std::string slave_name_;
  termios initial_termios_{};
  bool master_eof_ = false;
  std::optional<int> exit_status_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int cols_;
  std::string output_;
  std::string to_child_;
  bool hold_answers_ = false;
  std::string held_answers_;
  bool cursor_visible_ = true;
  int cursor_shape_ = 1;
  bool cursor_blink_ = true;
  int bells_ = 0;
  int scrolled_lines_ = 0;
  bool kitty_keyboard_ = false;
  std::size_t kitty_scan_ = 0;  // output_ is scanned for flags up to here
  std::vector<int> keyboard_flags_;
  int keyboard_flag_pushes_ = 0;
};

std::string ToUtf8(std::u32string_view text);
std::u32string FromUtf8(std::string_view text);

// A process's state as /proc/PID/stat gives it: 'S' asleep, 'T' stopped,
// and so on; 0 when it cannot be read.
char ProcessState(pid_t pid);

}  // namespace boral::e2e

#endif  // BORAL_TESTS_E2E_PTY_SESSION_H_
