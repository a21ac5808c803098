// The program's screens written the usual way with ncurses, as a yardstick
// for the whole-process benchmark: the program's own editor (the menu, the
// configuration warning and its Y/N question, the five-question form, the
// closing messages and the 2-second pause, back to the menu, D to leave)
// draws through ncurses instead of our console. The answers are read and
// echoed by hand, as the program does. Only what the benchmark's scenario
// needs: no editing keys but Backspace, no error report.
#include <curses.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_operations.h"
#include "console/pause.h"
#include "editor/editor.h"
#include "files/channels.h"

namespace {

// PC colour numbers to the terminal's: the PC puts blue at 1, the terminal
// red; 8 and up are the bright ones.
constexpr short kTerminalColor[16] = {0, 4,  2,  6,  1, 5,  3,  7,
                                      8, 12, 10, 14, 9, 13, 11, 15};

// One colour pair per PC foreground, all on black.
void StartColors() {
  start_color();
  const short colors = COLORS >= 16 ? 16 : 8;
  for (short pc = 1; pc < 16; ++pc) {
    init_pair(pc, kTerminalColor[pc] % colors, COLOR_BLACK);
  }
  bkgdset(COLOR_PAIR(7));
}

void SetColor(short pc) { attrset(COLOR_PAIR(pc)); }

// Reads a line echoed from the cursor in the colour set; the cursor shows
// while the line is typed (each refresh is one write, so it needs no hiding
// around the echo). Blanks around the answer are dropped.
std::string InputAnswer() {
  std::string line;
  curs_set(1);
  for (;;) {
    const int key = getch();
    if (key == '\r' || key == '\n' || key == KEY_ENTER) break;
    if (key == KEY_BACKSPACE || key == 8 || key == 127) {
      if (line.empty()) continue;
      line.pop_back();
      int row, column;
      getyx(stdscr, row, column);
      mvaddch(row, column - 1, ' ');
      move(row, column - 1);
    } else if (key >= 32 && key < 256) {
      line.push_back(static_cast<char>(key));
      addch(static_cast<chtype>(key));
    }
  }
  curs_set(0);
  const auto first = line.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// The program's pause, or until a key, which stays queued for the menu.
bool Pause(std::int32_t seconds) {
  using namespace std::chrono;
  const auto deadline = boral::PauseDeadline(seconds, steady_clock::now());
  refresh();
  bool key_pressed = false;
  for (;;) {
    int left = -1;  // no deadline: a key alone ends it
    if (deadline) {
      left = static_cast<int>(
          duration_cast<milliseconds>(*deadline - steady_clock::now()).count());
      if (left <= 0) break;
    }
    timeout(left);
    const int key = getch();
    if (key != ERR) {
      ungetch(key);
      key_pressed = true;
      break;
    }
  }
  timeout(-1);
  return key_pressed;
}

// The program's own menu and form, drawn with ncurses: the editor's
// operations done the usual curses way.
class CursesConsole : public boral::ConsoleOperations {
 public:
  void ClearScreen() override { erase(); }
  void MoveCursor(int row, int column) override { move(row - 1, column - 1); }
  // Everything is on black here.
  void SetColors(int foreground, int) override {
    SetColor(static_cast<short>(foreground & 15));
  }
  void PrintLine(std::string_view text) override {
    PrintInline(text);
    int row, column;
    getyx(stdscr, row, column);
    move(row + 1, 0);
  }
  void PrintInline(std::string_view text) override {
    addnstr(text.data(), static_cast<int>(text.size()));
  }
  std::string InputAnswer(std::string_view prompt,
                          bool question_mark) override {
    PrintInline(prompt);
    if (question_mark) addstr("? ");
    return ::InputAnswer();
  }
  bool Pause(std::int32_t seconds) override { return ::Pause(seconds); }
  void PollBetweenSteps() override {}
};

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  initscr();
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  curs_set(0);
  StartColors();
  CursesConsole console;
  boral::ChannelTable channels;
  boral::Editor editor(console, channels);
  editor.RunMainMenu();
  endwin();
  return 0;
}
