// The program's screens written the usual way with ncurses, as a yardstick
// for the whole-process benchmark: the menu, the configuration warning and
// its Y/N question, the five-question form, the closing messages and the
// 2-second pause, back to the menu, and D to leave. Same texts, colours and
// cursor places; the answers are read and echoed by hand, as the program
// does. Only what the benchmark's scenario needs: no editing keys but
// Backspace, no score files, no error report.
#include <curses.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>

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

void Put(int row, int column, short pc, const char* text) {
  SetColor(pc);
  mvaddstr(row - 1, column - 1, text);
}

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

void DrawMenu() {
  erase();
  static const struct {
    int column;
    short color;
    const char* text;
  } kTitle[] = {
      {1, 9, "T"},
      {2, 10, "I"},
      {3, 12, "Q"},
      {5, 14, "B"},
      {6, 9, "O"},
      {7, 10, "R"},
      {8, 12, "A"},
      {9, 14, "L"},
      {11, 9, "F"},
      {12, 10, "E"},
      {13, 12, "N"},
      {14, 14, "N"},
      {15, 9, "O"},
      {18, 15, "1.0 "},
      {23, 11, "Configuration And Scoreboard Editor"},
  };
  for (const auto& piece : kTitle)
    Put(1, piece.column, piece.color, piece.text);
  Put(3, 1, 15,
      "This will create your Tiq Boral Fenno config file and scoreboard.");
  Put(4, 1, 15,
      "You MUST run B and C initially to set up the scoreboard files.");
  static const char* const kChoices[] = {
      "Create Configuration File ",
      "Initialize Or Reset Tiq Boral Fenno Scores",
      "Initialize Or Reset Alltime High Score",
      "Exit Config And Scoreboard Editor"};
  for (int i = 0; i < 4; ++i) {
    const char letter[] = {static_cast<char>('A' + i), '\0'};
    Put(7 + 2 * i, 1, 12, letter);
    Put(7 + 2 * i, 3, 15, kChoices[i]);
  }
  Put(15, 3, 15, "Select:");
  SetColor(12);
  move(14, 9);
}

// Two seconds, 36 ticks of the PC clock, or until a key, which stays
// queued for the menu.
void Pause() {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + microseconds(36 * 54'900);
  refresh();
  for (;;) {
    const auto left =
        duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) break;
    timeout(static_cast<int>(left));
    const int key = getch();
    if (key != ERR) {
      ungetch(key);
      break;
    }
  }
  timeout(-1);
}

void CreateConfiguration() {
  erase();
  Put(5, 1, 15, "This option will erase your current BORAL.CFG and write");
  Put(6, 1, 15, "a new config with the parameters you specify here!");
  Put(7, 1, 15, "Are you sure you want to continue (Y/N)? ");
  const std::string sure = InputAnswer();
  if (sure != "Y" && sure != "y") return;
  static const struct {
    int row;
    const char* letter;
    const char* question;
  } kForm[] = {
      {9, "A", "Enter the full path name to your DORINFO1.DEF file"},
      {11, "B", "Enter the name of your BBS"},
      {13, "C", "Enter your first name as shown in your BBS drop file"},
      {15, "D", "Enter your last name as shown in your BBS drop file"},
      {19, "E", "How many turns should your players have "},
  };
  std::string answers[5];
  for (int i = 0; i < 5; ++i) {
    Put(kForm[i].row, 1, 12, kForm[i].letter);
    Put(kForm[i].row, 3, 15, kForm[i].question);
    SetColor(11);
    move(kForm[i].row, 2);
    answers[i] = InputAnswer();
  }
  if (FILE* file = std::fopen("BORAL.CFG", "wb")) {
    for (const std::string& answer : answers) {
      std::fprintf(file, "%s\r\n", answer.c_str());
    }
    std::fclose(file);
  }
  Put(22, 1, 11,
      "Please wait while your configuration files are made...............");
  Put(23, 1, 15, "Another Kestrow winner!");
  Pause();
}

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
  for (;;) {
    DrawMenu();
    std::string choice = InputAnswer();
    for (char& c : choice) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (choice == "A") CreateConfiguration();
    if (choice == "D") break;
  }
  endwin();
  return 0;
}
