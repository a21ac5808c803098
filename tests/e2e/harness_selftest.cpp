// Proves the pty harness itself with small shell scripts, so that a failing
// end-to-end test points at the program and not at the harness.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "pty_session.h"

namespace boral::e2e {
namespace {

using std::chrono::milliseconds;

// `script` runs under /bin/sh; `args` become $1, $2...
PtySession::Options Shell(const std::string& script,
                          std::vector<std::string> args = {}) {
  PtySession::Options options;
  // The "sh" after the script fills $0, so the first of `args` becomes $1 instead of being taken
  // as the shell's own name.
  options.argv = {"/bin/sh", "-c", script, "sh"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

PtySession::Options Printf(const std::string& bytes) {
  // The bytes travel as an argument printed through %s, so printf writes them verbatim and never
  // reads a backslash or percent sign in them as a format.
  return Shell("printf %s \"$1\"", {bytes});
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps every byte, carriage returns included, as the child wrote it.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PtySessionTest, ShowsTextColoursCursorAndBells) {
  PtySession session(
      Printf("\033[2J\033[5;10H\033[0;91;40mAB\033[?25l\a\a\033[4 q"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.ScreenDump();

  const CellView a = session.Cell(5, 10);
  EXPECT_EQ(a.text, U"A");
  // SGR 91 is the bright red foreground, which kColours maps to PC colour 12.
  EXPECT_EQ(a.fg, 12);
  EXPECT_EQ(a.bg, 0);
  EXPECT_EQ(session.Cell(5, 11).text, U"B");
  const CellView blank = session.Cell(1, 1);
  // A cell never written reads as a space in the default colours, 7 on 0.
  EXPECT_EQ(blank.text, U" ");
  EXPECT_EQ(blank.fg, 7);
  EXPECT_EQ(blank.bg, 0);
  // Two characters written from column 10 leave the cursor at column 12.
  EXPECT_EQ(session.Cursor(), std::make_pair(5, 12));
  EXPECT_FALSE(session.CursorVisible());
  EXPECT_EQ(session.CursorShape(), 2);  // steady underline
  EXPECT_FALSE(session.CursorBlink());
  EXPECT_EQ(session.bells(), 2);
  EXPECT_NE(session.Output().find("\033[?25l"), std::string::npos);
  EXPECT_EQ(session.RowText(5).size(), 80u);
  EXPECT_EQ(session.RowUtf8(5).substr(9, 2), "AB");
}

// The sixteen PC colours as a terminal receives them, written out by hand.
struct PcColourForms {
  int pc;
  int sgr_fg;  // 30-37, 90-97; the background is +10
  // The 256-colour index used by form 3; PC and ANSI orders swap blue and red, so PC 1 (blue) is
  // ANSI 4 and PC 4 (red) is ANSI 1.
  int ansi_index;
  const char* rgb;  // r;g;b of the VGA palette
};
constexpr std::array<PcColourForms, 16> kColours = {{
    {0, 30, 0, "0;0;0"},
    {1, 34, 4, "0;0;170"},
    {2, 32, 2, "0;170;0"},
    {3, 36, 6, "0;170;170"},
    {4, 31, 1, "170;0;0"},
    {5, 35, 5, "170;0;170"},
    {6, 33, 3, "170;85;0"},
    {7, 37, 7, "170;170;170"},
    {8, 90, 8, "85;85;85"},
    {9, 94, 12, "85;85;255"},
    {10, 92, 10, "85;255;85"},
    {11, 96, 14, "85;255;255"},
    {12, 91, 9, "255;85;85"},
    {13, 95, 13, "255;85;255"},
    {14, 93, 11, "255;255;85"},
    {15, 97, 15, "255;255;255"},
}};

// The SGR parameters of one form of colour `c`: rows 1-3 of the test are
// foreground forms, rows 4-5 background forms.
std::string Sgr(int form, const PcColourForms& c) {
  // Forms 1 to 3 are foreground colours (16-colour, truecolour, 256-colour) and form 4 is the
  // 16-colour background, e.g. 34 + 10 = 44 for PC 1; any other form number falls through to the
  // truecolour background.
  switch (form) {
    case 1:
      return std::to_string(c.sgr_fg);
    case 2:
      return std::string("38;2;") + c.rgb;
    case 3:
      return "38;5;" + std::to_string(c.ansi_index);
    case 4:
      return std::to_string(c.sgr_fg + 10);
    default:
      return std::string("48;2;") + c.rgb;
  }
}

TEST(PtySessionTest, EveryColourFormMapsBackToItsPcNumber) {
  std::string bytes = "\033[2J";
  for (int form = 1; form <= 5; ++form) {
    // Each form gets its own row, and colour c lands in column c.pc + 1, so PC 0 sits in column 1
    // and PC 15 in column 16.
    bytes += "\033[" + std::to_string(form) + ";1H";
    for (const PcColourForms& c : kColours) {
      // The SGR 0 ahead of every cell drops the previous cell's colours, which is why foreground
      // rows keep background 0 and background rows keep foreground 7.
      bytes += "\033[0;" + Sgr(form, c) + "mx";
    }
  }
  // Row 6 checks the attributes: blink with 93 on 44 gives PC 14 on PC 1, bold with 31 stays PC 4,
  // and the RGB 1;2;3 matches no palette entry.
  bytes += "\033[6;1H\033[0;5;93;44mk\033[0;1;31mr\033[0;38;2;1;2;3mo\033[0m";
  PtySession session(Printf(bytes));
  ASSERT_EQ(session.WaitForExit(), 0);

  for (const PcColourForms& c : kColours) {
    SCOPED_TRACE("PC colour " + std::to_string(c.pc));
    const int col = c.pc + 1;
    EXPECT_EQ(session.Cell(1, col).fg, c.pc);
    EXPECT_EQ(session.Cell(2, col).fg, c.pc);
    EXPECT_EQ(session.Cell(3, col).fg, c.pc);
    EXPECT_EQ(session.Cell(4, col).bg, c.pc);
    EXPECT_EQ(session.Cell(5, col).bg, c.pc);
    EXPECT_EQ(session.Cell(1, col).bg, 0);  // SGR 0 first: default bg
    EXPECT_EQ(session.Cell(4, col).fg, 7);
  }
  const CellView blinking = session.Cell(6, 1);
  EXPECT_TRUE(blinking.blink);
  EXPECT_EQ(blinking.fg, 14);
  EXPECT_EQ(blinking.bg, 1);
  const CellView bold = session.Cell(6, 2);  // bold is not brightness here
  EXPECT_TRUE(bold.bold);
  EXPECT_FALSE(bold.blink);
  EXPECT_EQ(bold.fg, 4);
  EXPECT_EQ(session.Cell(6, 3).fg, -1);  // not a PC colour
}

TEST(PtySessionTest, ShowsUtf8AsOneCellPerCharacter) {
  PtySession session(Printf("\033[2;3H\xC3\xA9\xE2\x96\x91\xE2\x95\x94!"));
  ASSERT_TRUE(session.WaitForText(2, 3, U"é░╔!")) << session.ScreenDump();
  EXPECT_EQ(session.Cell(2, 4).text, U"░");
  // Four characters from column 3 leave the cursor at column 7, one cell each whatever their byte
  // lengths (2, 3, 3 and 1).
  EXPECT_EQ(session.Cursor(), std::make_pair(2, 7));
  EXPECT_EQ(FromUtf8(session.RowUtf8(2)), session.RowText(2));
  // The cut-off sequence E2 96 and the lone byte FF each decode to exactly one U+FFFD, and the z
  // after the cut-off sequence survives.
  EXPECT_EQ(FromUtf8("a\xE2\x96z\xFF"), U"a\uFFFDz\uFFFD");
}

// The script asks like a program probing its terminal and shows each answer
// with ESC made visible as ^.
constexpr char kQueryScript[] = R"sh(stty raw -echo
ask() {
  printf '%s' "$1"; r=''
  while :; do
    c=$(dd bs=1 count=1 2>/dev/null); r="$r$c"
    case "$c" in "$2") break;; esac
  done
  printf '\033[%s;1H%s' "$3" "$(printf '%s' "$r" | tr '\033' '^')"
}
ask "$(printf '\033[3;7H\033[6n')" R 10
ask "$(printf '\033[c')" c 11
ask "$(printf '\033[4 q\033P$q q\033\\')" '\' 12
)sh";

TEST(PtySessionTest, AnswersQueriesAsATerminalDoes) {
  PtySession session(Shell(kQueryScript));
  ASSERT_EQ(session.WaitForExit(), 0) << session.ScreenDump();
  // The script moves to row 3, column 7 before the status request, so the cursor report must carry
  // exactly those numbers.
  EXPECT_EQ(session.RowUtf8(10).substr(0, 6), "^[3;7R");  // DSR 6
  EXPECT_EQ(session.RowUtf8(11).substr(0, 3), "^[?");     // DA1
  EXPECT_EQ(session.RowUtf8(11).find_last_not_of(' '),
            session.RowUtf8(11).find('c'));
  // The DECRQSS answer for the cursor style set just before is DCS 1$r 4 q ST, with both ESC bytes
  // shown as ^.
  EXPECT_EQ(session.RowUtf8(12).substr(0, 10), "^P1$r4 q^\\");  // DECRQSS
}

TEST(PtySessionTest, ResizeReachesTheChild) {
  // The WINCH trap prints what stty reports and then writes Z at 30;100, a cell that exists only
  // if the screen model grew too.
  PtySession session(Shell(
      R"sh(trap 'printf "\033[2;1Hsize %s\033[30;100HZ" "$(stty size)"; exit 0' WINCH
printf ready
while :; do sleep 0.05; done)sh"));
  ASSERT_TRUE(session.WaitForText(1, 1, U"ready")) << session.ScreenDump();
  session.Resize(30, 100);
  EXPECT_TRUE(session.WaitForText(2, 1, U"size 30 100"))
      << session.ScreenDump();
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(session.rows(), 30);
  EXPECT_EQ(session.Cell(30, 100).text, U"Z");
  EXPECT_EQ(session.RowText(30).size(), 100u);
}

TEST(PtySessionTest, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  };
  // A death by signal shows as the negated signal number, and a program that cannot be run gives
  // 127.
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "kill -TERM $$"}, -SIGTERM},
      // Ignored here (as in a background job), yet default in the child.
      {{"/bin/sh", "-c", "exec kill -INT $$"}, -SIGINT},
      {{"no-such-program-boral-e2e"}, 127},
  };
  // SIGINT is ignored only around these cases and the old handler is restored after the loop.
  const auto old_handler = signal(SIGINT, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    PtySession::Options options;
    options.argv = c.argv;
    PtySession session(options);
    EXPECT_EQ(session.WaitForExit(), c.status) << session.ScreenDump();
    EXPECT_EQ(session.ExitStatus(), c.status);
  }
  signal(SIGINT, old_handler);
}

bool Gone(pid_t pid) {
  // A zombie has ended and only waits to be reaped, so it counts as gone along with the '\0'
  // state.
  const char state = ProcessState(pid);
  return state == '\0' || state == 'Z';
}

TEST(PtySessionTest, TimesOutOnARunningChildAndEndsItsProcessGroup) {
  pid_t helper = 0;
  {
    PtySession session(
        Shell("trap '' HUP; sleep 60 & printf 'helper %s.' $!; wait"));
    ASSERT_TRUE(session.WaitForText(1, 1, U"helper ")) << session.ScreenDump();
    ASSERT_TRUE(session.WaitForScreenText(U"."));
    // substr(7) skips "helper " and stoi stops at the dot.
    helper = std::stoi(session.RowUtf8(1).substr(7));
    // Both short waits must time out while the child still runs: false for the text and nullopt
    // for the exit.
    EXPECT_FALSE(session.WaitForScreenText(U"never shown", milliseconds(100)));
    EXPECT_EQ(session.WaitForExit(milliseconds(100)), std::nullopt);
  }
  // The helper ignores the hangup, so only a kill of the whole group ends it;
  // init reaps it at its own pace: wait for that.
  const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  while (!Gone(helper) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(Gone(helper)) << "helper " << helper << " still runs";
}

TEST(PtySessionTest, SendsALineToTheChild) {
  PtySession session(Shell(
      R"sh(printf 'name? '; read name; printf '\033[3;1Hhello %s!' "$name")sh"));
  ASSERT_TRUE(session.WaitForText(1, 1, U"name? ")) << session.ScreenDump();
  // The carriage return ends the line for `read`, as Enter would.
  session.Send("Bob\r");
  EXPECT_TRUE(session.WaitForText(3, 1, U"hello Bob!")) << session.ScreenDump();
  EXPECT_EQ(session.RowUtf8(1).substr(0, 9), "name? Bob");  // the tty's echo
  EXPECT_EQ(session.WaitForExit(), 0);
  // Sending after the child has exited must return without failing the test.
  session.Send("ignored after the end");
}

TEST(PtySessionTest, ChildTermiosFollowsTheChild) {
  PtySession session(Shell(
      "printf ready; read x; stty raw -echo; printf ' raw'; dd bs=1 count=1 "
      "2>/dev/null"));
  ASSERT_TRUE(session.WaitForText(1, 1, U"ready")) << session.ScreenDump();
  termios cooked = session.ChildTermios();
  // Before the Enter the child is still at `read`, so the modes are the initial cooked ones, with
  // IUTF8 set.
  EXPECT_NE(cooked.c_lflag & ICANON, 0u);
  EXPECT_NE(cooked.c_lflag & ECHO, 0u);
  EXPECT_NE(cooked.c_iflag & IUTF8, 0u);
  EXPECT_EQ(cooked.c_lflag, session.InitialTermios().c_lflag);

  session.Send("\r");
  ASSERT_TRUE(session.WaitForScreenText(U" raw")) << session.ScreenDump();
  termios raw = session.ChildTermios();
  // After `stty raw -echo` line editing, echo and signal keys are all off.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  session.Send("x");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(session.ChildTermios().c_lflag & ICANON, 0u);  // still readable
}

TEST(PtySessionTest, StdoutToFileWithOwnDirectoryAndEnvironment) {
  const std::filesystem::path dir =
      std::filesystem::canonical(testing::TempDir());
  const std::filesystem::path out =
      dir / ("pty_session_stdout_" + std::to_string(getpid()));
  // Set only in this process, to show that it does not reach the child.
  setenv("BORAL_E2E_LEAK", "1", 1);
  PtySession::Options options = Shell(R"sh(
printf '%s|%s|%s|%s|%s' "$(pwd)" "$TERM" "${LANG-unset}" "$PROBE" \
  "${BORAL_E2E_LEAK-unset}"
printf 'to tty' > /dev/tty)sh");
  options.cwd = dir.string();
  // By the expected line below, an entry with a value is set, the bare name LANG leaves LANG
  // unset, and TERM is still xterm-256color.
  options.env = {"PROBE=given", "LANG"};
  options.stdout_to_file = true;
  options.stdout_path = out.string();
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 0) << session.ScreenDump();
  unsetenv("BORAL_E2E_LEAK");

  EXPECT_EQ(ReadFile(out), dir.string() + "|xterm-256color|unset|given|unset");
  // The write to /dev/tty reaches the screen while stdout goes to the file, so Output holds only
  // those six bytes.
  EXPECT_EQ(session.RowUtf8(1).substr(0, 6), "to tty");
  EXPECT_EQ(session.Output(), "to tty");
  std::filesystem::remove(out);
}

TEST(PtySessionTest, KeepsEveryByteOfALargeOutput) {
  PtySession session(
      Shell("head -c 300000 /dev/zero | tr '\\000' x; printf END"));
  ASSERT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(session.Output().size(), 300003u);
  EXPECT_TRUE(session.Output().ends_with("xxEND"));
  EXPECT_GT(session.ScrolledLines(), 0);
  // 300000 x's fill exactly 3750 rows of 80 columns, so END starts column 1 of a new row, the
  // bottom one once the screen has scrolled.
  EXPECT_EQ(session.RowUtf8(25).substr(0, 3), "END");
}

}  // namespace
}  // namespace boral::e2e
